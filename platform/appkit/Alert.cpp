#include "platform/appkit/Alert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/ImageView.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/WindowServer.h"
#include "qocore/base/plat/ScopeExit.h"

namespace appkit {

namespace {

// The AppKit-defined event that asks the script for an alert's answer.
constexpr short kSubtypeAlertScript = 0x7a11;
constexpr double kPanelWidth = 420;
constexpr double kPanelHeight = 130;
constexpr double kPanelMargin = 20;
// The icon's side and the gap to the texts beside it; the gap between the
// message and the informative text, and between the texts and the buttons.
constexpr double kIconSide = 64;
constexpr double kIconGap = 16;
constexpr double kTextGap = 8;
constexpr double kButtonsGap = 20;
constexpr double kInformativeFontSize = 11;

std::function<long(Alert*)>& script() {
  static std::function<long(Alert*)> s;
  return s;
}

const Sel kPressed = selector("alertButtonPressed:");

}  // namespace

// The alert's panel: hands the alert its scripted answer, and ends it when
// the window manager's close button asks the panel to close.
class AlertPanel : public Window {
 public:
  explicit AlertPanel(Alert* alert)
      : Window(makeRect(0, 0, kPanelWidth, kPanelHeight), kWindowStyleTitled | kWindowStyleDocModal), alert_(alert) {}
  void sendEvent(Event* e) override {
    if (e->type() == kEventAppKitDefined && e->subtype() == kSubtypeAlertScript) {
      if (alert_) alert_->scriptEvent(e);
    } else {
      Window::sendEvent(e);
    }
  }
  // The alert goes: whoever still holds the panel reaches nothing.
  void detach() noexcept { alert_ = nullptr; }

 protected:
  void closeAsked(objc::Object*) override {
    if (alert_) alert_->finish(kModalResponseStop);
  }

 private:
  Alert* alert_;
};

Alert::Alert() : panel_(objc::adopt(new AlertPanel(this))) {
  panel_->setReleasedWhenClosed(false);
  panel_->setLevel(kWindowLevelModalPanel);
}

Alert::~Alert() {
  panel_->detach();
  cancelScriptEvent();
  if (sheetParent_) Application::shared().endSheet(panel_);
  panel_->orderOut(nullptr);
}

Window* Alert::window() const noexcept { return panel_.get(); }

void Alert::setIcon(objc::Object* icon) { icon_ = icon; }

Button* Alert::addButtonWithTitle(const char* title) {
  objc::Ref<Button> button = objc::adopt(new Button);
  button->setTitle(title);
  button->setTarget(this);
  button->setAction(kPressed);
  // Its width from its title; layout() places the row.
  button->sizeToFit();
  if (buttons_.empty()) {
    button->setKeyEquivalent("\r");
    panel_->setDefaultButton(button);
  }
  panel_->contentView()->addSubview(button);
  buttons_.push_back(button);
  return button;
}

bool Alert::hasScript() const { return static_cast<bool>(script()); }

bool Alert::waitsForPerson() const { return !hasScript() && windowServer(); }

namespace {

// A wrapping label of the alert's texts.
TextField* addLabel(View* content, Font* font) {
  objc::Ref<TextField> label = objc::adopt(new TextField);
  label->setEditable(false);
  label->setSelectable(false);
  label->setBordered(false);
  label->setDrawsBackground(false);
  label->setFont(font);
  label->textCell()->setWraps(true);
  content->addSubview(label);
  return label;
}

// The label's height with its text wrapped at the width.
double wrappedHeight(TextField* label, double width) {
  return std::ceil(label->textCell()->cellSizeForBounds(makeRect(0, 0, width, kFloatMax)).height);
}

}  // namespace

void Alert::layout() {
  View* content = panel_->contentView();
  // Without an icon of its own none shows: the generic application icon
  // would only be a blank page.
  auto* image = dynamic_cast<Image*>(icon_.get());
  if (image && !iconView_) {
    objc::Ref<ImageView> view = objc::adopt(new ImageView);
    content->addSubview(view);
    iconView_ = view;
  }
  if (!messageLabel_) messageLabel_ = addLabel(content, Font::boldSystemFontOfSize(kSystemFontSize));
  if (!informativeLabel_) informativeLabel_ = addLabel(content, Font::systemFontOfSize(kInformativeFontSize));
  messageLabel_->setStringValue(messageText());
  informativeLabel_->setStringValue(informativeText());
  informativeLabel_->setHidden(!*informativeText());

  // The row of buttons sets the least width, the texts the height.
  double buttonsWidth = 0;
  for (Button* b : buttons_) buttonsWidth += b->frame().size.width;
  const double width = std::max(kPanelWidth, buttonsWidth + 2 * kPanelMargin);
  const double textLeft = kPanelMargin + (image ? kIconSide + kIconGap : 0);
  const double textWidth = width - textLeft - kPanelMargin;
  const double messageHeight = wrappedHeight(messageLabel_, textWidth);
  const double informativeHeight = *informativeText() ? wrappedHeight(informativeLabel_, textWidth) : 0;
  const double textHeight = messageHeight + (informativeHeight > 0 ? kTextGap + informativeHeight : 0);
  const double bodyHeight = std::max(textHeight, image ? kIconSide : 0.0);
  const double buttonsTop = kPanelMargin + kButtonHeight;
  const double height = buttonsTop + kButtonsGap + bodyHeight + kPanelMargin;
  panel_->setContentSize(Size{width, height});

  // From the top (the content view's origin is at its lower left).
  const double top = height - kPanelMargin;
  if (iconView_) {
    iconView_->setImage(image);
    iconView_->setFrame(makeRect(kPanelMargin, top - kIconSide, kIconSide, kIconSide));
  }
  messageLabel_->setFrame(makeRect(textLeft, top - messageHeight, textWidth, messageHeight));
  informativeLabel_->setFrame(
      makeRect(textLeft, top - messageHeight - kTextGap - informativeHeight, textWidth, informativeHeight));
  // The first button at the right edge, each further one to its left.
  double right = width - kPanelMargin;
  for (Button* b : buttons_) {
    const Size size = b->frame().size;
    b->setFrame(makeRect(right - size.width, kPanelMargin, size.width, kButtonHeight));
    right -= size.width;
  }
  // The window manager's list names the alert by its message.
  panel_->setTitle(messageText());
}

void Alert::report() const {
  for (const char* text : {messageText(), informativeText()})
    if (*text) std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void Alert::postScriptEvent() {
  cancelScriptEvent();
  Event* e = Event::otherEvent(kEventAppKitDefined, {}, 0, 0, 0, kSubtypeAlertScript, 0, 0);
  e->setWindow(panel_);
  pending_ = e;
  Application::shared().postEvent(e, false);
}

void Alert::cancelScriptEvent() {
  if (!pending_) return;
  // The queue may still hold it: without a window it goes nowhere.
  pending_->setWindow(nullptr);
  pending_.reset();
}

void Alert::scriptEvent(Event* e) {
  if (e != pending_) return;
  cancelScriptEvent();
  // Held through the script's call and the button's action.
  objc::Ref<Alert> self(this);
  long code = kAlertFirstButtonReturn;
  if (hasScript()) {
    // A copy: the script may replace itself.
    std::function<long(Alert*)> answer = script();
    code = answer(this);
  }
  long index = code - kAlertFirstButtonReturn;
  if (index >= 0 && index < static_cast<long>(buttons_.size()))
    objc::Ref<Button>(buttons_[static_cast<size_t>(index)])->performClick();
}

long Alert::runModal() {
  if (buttons_.empty()) addButtonWithTitle("OK");
  layout();
  if (!hasScript()) {
    report();
    if (!waitsForPerson()) return kAlertFirstButtonReturn;
  }
  objc::Ref<Alert> self(this);
  modal_ = true;
  plat::ScopeExit done([this] {
    modal_ = false;
    cancelScriptEvent();
    panel_->orderOut(nullptr);
  });
  panel_->center();
  if (hasScript()) postScriptEvent();
  return Application::shared().runModalForWindow(panel_);
}

void Alert::beginSheetModalForWindow(Window* window, objc::Object* modalDelegate, Sel didEndSelector,
                                     void* contextInfo) {
  if (!window) return;
  if (buttons_.empty()) addButtonWithTitle("OK");
  sheetParent_ = window;
  delegate_ = modalDelegate;
  didEnd_ = didEndSelector;
  context_ = contextInfo;
  layout();
  Application::shared().beginSheet(panel_, window);
  if (!hasScript()) report();
  // Headless, a sheet nobody answers ends with its first button.
  if (!waitsForPerson()) postScriptEvent();
}

bool Alert::respondsToAction(Sel action) const { return action == kPressed; }

void Alert::performAction(Sel action, objc::Object* sender) {
  if (action != kPressed) return;
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i] == sender) finish(kAlertFirstButtonReturn + static_cast<long>(i));
}

void Alert::finish(long code) {
  Application& app = Application::shared();
  if (modal_) {
    // This alert's loop, also when another runs inside it.
    app.stopModalForWindowWithCode(panel_, code);
    return;
  }
  if (!sheetParent_) return;
  objc::Ref<Alert> self(this);
  cancelScriptEvent();
  app.endSheet(panel_);
  sheetParent_ = nullptr;
  auto* receiver = dynamic_cast<AlertDidEndReceiver*>(delegate_);
  if (receiver && didEnd_ == selector("alertDidEnd:returnCode:contextInfo:"))
    receiver->alertDidEnd(this, code, context_);
}

namespace inject {

void setAlertScript(std::function<long(Alert*)> s) { script() = std::move(s); }

}  // namespace inject
}  // namespace appkit
