/*
 * Implements the macOS peers of push buttons and of check and radio boxes. ButtonOC reports focus
 * requests and mouse hover back to its element through its cxx pointer. MuButtonMac keeps up to
 * three state images (normal, hover, pressed). setText rebuilds the image position, the bezel, the
 * peer's insets and the title. For custom buttons, updateImages renders each image once per button
 * size into a stretched face and caches it until the size or the insets change. MuCheckMac maps
 * checked, unchecked and indeterminate onto the platform's button states and can show its own
 * image for each state.
 */
#include "qocore/uilibs/mui/mac/MuButtonMac.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/Window.h"
#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/Markup.h"
#include "qocore/base/plat/Utf8.h"
#include "qocore/base/qoutil/ScaledPixelBuffer.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelFormat.h"
#include "qocore/uilibs/mui/Mui.h"
#include "qocore/uilibs/mui/mac/MuButtonHyperlinkMac.h"
#include "qocore/uilibs/mui/mac/MuCommonMac.h"
#include "qocore/uilibs/ui/mac/ButtonUtil.h"
#include "qocore/uilibs/ui/mac/CocoaUtil.h"
#include "qocore/uilibs/ui/mac/SysColorsMac.h"

namespace mui {

namespace {

// Tracking options: entered and exited, always active, in the visible
// rectangle.
constexpr unsigned kHoverTracking = 641;

// The main screen's scale, truncated to an integer and never below 1: 2.0 gives 2, 1.5 gives 1,
// and no screen gives 1.
int32_t backingScale() {
  appkit::Screen* screen = appkit::Screen::mainScreen();
  const double s = screen ? screen->backingScaleFactor() : 1;
  return s >= 1 ? static_cast<int32_t>(s) : 1;
}

// The element's font size in points: 120 is the platform's standard size.
double fontPoints(const MuFont& font) { return appkit::kSystemFontSize * font.size / 120.0; }

// A zero size without an image, so the size queries fall back to the title alone.
appkit::Size imageSizeOf(const plat::LinkedPtr<ui::NamedImage>& image) {
  return image ? image->image->size() : appkit::Size{};
}

// An image button's square bezel gets smaller insets than a rounded text button.
MuInsets pushInsets(bool withImage) { return withImage ? MuInsets{2, 1, 2, 1} : MuInsets{5, 4, 5, 4}; }

}  // namespace

// ---- Views ----

bool ButtonOC::acceptsFirstResponder() {
  // Without an element (before construction finishes or after the destructor clears cxx), the
  // platform's default decides.
  if (!cxx) return appkit::Button::acceptsFirstResponder();
  // Any nonzero element flag, or the not-focusable button flag, refuses the focus; otherwise it
  // follows the keyboard-access setting.
  if ((cxx->buttonFlags() & MuButton::kNotFocusable) || cxx->flags() != 0) return false;
  return ui::fullKeyboardAccess();
}

// Only custom buttons install the tracking area that sends these events.
void ButtonOC::mouseEntered(appkit::Event*) {
  if (cxx) cxx->setHovering(true);
}

void ButtonOC::mouseExited(appkit::Event*) {
  if (cxx) cxx->setHovering(false);
}

// ---- Push button ----

MuButton* MuButtonMac::create(MuContainer* parent, const char* id, const char* label, uint32_t type, uint32_t flags,
                              uint32_t option) {
  // Only the hyperlink type gets its own peer class; every other type is this push button.
  if (type == kHyperlink) return new MuButtonHyperlinkMac(parent, id, label, type, flags, option);
  return new MuButtonMac(parent, id, label, type, flags, option);
}

MuButtonMac::MuButtonMac(MuContainer* parent, const char* id, const char* label, uint32_t type, uint32_t flags,
                         uint32_t option)
    : MuButton(parent, id, label, type, flags, option) {
  button_ = objc::adopt(new ButtonOC(appkit::makeRect(0, 0, 1, 1)));
  button_->setClipsToBounds(true);
  // The back pointer lets the view reach the element; the destructor clears it, since the view can
  // outlive the element.
  button_->cxx = this;
  target_ = std::make_unique<ui::ActionTarget>(this, button_);
  button_->setBordered(bordered());
  // Only a normal button can show its border on hover alone.
  if (type == kNormal) button_->setShowsBorderOnlyWhileMouseInside(flags & kBorderOnHover);
  // A custom button draws its title over the image, shows the alternate image while pressed, and
  // tracks the mouse for the hover image.
  if (type == kCustom) {
    button_->setImagePosition(appkit::kImageOverlaps);
    button_->setButtonType(appkit::kButtonMomentaryChange);
    tracking_ = objc::adopt(new appkit::TrackingArea(button_->bounds(), kHoverTracking, button_));
    button_->addTrackingArea(tracking_);
  }
  // Text-only insets for now; setText replaces the peer once it knows whether there is an image.
  setPeer(std::make_unique<MuCommonMac>(this, button_, bordered() ? pushInsets(false) : MuInsets{}));
  // The text is copied and the label cleared, so setText runs its full path with the caller's
  // text.
  plat::CharArray text(label ? label : "");
  setLabel(nullptr);
  setText(text.c_str());
}

MuButtonMac::~MuButtonMac() {
  // The view has usually left its window before the element goes (and
  // an auto-hider's button is the default of a window it floats in):
  // every window is asked.
  if (appkit::Application* app = appkit::Application::current())
    for (appkit::Window* window : app->orderedWindows()) resignDefaultIn(window);
  // The tracking area, the back pointer and the target are cleared before target_ goes, so a late
  // event or action from the view reaches no freed object.
  if (tracking_) button_->removeTrackingArea(tracking_);
  button_->cxx = nullptr;
  button_->setTarget(nullptr);
  target_.reset();
}

void MuButtonMac::resignDefaultIn(appkit::Window* window) const noexcept {
  if (window && window->defaultButton() == button_) window->setDefaultButton(nullptr);
}

void MuButtonMac::setText(const char* text) {
  MuButton::setText(text);
  // Only the normal-state image decides the layout: none gives the title alone, an image with a
  // label puts it left, and an image alone shows only the image.
  const bool withImage = static_cast<bool>(images_[0]);
  const bool hasLabel = label() && *label();
  if (type() != kCustom) {
    button_->setImagePosition(!withImage ? appkit::kNoImage : hasLabel ? appkit::kImageLeft : appkit::kImageOnly);
    if (bordered()) {
      button_->setBezelStyle(withImage ? appkit::kBezelRegularSquare : appkit::kBezelRounded);
      // The peer is replaced because its insets depend on whether there is an image.
      setPeer(std::make_unique<MuCommonMac>(this, button_, pushInsets(withImage)));
    }
  }
  std::string title(label() ? label() : "");
  // The key equivalent comes from the title with its mnemonic markers; the shown title has them
  // stripped.
  ui::setMnemonicKeyEquivalent(button_, title.c_str(), true);
  plat::CharArray stripped(title.c_str());
  plat::stripMnemonic(stripped.get());
  title = stripped.c_str();
  // A menu button's title gets a fixed suffix.
  if (buttonFlags() & kMenuButton) title += " \xE2\x96\xBE";
  const MuFont& font = getFont();
  if (type() == kCustom) {
    // An image button's title stands over its face, in the element's
    // weight and colour.
    objc::AutoreleasePool pool;
    // For example, a font size of 90 gives three quarters of the system size.
    const double points = fontPoints(font);
    // 550 and above is drawn bold.
    appkit::Font* face =
        font.weight >= 550 ? appkit::Font::boldSystemFontOfSize(points) : appkit::Font::systemFontOfSize(points);
    // An empty colour string gives no colour, leaving the platform's default.
    button_->setAttributedTitle(title.c_str(), face,
                                *font.colour.c_str() ? ui::getColour(font.colour.c_str()) : nullptr);
    return;
  }
  // Non-custom buttons take only the font's size, not its weight or colour.
  button_->setAttributedTitle(title.c_str(), fontPoints(font));
}

void MuButtonMac::setFont(const MuFont& font) {
  MuButton::setFont(font);
  // A copy: setting the text replaces the label it would point into.
  const std::string text(label() ? label() : "");
  setText(text.c_str());
}

void MuButtonMac::setImage(const char* name, Size size, int32_t state) {
  MuButton::setImage(name, size, state);
  // Only states 0 to 2 have a local image; any other state is left to the base class.
  if (state < 0 || state > 2) return;
  images_[state] =
      name && *name ? ui::loadNamedImage(name, size.width, size.height) : plat::LinkedPtr<ui::NamedImage>();
  // The image position and bezel depend on whether there is an image.
  if (state == 0) setText(label());
  // Forces a new render even when the size has not changed.
  facesStale_ = true;
  updateImages();
}

void MuButtonMac::setImageInsets(Size first, Size second) {
  // Stored in backing pixels for renderFace: an inset of 4 by 3 at scale 2 becomes 8 by 6.
  const int32_t s = backingScale();
  scaledInsets_[0] = {first.width * s, first.height * s};
  scaledInsets_[1] = {second.width * s, second.height * s};
  MuButton::setImageInsets(first, second);
  facesStale_ = true;
  updateImages();
}

void MuButtonMac::setSize(Size size) {
  MuButton::setSize(size);
  updateImages();
}

void MuButtonMac::updateImages() {
  const Size size = getSize();
  // The cached faces are kept until they are marked stale or the size differs; a resize from
  // 100x30 to 120x30 renders them all again.
  if (facesStale_ || size.width != facesSize_.width || size.height != facesSize_.height) {
    for (objc::Ref<appkit::Image>& r : rendered_) r.reset();
    for (int i = 0; i < 3; ++i) {
      // Only custom buttons with a positive size get rendered faces; the others show their images
      // directly.
      if (!images_[i] || type() != kCustom || size.width <= 0 || size.height <= 0) continue;
      // Drawn at the button's size: its face made once per size, the
      // image's insets kept as fixed borders and the rest stretched, so
      // the button draws it unscaled.
      rendered_[i] = objc::adopt(new appkit::Image({double(size.width), double(size.height)}));
      // Without a bitmap, or when allocation fails, the image falls back to the source's own
      // representations.
      if (objc::Ref<appkit::BitmapImageRep> face = renderFace(images_[i]->image, size))
        rendered_[i]->addRepresentation(face);
      else
        for (appkit::ImageRep* rep : images_[i]->image->representations()) rendered_[i]->addRepresentation(rep);
    }
    facesSize_ = size;
    facesStale_ = false;
  }
  showImages();
}

// Each state shows its rendered face if there is one; otherwise the raw image, which states 1 and
// 2 use only on custom buttons.
void MuButtonMac::showImages() {
  appkit::Image* shown[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (rendered_[i])
      shown[i] = rendered_[i];
    else if (images_[i] && (i == 0 || type() == kCustom))
      shown[i] = images_[i]->image;
  }
  // The hover image shows only while hovering and only if it exists; the pressed image is the
  // platform's alternate image.
  button_->setImage(hovering_ && shown[1] ? shown[1] : shown[0]);
  button_->setAlternateImage(shown[2]);
}

// Makes an RGBA bitmap of size times scale pixels and copies the source into it, keeping the
// scaled insets as fixed borders. For example, 100x30 at scale 2 gives 200x60 pixels.
objc::Ref<appkit::BitmapImageRep> MuButtonMac::renderFace(appkit::Image* image, Size size) const {
  appkit::BitmapImageRep* source = image ? image->bitmap() : nullptr;
  const int32_t s = backingScale();
  if (!source) return {};
  objc::Ref<appkit::BitmapImageRep> face = objc::adopt(appkit::BitmapImageRep::create(
      nullptr, size.width * s, size.height * s, 8, 4, true, false, appkit::kDeviceRGBColorSpace, 0, 32));
  if (!face) return {};
  rfb::FullFramePixelBuffer from(rfb::PixelFormat::rgbaBytes(),
                                 rfb::Rect(0, 0, int32_t(source->pixelsWide()), int32_t(source->pixelsHigh())), nullptr,
                                 source->bitmapData(), 0);
  rfb::FullFramePixelBuffer to(rfb::PixelFormat::rgbaBytes(),
                               rfb::Rect(0, 0, int32_t(face->pixelsWide()), int32_t(face->pixelsHigh())), nullptr,
                               face->bitmapData(), 0);
  qoutil::scalePixels(scaledInsets_[0].width, scaledInsets_[0].height, scaledInsets_[1].width, scaledInsets_[1].height,
                      from, to, to.getRect(), rfb::opCopy);
  // The point size makes the larger bitmap draw at the button's size in points.
  face->setSize({double(size.width), double(size.height)});
  return face;
}

void MuButtonMac::setHovering(bool hovering) {
  hovering_ = hovering;
  showImages();
}

int32_t MuButtonMac::widthForHeight(int32_t) {
  const appkit::Size fit = ui::fittingSize(button_, true);
  // Computed in backing pixels, then divided by the scale. For example, a 40.7-point title at
  // scale 2 gives 80, plus insets of 8 and 8 gives 96; a 50-point image gives 100. The larger,
  // 100, divided by 2 returns 50.
  if (type() == kCustom) {
    const int32_t s = backingScale();
    objc::AutoreleasePool pool;
    const int32_t title = truncToInt32(appkit::textMetrics().titleWidth(button_->title(), *button_->titleFont())) * s;
    const int32_t w = std::max(title + scaledInsets_[0].width + scaledInsets_[1].width,
                               truncToInt32(imageSizeOf(images_[0]).width * s));
    return w / s;
  }
  const MuInsets& in = static_cast<MuCommonMac*>(peer())->insets();
  // The fitting width less the peer's insets; a bordered button with a label is widened to the
  // minimum-width metric.
  int32_t w = ceilToInt32(fit.width) - in.left - in.right;
  if (bordered() && label() && *label()) w = std::max(w, Mui::instance()->metric(Mui::kButtonMinWidth));
  return w;
}

int32_t MuButtonMac::heightForWidth(int32_t) {
  if (type() == kCustom) {
    const int32_t s = backingScale();
    // Custom buttons measure their title height at the system font size, not the element's.
    const int32_t title = truncToInt32(appkit::kSystemFontSize) * s;
    const int32_t h = std::max(title + scaledInsets_[0].height + scaledInsets_[1].height,
                               truncToInt32(imageSizeOf(images_[0]).height * s));
    return h / s;
  }
  int32_t h;
  if (images_[0]) {
    h = ceilToInt32(ui::fittingSize(button_, true).height);
  } else {
    // Without an image every button of the kind is as high as an empty one.
    static const int32_t empty =
        ceilToInt32(ui::buttonSize(appkit::kButtonMomentaryLight, appkit::kBezelRounded).height);
    // Computed once per process, on the first call.
    h = empty;
  }
  if (bordered() && label() && *label()) h = std::max(h, Mui::instance()->metric(Mui::kButtonMinHeight));
  const MuInsets& in = static_cast<MuCommonMac*>(peer())->insets();
  // The insets come off after the minimum is applied, so the minimum includes the bezel margin.
  return h - in.top - in.bottom;
}

// The platform action becomes the element's click.
void MuButtonMac::action(objc::Object*) { click(); }

// ---- Check box and radio button ----

MuCheck* MuCheckMac::create(MuContainer* parent, const char* id, const char* label, uint32_t type, MuCheck* member,
                            const char* imageBase) {
  return new MuCheckMac(parent, id, label, type, member, imageBase);
}

MuCheckMac::MuCheckMac(MuContainer* parent, const char* id, const char* label, uint32_t type, MuCheck* member,
                       const char* imageBase)
    : MuCheck(parent, id, label, type, member, imageBase) {
  check_ = objc::adopt(new MuCheckMacOC(appkit::makeRect(0, 0, 1, 1)));
  check_->setClipsToBounds(true);
  check_->cxx = this;
  target_ = std::make_unique<ui::ActionTarget>(this, check_);
  check_->setButtonType(type == kRadio ? appkit::kButtonRadio : appkit::kButtonSwitch);
  check_->setTitle(label ? label : "");
  // Loads the indeterminate, off and on images at indices 0 to 2; highlighting is off, so only the
  // images show the state.
  if (imageBase && *imageBase) {
    static const char* const kPrefixes[] = {"ind-", "off-", "on-"};
    for (int i = 0; i < 3; ++i) images_[i] = ui::loadNamedImage((std::string(kPrefixes[i]) + imageBase).c_str(), 0, 0);
    check_->cell()->setHighlightsBy(0);
    showStateImage();
  }
  // Radio buttons and check boxes get different insets.
  setPeer(std::make_unique<MuCommonMac>(this, check_, type == kRadio ? MuInsets{1, 0, 2, 0} : MuInsets{2, 0, 2, 0}));
  if (label) setText(label);
}

MuCheckMac::~MuCheckMac() {
  check_->cxx = nullptr;
  check_->setTarget(nullptr);
  target_.reset();
}

// State 0 picks images_[1], 1 and above picks images_[2], and a negative state picks images_[0].
void MuCheckMac::showStateImage() {
  // The three images load together, so checking the first one is enough.
  if (!images_[0]) return;
  check_->setImage(images_[std::min(check_->state(), 1) + 1]->image);
}

void MuCheckMac::setValue(bool checked) {
  // Mixed state is disallowed once a definite value is set, so a click only toggles between on and
  // off.
  check_->setAllowsMixedState(false);
  check_->setState(checked ? appkit::kStateOn : appkit::kStateOff);
  showStateImage();
}

bool MuCheckMac::getValue() { return check_->state() == appkit::kStateOn; }

void MuCheckMac::setIndeterminate() {
  check_->setAllowsMixedState(true);
  check_->setState(appkit::kStateMixed);
  showStateImage();
}

bool MuCheckMac::isIndeterminate() { return check_->state() == appkit::kStateMixed; }

void MuCheckMac::setText(const char* text) {
  setLabel(text);
  ui::setMnemonicKeyEquivalent(check_, text, true);
  plat::CharArray stripped(text ? text : "");
  plat::stripMnemonic(stripped.get());
  ui::setControlText(check_, stripped.c_str());
}

void MuCheckMac::refreshStyle() {
  MuCheck::refreshStyle();
  check_->setAttributedTitle(check_->title(), fontPoints(getFont()), ui::getColour("contentText"));
}

int32_t MuCheckMac::widthForHeight(int32_t) {
  const appkit::Size fit = ui::fittingSize(check_, true);
  const MuInsets& in = static_cast<MuCommonMac*>(peer())->insets();
  // The fitting width less the left inset and 2, rounded up, plus 1.
  return ceilToInt32(fit.width - (in.left + 2)) + 1;
}

int32_t MuCheckMac::heightForWidth(int32_t width) {
  const MuInsets& in = static_cast<MuCommonMac*>(peer())->insets();
  double indicator;
  if (images_[0]) {
    indicator = images_[1]->image->size().width;
  } else {
    static const double box = ui::buttonSize(appkit::kButtonSwitch, 0).width;
    static const double radio = ui::buttonSize(appkit::kButtonRadio, 0).width;
    indicator = type() == kRadio ? radio : box;
  }
  // The title wraps to what is left beside the indicator.
  const double room = std::max(1.0, width - in.left - 2 - indicator);
  objc::AutoreleasePool pool;
  const double wrapped = appkit::textMetrics().wrappedTitleHeight(check_->title(), *check_->titleFont(), room);
  // At least the spacer metric high; with images, at least the image height plus 3.
  int32_t h = std::max(ceilToInt32(wrapped), Mui::instance()->metric(Mui::kSpacerSize));
  if (images_[0]) h = std::max(h, ceilToInt32(images_[1]->image->size().height) + 3);
  return h;
}

void MuCheckMac::action(objc::Object*) {
  // Once a click leaves the mixed state, mixed is disallowed so later clicks don't return to it;
  // the image updates before click() notifies.
  if (check_->allowsMixedState() && check_->state() != appkit::kStateMixed) check_->setAllowsMixedState(false);
  showStateImage();
  click();
}

}  // namespace mui
