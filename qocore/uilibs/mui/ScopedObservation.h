#pragma once
// mui::ScopedObservation: an observer's registration with one element that
// ends with its holder.  The pair of addObserver and the removal in a
// destructor is written once: a holder declares the observation as a
// member, after what keeps the element alive, and the registration ends
// before the element goes.  reset() ends it early (an observer that must
// hear nothing more, also from inside a running notification).
//
// The element must outlive the registration.  Main thread only, as the
// elements are.  Model: Chromium's base::ScopedObservation.

namespace mui {

class MuElement;
class MuObserver;

class ScopedObservation {
 public:
  ScopedObservation() noexcept = default;
  // Observes the element at once.
  ScopedObservation(MuElement* element, MuObserver* observer);
  ~ScopedObservation() { reset(); }
  ScopedObservation(const ScopedObservation&) = delete;
  ScopedObservation& operator=(const ScopedObservation&) = delete;

  // Ends an earlier registration, then observes the element.
  void observe(MuElement* element, MuObserver* observer);
  // Ends the registration; nothing when there is none.  Never throws.
  void reset() noexcept;

  bool isObserving() const noexcept { return element_ != nullptr; }

 private:
  MuElement* element_ = nullptr;
  MuObserver* observer_ = nullptr;
};

}  // namespace mui
