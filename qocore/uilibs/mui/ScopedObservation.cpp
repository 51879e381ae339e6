/*
 * Implements the observation holder: observe() first ends any earlier registration, then registers
 * the observer and records the pair that reset() later uses and clears.
 */
#include "qocore/uilibs/mui/ScopedObservation.h"

#include "qocore/uilibs/mui/MuElement.h"

namespace mui {

ScopedObservation::ScopedObservation(MuElement* element, MuObserver* observer) { observe(element, observer); }

void ScopedObservation::observe(MuElement* element, MuObserver* observer) {
  reset();
  element->addObserver(observer, true);
  // Recorded only after addObserver returns, so a throwing registration leaves the holder empty,
  // as reset() cleared it first.
  element_ = element;
  observer_ = observer;
}

void ScopedObservation::reset() noexcept {
  if (!element_) return;
  element_->addObserverNoexcept(observer_);
  element_ = nullptr;
  observer_ = nullptr;
}

}  // namespace mui
