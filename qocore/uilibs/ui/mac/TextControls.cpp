/*
 * Links native text controls to their C++ owners through cxx back pointers. TextField holds
 * exactly one native field, plain or secure, chosen at construction. TextViewOC sends focus and
 * key questions to the TextView's Callback when both cxx and the callback are set, falls back to
 * the base behavior otherwise, and repaints when the focus changes. TextView sets up the native
 * view, optionally as a label, and measures its text with the view's line fragment padding.
 * Destructors clear cxx, after which key events are dropped.
 */
#include "qocore/uilibs/ui/mac/TextControls.h"

#include "platform/appkit/Constants.h"
#include "platform/appkit/ScrollView.h"
#include "qocore/uilibs/ui/mac/CocoaUtil.h"

namespace ui {

TextField::TextField(bool secure) {
  if (secure) {
    secure_ = objc::adopt(new TextFieldSecureOC(appkit::makeRect(0, 0, 1, 1)));
    secure_->setClipsToBounds(true);
    secure_->cxx = this;
  } else {
    plain_ = objc::adopt(new TextFieldOC(appkit::makeRect(0, 0, 1, 1)));
    plain_->setClipsToBounds(true);
    plain_->cxx = this;
  }
}

TextField::~TextField() {
  if (plain_) plain_->cxx = nullptr;
  if (secure_) secure_->cxx = nullptr;
}

bool TextViewOC::acceptsFirstResponder() {
  if (cxx && cxx->callback()) return cxx->callback()->acceptsFirstResponder(cxx);
  return appkit::TextView::acceptsFirstResponder();
}

bool TextViewOC::canBecomeKeyView() {
  if (cxx && cxx->callback()) return cxx->callback()->canBecomeKeyView(cxx);
  // Without a callback, a view is a key stop only when neither it nor any ancestor is hidden and
  // it accepts the first responder.
  return !isHiddenOrHasHiddenAncestor() && acceptsFirstResponder();
}

void TextViewOC::keyDown(appkit::Event* event) {
  // After the owner is gone, the key event is swallowed rather than passed to the base view.
  if (!cxx) return;
  if (cxx->callback() && cxx->callback()->keyDown(cxx, event)) return;
  appkit::TextView::keyDown(event);
}

bool TextViewOC::repaintIf(bool answer) {
  if (answer) setNeedsDisplay(true);
  return answer;
}

bool TextViewOC::becomeFirstResponder() { return repaintIf(appkit::TextView::becomeFirstResponder()); }

void TextViewOC::keyUp(appkit::Event* event) {
  if (!cxx) return;
  if (cxx->callback() && cxx->callback()->keyUp(cxx, event)) return;
  appkit::TextView::keyUp(event);
}

bool TextViewOC::resignFirstResponder() {
  const bool resigned = appkit::TextView::resignFirstResponder();
  // focusLost is called only when the base view actually gave up the focus.
  if (resigned && cxx && cxx->callback()) cxx->callback()->focusLost(cxx);
  return repaintIf(resigned);
}

appkit::Rect TextViewOC::focusRingRect() const {
  // A focused link has the ring (links as key stops), flag or not.
  const appkit::Rect link = appkit::TextView::focusRingRect();
  // A non-zero link ring wins; without the flag, an owner or a layout manager, the base answer
  // stands.
  if (link.size.width > 0 || !cxx || !cxx->focusRing() || !layoutManager()) return link;
  // A text shown in a scroll view: around the scrolling area, which is
  // where the keys that scroll and select it act (the text itself may be
  // thousands of lines high).
  auto* clip = dynamic_cast<appkit::ClipView*>(superview());
  if (auto* scroll = clip ? dynamic_cast<appkit::ScrollView*>(clip->superview()) : nullptr)
    return convertRectFromView(scroll->convertRectToView(scroll->bounds(), nullptr), nullptr);
  auto* self = const_cast<TextViewOC*>(this);
  return layoutManager()->usedRectForTextContainer(self->textContainer());
}

TextView::TextView(Callback* callback, bool selectable, bool label)
    : view_(objc::adopt(new TextViewOC(appkit::makeRect(0, 0, 1, 1)))),
      measurer_(appkit::kTypesetterLatestBehavior),
      callback_(callback) {
  view_->setClipsToBounds(true);
  view_->cxx = this;
  view_->setContinuousSpellCheckingEnabled(false);
  view_->setSelectable(selectable);
  if (label) {
    // A label's text starts at the container's edge with no padding, which widthForHeight and
    // heightForWidth then read back as zero.
    view_->textContainer()->setLineFragmentPadding(0.0);
    view_->setDrawsBackground(false);
    view_->setEditable(false);
    if (auto* r = dynamic_cast<appkit::RolloverButtonSetter*>(static_cast<appkit::View*>(view_)))
      r->setUsesRolloverButtonForSelection(false);
  }
}

TextView::~TextView() { view_->cxx = nullptr; }

int TextView::widthForHeight(int height) {
  return measurer_.widthForHeight(textStorage(), height, static_cast<int>(lineFragmentPadding()));
}

int TextView::heightForWidth(int width) {
  return measurer_.heightForWidth(textStorage(), width, static_cast<int>(lineFragmentPadding()));
}

}  // namespace ui
