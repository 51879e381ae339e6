/*
 * Measures attributed strings with a text storage, layout manager and container that are kept once
 * per thread and shared by every TextMeasurer on that thread. The first measurer on a thread
 * builds and wires them. Each sizing call goes through measure, which reloads the storage only
 * when the string object or its change count differs from the cached pair. It then sets the
 * container's bounds and padding, forces layout and reads the used rectangle. The integer variants
 * round the result up and pass the platform's float maximum for the unbounded side. drawStyledText
 * is independent: it draws markup truncated at the tail, aligned and placed inside a rectangle.
 */
#include "qocore/uilibs/ui/mac/TextMeasurer.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/Constants.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/TextSystem.h"
#include "platform/objc/Ref.h"
#include "qocore/uilibs/ui/mac/AttrString.h"
#include "qocore/uilibs/ui/mac/Fonts.h"

namespace ui {

namespace {

// The thread's text system; released when the thread ends.
struct TextSystem {
  objc::Ref<appkit::TextContainer> container;
  objc::Ref<appkit::LayoutManager> manager;
  objc::Ref<appkit::TextStorage> storage;
  // The string the storage holds a copy of, at that change count: a text
  // measured again (for another width, as a layout does many times) keeps
  // its measures.
  objc::Ref<appkit::AttributedString> source;
  // Change count of source when it was copied in. A string edited in place keeps its address but
  // not this count, so it is still reloaded.
  uint64_t sourceChanges = 0;
};

// Each thread has its own instance, so measurers on different threads never share a storage or a
// cached source.
thread_local TextSystem textSystem;

// 12.0 stays 12 and 12.01 becomes 13, so a measured size is never cut short.
int roundUp(double v) { return static_cast<int>(std::ceil(v)); }

}  // namespace

TextMeasurer::TextMeasurer(int behavior) : behavior_(behavior) {
  // An earlier measurer on this thread already built the text system. The container's zero size is
  // replaced at every measure.
  if (textSystem.storage) return;
  textSystem.container = objc::adopt(new appkit::TextContainer(appkit::Size{0, 0}));
  textSystem.storage = objc::adopt(new appkit::TextStorage);
  textSystem.manager = objc::adopt(new appkit::LayoutManager);
  textSystem.manager->addTextContainer(textSystem.container);
  textSystem.storage->addLayoutManager(textSystem.manager);
}

appkit::Size TextMeasurer::measure(const appkit::AttributedString* string, double padding, double width,
                                   double height) {
  // Null or empty text measures as zero and leaves the cached source untouched.
  if (!string || string->length() == 0) return {};
  TextSystem& t = textSystem;
  if (t.source.get() != string || t.sourceChanges != string->changeCount()) {
    t.storage->setAttributedString(string);
    // const_cast only to store the pointer in the Ref; the string is not changed here.
    t.source = const_cast<appkit::AttributedString*>(string);
    t.sourceChanges = string->changeCount();
  }
  t.container->setContainerSize(appkit::Size{width, height});
  // The text system is shared by every measurer of the thread: a padding
  // left by an earlier measure must not change this one.
  t.container->setLineFragmentPadding(padding >= 0 ? padding : appkit::kDefaultLineFragmentPadding);
  // Set at every measure because another measurer on the thread may have left a different behavior
  // on the shared manager.
  t.manager->setTypesetterBehavior(behavior_);
  (void)t.manager->glyphRangeForTextContainer(t.container);
  return t.manager->usedRectForTextContainer(t.container).size;
}

appkit::Size TextMeasurer::sizeForWidth(const appkit::AttributedString* string, double width, double padding) {
  return measure(string, padding, width, appkit::kFloatMax);
}

appkit::Size TextMeasurer::sizeForHeight(const appkit::AttributedString* string, double height, double padding) {
  // Zero or negative heights are raised to 1.
  return measure(string, padding, appkit::kFloatMax, std::max(height, 1.0));
}

int TextMeasurer::heightForWidth(const appkit::AttributedString* string, int width, int padding) {
  return roundUp(measure(string, padding, width, appkit::kFloatMax).height);
}

int TextMeasurer::widthForHeight(const appkit::AttributedString* string, int height, int padding) {
  return roundUp(measure(string, padding, appkit::kFloatMax, std::max(static_cast<double>(height), 1.0)).width);
}

int TextMeasurer::naturalWidth(const appkit::AttributedString* string, int padding) {
  // With unbounded width nothing wraps. The height of 1 is the same floor the height variants use.
  return roundUp(measure(string, padding, appkit::kFloatMax, 1.0).width);
}

appkit::Size TextMeasurer::sizeOfPlainText(objc::String* text, appkit::Font* font, double height) {
  appkit::Attributes a;
  a.set(appkit::kFontAttributeName, font);
  const objc::Ref<appkit::AttributedString> s = objc::adopt(new appkit::AttributedString(text, a));
  // A padding of -1 selects the default line fragment padding. The string is new on every call, so
  // the storage is always reloaded.
  return measure(s, -1, appkit::kFloatMax, std::max(height, 1.0));
}

int TextMeasurer::lineHeight(appkit::Font* font) {
  // No measurer has been built on this thread yet, so there is no manager to ask.
  if (!textSystem.manager) return 0;
  textSystem.manager->setTypesetterBehavior(behavior_);
  // Truncated, not rounded up: 14.9 gives 14.
  return static_cast<int>(textSystem.manager->defaultLineHeightForFont(font));
}

int TextMeasurer::lineHeightForStyle(const plat::Markup::Style& style) {
  objc::AutoreleasePool pool;
  return lineHeight(fontForStyle(style));
}

void drawStyledText(const char* markup, objc::Object* colour, const TextRect& rect, int alignment, int placement,
                    int height) {
  objc::AutoreleasePool pool;
  AttrStringMarkup text(markup);
  text.setLineBreakMode(appkit::kLineBreakByTruncatingTail);
  // 1 centres the text, 2 right-aligns it, and any other value left-aligns it.
  text.setAlignment(alignment == 1   ? appkit::kTextAlignmentCenter
                    : alignment == 2 ? appkit::kTextAlignmentRight
                                     : appkit::kTextAlignmentLeft);
  if (colour) text.setColour(colour);
  // A height of 0 asks for the text's own height, measured at a width so large that nothing wraps,
  // then truncated.
  if (height == 0)
    height = static_cast<int>(appkit::boundingRectWithSize(text.get(), appkit::Size{2147483647.0, appkit::kFloatMax},
                                                           appkit::kStringDrawingUsesLineFragmentOrigin)
                                  .size.height);
  // placement 0 puts the text at y1, 1 centres it and 2 puts it at y2 - height. For example, y1
  // 10, y2 50, height 20 and placement 1 give 10 + (20 * 1) / 2 = 20, with integer division.
  int y = rect.y1 + ((rect.y2 - rect.y1 - height) * placement) / 2;
  appkit::drawInRect(text.get(), appkit::makeRect(rect.x1, y, rect.x2 - rect.x1, height));
}

}  // namespace ui
