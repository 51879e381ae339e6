#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/CombiningMarks.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Selector.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/tests/InputTextCases.h"
#include "platform/objc/Number.h"
#include "platform/objc/Ref.h"
#include "testing/LogCapture.h"

namespace appkit {
namespace {

// A layout manager over one storage and container, as the measurer sets
// them up.
class LayoutTest : public ::testing::Test {
 protected:
  LayoutTest() {
    manager_->addTextContainer(container_);
    storage_->addLayoutManager(manager_);
  }
  ~LayoutTest() override {
    container_->release();
    manager_->release();
    storage_->release();
  }
  // Appends text in the system font of a size (bold when asked).
  void add(const char* text, double size, bool bold = false) {
    Attributes a;
    a.set(kFontAttributeName, bold ? Font::boldSystemFontOfSize(size) : Font::systemFontOfSize(size));
    storage_->append(AttributedString::withUtf8(text, a));
  }
  Rect used(double width, double padding) {
    container_->setContainerSize(Size{width, kFloatMax});
    container_->setLineFragmentPadding(padding);
    return manager_->usedRectForTextContainer(container_);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const LineFragment& l : manager_->lineFragments(container_)) {
      objc::String* s = storage_->string()->substring(l.characters.location, l.characters.length);
      out.push_back(s ? s->utf8() : "?");
    }
    return out;
  }
  void paragraph(void (*set)(ParagraphStyle*)) {
    ParagraphStyle* p = ParagraphStyle::defaultStyle()->mutableCopy();
    set(p);
    storage_->addAttribute(kParagraphStyleAttributeName, p, storage_->wholeRange());
    p->release();
  }

  objc::AutoreleasePool pool_;
  TextStorage* storage_ = new TextStorage;
  LayoutManager* manager_ = new LayoutManager;
  TextContainer* container_ = new TextContainer;
};

TEST(TextMetricsTest, AdvancesFollowTheCodePointClassAndWeight) {
  objc::AutoreleasePool pool;
  struct Case {
    uint32_t codePoint;
    double em;
  } cases[] = {
      {'a', 0.5},    {' ', 0.5},    {0x00E9, 0.5}, {0x0301, 0},    {0x200B, 0},    {'\n', 0},
      {0x65E5, 1.0}, {0xAC00, 1.0}, {0xFF21, 1.0}, {0x1F600, 1.0}, {0x20000, 1.0}, {0x0416, 0.5},
  };
  Font* regular = Font::systemFontOfSize(10);
  Font* bold = Font::boldSystemFontOfSize(10);
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(textMetrics().advance(c.codePoint, *regular), c.em * 10) << std::hex << c.codePoint;
    EXPECT_DOUBLE_EQ(textMetrics().advance(c.codePoint, *bold), c.em * 11) << std::hex << c.codePoint;
  }
  // 13-point system font: 0.75 + 0.25 + 0.25 em.
  EXPECT_DOUBLE_EQ(textMetrics().lineHeight(*Font::systemFontOfSize(0)), 16.25);
}

TEST_F(LayoutTest, LinesBreakAfterBlanksAndInsideLongWords) {
  // 10-point text: 5 points a character; 40 wide less 2 x 5 padding
  // leaves 30, six characters.
  add("aaa bbb ccc", 10);
  Rect r = used(40, 5);
  EXPECT_EQ(lines(), (std::vector<std::string>{"aaa ", "bbb ", "ccc"}));
  // The trailing blank hangs: 5 + 15 + 5.
  EXPECT_DOUBLE_EQ(r.size.width, 25);
  EXPECT_DOUBLE_EQ(r.size.height, 3 * 12.5);

  storage_->setAttributedString(nullptr);
  add("abcdefghij", 10);
  r = used(40, 5);
  EXPECT_EQ(lines(), (std::vector<std::string>{"abcdef", "ghij"}));
  EXPECT_DOUBLE_EQ(r.size.width, 40);

  // Blanks never force a break, however many.
  storage_->setAttributedString(nullptr);
  add("abc         \nde", 10);
  r = used(40, 5);
  EXPECT_EQ(lines(), (std::vector<std::string>{"abc         \n", "de"}));
  EXPECT_DOUBLE_EQ(r.size.width, 25);
}

// Metrics twice as wide as the fixed ones, counting the runs they shape.
class WideMetrics : public FixedTextMetrics {
 public:
  void measureRun(const uint16_t* units, size_t count, const Font& font, RunMeasure& out) override {
    FixedTextMetrics::measureRun(units, count, font, out);
    for (double& a : out.advance) a *= 2;
    for (double& x : out.x) x *= 2;
    out.width *= 2;
    ++runs;
  }
  int runs = 0;
};

// A back end of those metrics alone.
class WideBackend : public Backend {
 public:
  TextMetrics* textMetrics() noexcept override { return &wide; }
  WideMetrics wide;
};

TEST_F(LayoutTest, ARunLaidOutAgainIsShapedOnceUnderTheSameMetricsAndFont) {
  WideBackend backend;
  WideMetrics& wide = backend.wide;
  std::optional<BackendScope> scope(std::in_place, backend);
  const auto layOut = [this](bool bold) {
    storage_->setAttributedString(nullptr);
    add("abcd", 10, bold);
    return used(1000, 0).size.width;
  };
  // 4 characters of 5 points, twice as wide.
  EXPECT_DOUBLE_EQ(layOut(false), 40);
  EXPECT_DOUBLE_EQ(layOut(false), 40);
  EXPECT_EQ(wide.runs, 1);
  // Another font is shaped anew: bold sets 10% wider.
  EXPECT_DOUBLE_EQ(layOut(true), 44);
  EXPECT_EQ(wide.runs, 2);
  // So is everything once the metrics change: the fixed ones again.
  scope.reset();
  EXPECT_DOUBLE_EQ(layOut(false), 20);
}

TEST_F(LayoutTest, LineHeightsTakeTheTallestFontPlusTheLineSpacing) {
  add("a", 10);
  add("b", 20);
  add("\n", 10);
  add("c", 8);
  Rect r = used(kFloatMax, 0);
  // 25 (the 20-point font) + 10 (the 8-point one's 1.25 em).
  EXPECT_DOUBLE_EQ(r.size.height, 35);
  EXPECT_DOUBLE_EQ(r.size.width, 5 + 10);
  paragraph([](ParagraphStyle* p) { p->setLineSpacing(3); });
  EXPECT_DOUBLE_EQ(used(kFloatMax, 0).size.height, 41);

  // A final line feed adds an empty line of its font's height.
  storage_->setAttributedString(nullptr);
  add("a\n", 10);
  EXPECT_DOUBLE_EQ(used(kFloatMax, 0).size.height, 25);
}

TEST_F(LayoutTest, IndentsAndAlignmentPlaceTheLines) {
  // 100 wide, no padding; 10-point "ab cd" is 25 wide.
  add("ab cd", 10);
  struct Case {
    void (*set)(ParagraphStyle*);
    double textX;
    std::vector<std::string> lines;
  } cases[] = {
      // A negative tail indent measures from the trailing margin: 100 - 80
      // leaves 20 for the text, so "cd" wraps.
      {[](ParagraphStyle* p) { p->setTailIndent(-80); }, 0, {"ab ", "cd"}},
      // A positive one from the leading margin: the lines end at 20.
      {[](ParagraphStyle* p) { p->setTailIndent(20); }, 0, {"ab ", "cd"}},
      {[](ParagraphStyle* p) { p->setTailIndent(30); }, 0, {"ab cd"}},
      {[](ParagraphStyle* p) { p->setFirstLineHeadIndent(10), p->setHeadIndent(10); }, 10, {"ab cd"}},
      {[](ParagraphStyle* p) { p->setAlignment(kTextAlignmentCenter); }, 37.5, {"ab cd"}},
      {[](ParagraphStyle* p) { p->setAlignment(kTextAlignmentRight); }, 75, {"ab cd"}},
  };
  for (const Case& c : cases) {
    paragraph([](ParagraphStyle*) {});
    paragraph(c.set);
    used(100, 0);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_DOUBLE_EQ(manager_->lineFragments(container_).front().textX, c.textX);
  }
  // Truncating keeps the paragraph on one line, no wider than the space.
  paragraph([](ParagraphStyle* p) { p->setLineBreakMode(kLineBreakByTruncatingTail); });
  EXPECT_DOUBLE_EQ(used(20, 0).size.width, 20);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(LayoutTest, DrawingRecordsEachRunOfALine) {
  clearTextDrawings();
  add("ab", 10);
  Attributes link;
  link.set(kFontAttributeName, Font::boldSystemFontOfSize(10));
  link.set(kUnderlineStyleAttributeName, objc::Number::withLong(kUnderlineStyleSingle));
  storage_->append(AttributedString::withUtf8("cd", link));
  used(100, 5);
  manager_->drawText(makeRect(0, 0, 100, 100), Point{10, 20}, container_);
  const std::vector<TextDrawing>& d = textDrawings();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_STREQ(d[0].text.c_str(), "ab");
  EXPECT_EQ(d[0].rect, makeRect(15, 20, 10, 12.5));
  EXPECT_FALSE(d[0].underlined);
  EXPECT_STREQ(d[1].text.c_str(), "cd");
  EXPECT_DOUBLE_EQ(d[1].rect.origin.x, 25);
  EXPECT_DOUBLE_EQ(d[1].rect.size.width, 11);
  EXPECT_TRUE(d[1].font->isBold());
  EXPECT_TRUE(d[1].underlined);
  clearTextDrawings();
}

TEST(AttributedStringTest, RunsSplitAndJoinByAttributes) {
  objc::AutoreleasePool pool;
  AttributedString* s = AttributedString::withUtf8("hello world");
  s->addAttribute(kUnderlineStyleAttributeName, objc::Number::withLong(1), Range{6, 5});
  EXPECT_EQ(s->runs(), (std::vector<Range>{{0, 6}, {6, 5}}));
  // An equal value over the rest joins the runs again.
  s->addAttribute(kUnderlineStyleAttributeName, objc::Number::withLong(1), Range{0, 6});
  EXPECT_EQ(s->runs(), (std::vector<Range>{{0, 11}}));
  s->addAttribute(kFontAttributeName, Font::systemFontOfSize(20), Range{2, 2});
  Range r;
  EXPECT_NE(s->attributeAt(kFontAttributeName, 3, &r), nullptr);
  EXPECT_EQ(r, (Range{2, 2}));
  EXPECT_EQ(s->attributeAt(kFontAttributeName, 11), nullptr);
  // Inserted text takes the attributes of the text it replaces.
  s->replaceCharacters(Range{2, 2}, objc::String::withUtf8("\xF0\x9F\x98\x80"));
  EXPECT_STREQ(s->string()->utf8(), "he\xF0\x9F\x98\x80o world");
  EXPECT_EQ(s->length(), 11u);
  s->attributesAt(2, &r);
  EXPECT_EQ(r, (Range{2, 2}));
}

// A window with one text field; the fixture types into it.
class FieldTest : public ::testing::Test, public TextFieldDelegate {
 protected:
  void SetUp() override {
    Application::reset();
    inject::mainDisplay(1440, 900, 1);
    window_ = new Window(makeRect(100, 100, 300, 100), kWindowStyleTitled);
    window_->setReleasedWhenClosed(false);
    field_ = new TextField(makeRect(10, 10, 200, 21));
    field_->setDelegate(this);
    window_->contentView()->addSubview(field_);
    window_->makeKeyAndOrderFront(nullptr);
  }
  void TearDown() override {
    window_->release();
    field_->release();
    Application::reset();
  }
  void controlTextDidChange(TextField*) override { changes.push_back(field_->stringValue()); }
  void controlTextDidEndEditing(TextField*) override { ++ended; }
  FieldEditor* edit(const char* text) {
    field_->setStringValue(text);
    EXPECT_TRUE(window_->makeFirstResponder(field_));
    auto* editor = dynamic_cast<FieldEditor*>(window_->firstResponder());
    EXPECT_NE(editor, nullptr);
    return editor;
  }
  void type(unsigned short code, const char* chars, uint64_t flags = 0) {
    inject::key(code, chars, flags);
    inject::handleQueued();
  }

  objc::AutoreleasePool pool_;
  Window* window_ = nullptr;
  TextField* field_ = nullptr;
  std::vector<std::string> changes;
  int ended = 0;
};

TEST_F(FieldTest, TheFieldEditorSelectsAndDeletesWholeSurrogatePairs) {
  // "a", U+1F600 (two UTF-16 units), "b".
  FieldEditor* e = edit(
      "a\xF0\x9F\x98\x80"
      "b");
  EXPECT_EQ(e->delegate(), field_);
  EXPECT_EQ(e->selectedRange(), (Range{0, 4}));
  type(124, "\xEF\x9C\x83");  // Right: to the end
  EXPECT_EQ(e->selectedRange(), (Range{4, 0}));
  type(123, "\xEF\x9C\x82");  // Left: before "b"
  EXPECT_EQ(e->selectedRange(), (Range{3, 0}));
  type(123, "\xEF\x9C\x82");  // Left: over the pair at once
  EXPECT_EQ(e->selectedRange(), (Range{1, 0}));
  type(124, "\xEF\x9C\x83", kModifierShift);
  EXPECT_EQ(e->selectedRange(), (Range{1, 2}));
  // A range that ends inside the pair widens to hold it whole.
  e->setSelectedRange(Range{2, 1});
  EXPECT_EQ(e->selectedRange(), (Range{1, 2}));
  e->setSelectedRange(Range{0, 2});
  EXPECT_EQ(e->selectedRange(), (Range{0, 3}));
  e->setSelectedRange(Range{3, 0});
  type(51, "\x7F");  // Delete: the whole pair
  EXPECT_STREQ(field_->stringValue(), "ab");
  EXPECT_EQ(e->selectedRange(), (Range{1, 0}));
  type(0, "\xC3\xA9");
  EXPECT_STREQ(field_->stringValue(),
               "a\xC3\xA9"
               "b");
  EXPECT_EQ(changes, (std::vector<std::string>{"ab",
                                               "a\xC3\xA9"
                                               "b"}));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(window_->makeFirstResponder(nullptr));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(e->delegate(), nullptr);
}

// Refuses digits; puts the text without line feeds in place of a text
// with them.
class StrippingFormatter : public Formatter {
 public:
  objc::String* stringForObjectValue(objc::Object* value) override { return dynamic_cast<objc::String*>(value); }
  bool getObjectValue(objc::Object** value, objc::String* string, objc::String**) override {
    *value = string;
    return true;
  }
  bool isPartialStringValid(objc::String** partial, Range* selection, objc::String* original, Range originalSelection,
                            objc::String**) override {
    calls.push_back(std::string((*partial)->utf8()) + "|" + original->utf8() + "|" +
                    std::to_string(selection->location) + "," + std::to_string(originalSelection.location) + "," +
                    std::to_string(originalSelection.length));
    std::string text = (*partial)->utf8();
    if (text.find_first_of("0123456789") != std::string::npos) return false;
    std::string stripped;
    for (char c : text)
      if (c != '\n') stripped += c;
    if (stripped == text) return true;
    *partial = objc::String::withUtf8(stripped.c_str());
    *selection = Range{(*partial)->utf16Length(), 0};
    return false;
  }
  std::vector<std::string> calls;
};

TEST_F(FieldTest, EveryEditPassesTheFormatterBeforeTheTextChanges) {
  auto* formatter = new StrippingFormatter;
  field_->setFormatter(formatter);
  FieldEditor* e = edit("ab");
  e->setSelectedRange(Range{2, 0});
  type(0, "x");
  EXPECT_STREQ(field_->stringValue(), "abx");
  type(18, "1");  // refused: nothing changes, no notice
  EXPECT_STREQ(field_->stringValue(), "abx");
  EXPECT_EQ(e->selectedRange(), (Range{3, 0}));
  e->setSelectedRange(Range{1, 0});
  e->insertText("\nz\n");  // replaced by the formatter's text, caret at its end
  EXPECT_STREQ(field_->stringValue(), "azbx");
  EXPECT_EQ(e->selectedRange(), (Range{4, 0}));
  EXPECT_EQ(changes, (std::vector<std::string>{"abx", "azbx"}));
  EXPECT_EQ(formatter->calls, (std::vector<std::string>{"abx|ab|3,2,0", "abx1|abx|4,3,0", "a\nz\nbx|abx|4,1,0"}));
  formatter->release();
}

TEST_F(FieldTest, ReturnEndsTheEditAndSendsTheAction) {
  int actions = 0;
  Sel act = selector("fieldAction:");
  window_->contentView()->setActionHandler(act, [&](objc::Object*) { ++actions; });
  field_->setAction(act);
  edit("ab");
  type(36, "\r");
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(actions, 1);
  // A field taken out of its window while it is edited ends the edit
  // (the field editor leaves with it) and keeps nothing dangling.
  FieldEditor* editor = window_->fieldEditor(false);
  ASSERT_EQ(window_->firstResponder(), editor);
  field_->removeFromSuperview();
  EXPECT_EQ(window_->firstResponder(), window_);
  EXPECT_EQ(editor->superview(), nullptr);
  EXPECT_EQ(editor->delegate(), nullptr);
  EXPECT_EQ(ended, 2);
}

TEST_F(FieldTest, ReturnInAFieldWhoseActionClosesItsWindowWhichWasItsOnlyOwner) {
  // Released when closed: the window's own reference is the only one.
  auto* w = new Window(makeRect(100, 300, 300, 100), kWindowStyleTitled);
  auto* field = new TextField(makeRect(10, 10, 200, 21));
  w->contentView()->addSubview(field);
  field->release();
  Sel act = selector("closeWindow:");
  w->contentView()->setActionHandler(act, [w](objc::Object*) { w->close(); });
  field->setAction(act);
  field->setStringValue("done");
  w->makeKeyAndOrderFront(nullptr);
  ASSERT_TRUE(w->makeFirstResponder(field));
  const long number = w->windowNumber();
  type(36, "\r");
  EXPECT_EQ(Application::shared().windowWithNumber(number), nullptr);
  EXPECT_EQ(Application::shared().keyWindow(), window_);
}

// How a cut, copy or paste reaches the field editor.
enum class EditRoute { kKey, kMenuKey, kAction };

TEST_F(FieldTest, CutCopyAndPasteGoThroughTheGeneralPasteboardButASecureFieldKeepsItsText) {
  struct Case {
    const char* name;
    bool secure;
    const char* key;  // the key's own character: x, c or v
    const char* field;
    const char* pasteboard;
  };
  // "hello" with "ell" selected; the pasteboard holds "PB" before.
  // clang-format off
  const Case cases[] = {
      {"copy",             false, "c", "hello", "ell"},
      {"cut",              false, "x", "ho",    "ell"},
      {"paste",            false, "v", "hPBo",  "PB"},
      {"copy, secure",     true,  "c", "hello", "PB"},
      {"cut, secure",      true,  "x", "hello", "PB"},
      {"paste, secure",    true,  "v", "hPBo",  "PB"},
  };
  // clang-format on
  auto* secure = new SecureTextField(makeRect(10, 40, 200, 21));
  window_->contentView()->addSubview(secure);
  secure->release();
  // The edit menu as the application's menu bar has it.
  auto* bar = new Menu;
  auto* editItem = new MenuItem("Edit", nullptr, "");
  auto* edit = new Menu("Edit");
  for (const auto& [title, action, key] :
       {std::tuple{"Cut", "cut:", "x"}, {"Copy", "copy:", "c"}, {"Paste", "paste:", "v"}}) {
    auto* item = new MenuItem(title, selector(action), key);
    edit->addItem(item);
    item->release();
  }
  editItem->setSubmenu(edit);
  edit->release();
  bar->addItem(editItem);
  editItem->release();
  Pasteboard* board = Pasteboard::generalPasteboard();
  for (const EditRoute route : {EditRoute::kKey, EditRoute::kMenuKey, EditRoute::kAction}) {
    Application::shared().setMainMenu(route == EditRoute::kMenuKey ? bar : nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", route " + std::to_string(static_cast<int>(route)));
      board->clearContents();
      board->setString("PB", kPasteboardTypeString);
      TextField* field = c.secure ? secure : field_;
      field->setStringValue("hello");
      ASSERT_TRUE(window_->makeFirstResponder(field));
      auto* editor = dynamic_cast<FieldEditor*>(window_->firstResponder());
      ASSERT_NE(editor, nullptr);
      editor->setSelectedRange(Range{1, 3});
      if (route == EditRoute::kAction) {
        const char* action = *c.key == 'x' ? "cut:" : *c.key == 'c' ? "copy:" : "paste:";
        editor->tryToPerform(selector(action), nullptr);
      } else {
        // Mac key codes of X, C and V.
        const unsigned short code = *c.key == 'x' ? 7 : *c.key == 'c' ? 8 : 9;
        inject::keyDown(code, c.key, c.key, kModifierCommand, false);
        inject::handleQueued();
      }
      EXPECT_STREQ(field->stringValue(), c.field);
      EXPECT_EQ(board->stringForType(kPasteboardTypeString), c.pasteboard);
    }
  }
  Application::shared().setMainMenu(nullptr);
  bar->release();
  // Command with Shift is another command: nothing is pasted.
  field_->setStringValue("ab");
  ASSERT_TRUE(window_->makeFirstResponder(field_));
  inject::keyDown(9, "V", "v", kModifierCommand | kModifierShift, false);
  inject::handleQueued();
  EXPECT_STREQ(field_->stringValue(), "ab");
  board->clearContents();
}

// A field the person may select but not edit (an address to copy), however
// it takes the keys: its text is selected, by arrows too, copied and
// selected whole, but no key, paste or cut changes it or the pasteboard,
// and the edit menu offers neither.  Made editable while it has the keys,
// it takes typing at once; made read-only again, it refuses it again.
TEST_F(FieldTest, AReadOnlyFieldIsSelectedAndCopiedButNeverChanged) {
  enum class Route { kTab, kClick, kFocus };
  const std::pair<Route, const char*> routes[] = {
      {Route::kTab, "Tab"}, {Route::kClick, "a click"}, {Route::kFocus, "makeFirstResponder"}};
  Pasteboard* board = Pasteboard::generalPasteboard();
  field_->setEditable(false);
  for (const auto& [route, name] : routes) {
    SCOPED_TRACE(name);
    field_->setStringValue("hello");
    ASSERT_TRUE(window_->makeFirstResponder(nullptr));
    if (route == Route::kTab) type(keycode::kTab, "\t");
    if (route == Route::kClick) {
      inject::click(window_, Point{50, 20});
      inject::handleQueued();
    }
    if (route == Route::kFocus) {
      ASSERT_TRUE(window_->makeFirstResponder(field_));
    }
    auto* editor = dynamic_cast<FieldEditor*>(window_->firstResponder());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->delegate(), field_);
    changes.clear();
    type(keycode::kHome, "\xEF\x9C\xA9");
    type(keycode::kRightArrow, "\xEF\x9C\x83", kModifierShift);
    type(keycode::kRightArrow, "\xEF\x9C\x83", kModifierShift);
    EXPECT_EQ(editor->selectedRange(), (Range{0, 2}));
    for (const auto& [action, offered] :
         {std::pair{"copy:", true}, {"selectAll:", true}, {"cut:", false}, {"paste:", false}, {"delete:", false}})
      EXPECT_EQ(editor->respondsToAction(selector(action)), offered) << action;
    board->clearContents();
    board->setString("PB", kPasteboardTypeString);
    type(0, "z");
    type(keycode::kDelete, "\x7F");
    type(keycode::kForwardDelete, "\xEF\x9C\xA8");
    type(keycode::kHelp, "\xEF\x9D\x86", kModifierShift);  // pastes in an editable field
    inject::keyDown(9, "v", "v", kModifierCommand, false);
    inject::keyDown(7, "x", "x", kModifierCommand, false);
    inject::handleQueued();
    editor->tryToPerform(selector("paste:"), nullptr);
    editor->tryToPerform(selector("cut:"), nullptr);
    EXPECT_STREQ(field_->stringValue(), "hello");
    EXPECT_STREQ(editor->string()->utf8(), "hello");
    EXPECT_EQ(board->stringForType(kPasteboardTypeString), "PB");
    EXPECT_EQ(changes, std::vector<std::string>{});
    inject::keyDown(8, "c", "c", kModifierCommand, false);
    inject::keyDown(0, "a", "a", kModifierCommand, false);
    inject::handleQueued();
    EXPECT_EQ(board->stringForType(kPasteboardTypeString), "he");
    EXPECT_EQ(editor->selectedRange(), (Range{0, 5}));

    field_->setEditable(true);
    type(0, "z");
    EXPECT_STREQ(field_->stringValue(), "z");
    field_->setEditable(false);
    type(0, "y");
    EXPECT_STREQ(field_->stringValue(), "z");
    EXPECT_EQ(changes, std::vector<std::string>{"z"});
  }
  board->clearContents();
}

// One rule for what a person brings in, typed as one key's text or pasted:
// each case of the shared table (the X clipboard's test reads it too) ends
// the same in the field both ways, and a combining mark the cut keeps with
// its letter is shaped with it (no width of its own).
TEST_F(FieldTest, ATypedKeyAndAPasteAreCutAndCleanedAlike) {
  constexpr size_t kMax = TextField::kMaxOneLineLength;
  field_->textCell()->setLineBreakMode(kLineBreakByTruncatingTail);
  Pasteboard* board = Pasteboard::generalPasteboard();
  for (const appkit_test::InputTextCase& c : appkit_test::inputTextCases()) {
    SCOPED_TRACE(c.name);
    const std::string before(kMax - c.room, 'x');
    FieldEditor* e = edit(before.c_str());
    e->setSelectedRange(Range{e->textStorage()->length(), 0});
    type(0, c.given.c_str());
    EXPECT_EQ(std::string(field_->stringValue()), before + c.taken) << "typed";
    e = edit(before.c_str());
    e->setSelectedRange(Range{e->textStorage()->length(), 0});
    board->clearContents();
    board->setString(c.given.c_str(), kPasteboardTypeString);
    e->paste(nullptr);
    EXPECT_EQ(std::string(field_->stringValue()), before + c.taken) << "pasted";
  }
  board->clearContents();
  for (const char32_t mark : {U'\u0301', U'\u0323', U'\u0951', U'\uFE0F'}) {
    EXPECT_TRUE(isCombiningMark(mark)) << static_cast<uint32_t>(mark);
    EXPECT_EQ(FixedTextMetrics::advanceEm(mark), 0) << static_cast<uint32_t>(mark);
  }
}

// A one-line field holds at most its maximum: a paste takes the first
// line up to what fits and logs what it dropped, typing stops at the
// maximum, a longer text set keeps its beginning.  A field that wraps
// takes a paste whole.
TEST_F(FieldTest, AOneLineFieldHoldsItsMaximumLengthAndAPasteItsFirstLine) {
  constexpr size_t kMax = TextField::kMaxOneLineLength;
  const std::string big(size_t{4} << 20, 'p');
  struct Case {
    const char* name;
    bool secure;
    bool oneLine;
    std::string before;  // the field's text, the caret at its end
    std::string pasted;
    std::string after;
    std::string logged;  // empty: no log line
  };
  const std::string dropped = " bytes into a one-line field took ";
  // clang-format off
  const Case cases[] = {
      {"4 MiB",          false, true,  "",                      big + "\nmore",  std::string(kMax, 'p'),
       "A paste of 4194309" + dropped + "4096 (its first line, and no more than the field's 4096 characters in all): 4190213 bytes dropped"},
      {"4 MiB, secure",  true,  true,  "",                      big,             std::string(kMax, 'p'),
       "A paste of 4194304" + dropped + "4096 (its first line, and no more than the field's 4096 characters in all): 4190208 bytes dropped"},
      {"first line",     false, true,  "ab",                    "c\td\r\ne\nf", "abc\td",
       "A paste of 8" + dropped + "3 (its first line, and no more than the field's 4096 characters in all): 5 bytes dropped"},
      // Characters, not bytes: each "é" is one.
      {"room for three", false, true,  std::string(kMax - 3, 'x'), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       std::string(kMax - 3, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9",
       "A paste of 8" + dropped + "6 (its first line, and no more than the field's 4096 characters in all): 2 bytes dropped"},
      {"fits",           true,  true,  "ab",                    "cd",            "abcd",                  ""},
      {"wrapping field", false, false, "ab",                    "c\nd",          "abc\nd",                ""},
      // A line or paragraph separator ends the first line as a line feed does.
      {"U+2028",         false, true,  "ab",                    "c\xE2\x80\xA8" "d", "abc",
       "A paste of 5" + dropped + "1 (its first line, and no more than the field's 4096 characters in all): 4 bytes dropped"},
      {"U+2029",         true,  true,  "",                      "cd\xE2\x80\xA9" "e\nf", "cd",
       "A paste of 8" + dropped + "2 (its first line, and no more than the field's 4096 characters in all): 6 bytes dropped"},
      // Noncharacters (U+FFFE, U+FDD0, U+1FFFF) become U+FFFD; the rest is pasted.
      {"noncharacters",  false, true,  "a",                     "b\xEF\xBF\xBE" "c\xEF\xB7\x90" "d\xF0\x9F\xBF\xBF",
       "ab\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD",                                                     ""},
      {"noncharacter, secure", true, true, "",                  "\xEF\xBF\xBFpw",   "\xEF\xBF\xBDpw",       ""},
      {"noncharacter, wrapping field", false, false, "",        "a\n\xEF\xB7\xAF", "a\n\xEF\xBF\xBD",        ""},
      // The cut keeps a letter with its combining marks (here two: U+0301,
      // U+0323) and a character beyond the basic plane whole.
      {"marks at the cut", false, true, std::string(kMax - 2, 'x'), "ae\xCC\x81\xCC\xA3z", std::string(kMax - 2, 'x') + "a",
       "A paste of 7" + dropped + "1 (its first line, and no more than the field's 4096 characters in all): 6 bytes dropped"},
      {"marks within",   false, true, std::string(kMax - 4, 'x'), "ae\xCC\x81\xCC\xA3z", std::string(kMax - 4, 'x') + "ae\xCC\x81\xCC\xA3",
       "A paste of 7" + dropped + "6 (its first line, and no more than the field's 4096 characters in all): 1 bytes dropped"},
      {"pair at the cut", false, true, std::string(kMax - 1, 'x'), "\xF0\x9F\x98\x80z", std::string(kMax - 1, 'x') + "\xF0\x9F\x98\x80",
       "A paste of 5" + dropped + "4 (its first line, and no more than the field's 4096 characters in all): 1 bytes dropped"},
  };
  // clang-format on
  auto* secure = new SecureTextField(makeRect(10, 40, 200, 21));
  window_->contentView()->addSubview(secure);
  secure->release();
  Pasteboard* board = Pasteboard::generalPasteboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextField* field = c.secure ? secure : field_;
    field->textCell()->setLineBreakMode(c.oneLine ? kLineBreakByTruncatingTail : 0);
    EXPECT_EQ(field->isOneLine(), c.oneLine);
    field->setStringValue(c.before.c_str());
    ASSERT_TRUE(window_->makeFirstResponder(field));
    auto* editor = dynamic_cast<FieldEditor*>(window_->firstResponder());
    ASSERT_NE(editor, nullptr);
    editor->setSelectedRange(Range{editor->textStorage()->length(), 0});
    board->clearContents();
    board->setString(c.pasted.c_str(), kPasteboardTypeString);
    yarl_test::LogCapture log;
    editor->paste(nullptr);
    EXPECT_EQ(field->stringValue(), c.after);
    const std::vector<yarl_test::LogRecord> lines = log.from("FieldEditor");
    if (c.logged.empty()) {
      EXPECT_EQ(lines, std::vector<yarl_test::LogRecord>{});
    } else {
      EXPECT_EQ(lines, (std::vector<yarl_test::LogRecord>{{"FieldEditor", 30, c.logged}}));
    }
  }
  board->clearContents();

  // Full, the field takes no more keys; with room again it does.
  field_->textCell()->setLineBreakMode(kLineBreakByTruncatingTail);
  FieldEditor* e = edit(std::string(kMax, 'k').c_str());
  e->setSelectedRange(Range{kMax, 0});
  changes.clear();
  type(0, "a");
  EXPECT_EQ(std::string(field_->stringValue()), std::string(kMax, 'k'));
  EXPECT_EQ(changes, std::vector<std::string>{});
  type(51, "\x7F");
  type(0, "a");
  EXPECT_EQ(std::string(field_->stringValue()), std::string(kMax - 1, 'k') + "a");
  // A text set keeps its first characters, and says so.
  yarl_test::LogCapture log;
  field_->setStringValue(std::string(kMax + 10, 's').c_str());
  EXPECT_EQ(std::string(field_->stringValue()), std::string(kMax, 's'));
  EXPECT_EQ(log.from("TextField"),
            (std::vector<yarl_test::LogRecord>{
                {"TextField", 30, "A one-line field was given 4106 characters: it keeps the first 4096"}}));
}

class LinkDelegate : public TextViewDelegate {
 public:
  bool clickedOnLink(TextView*, objc::Object* link, size_t index) override {
    clicks.push_back(std::string(static_cast<objc::String*>(link)->utf8()) + "@" + std::to_string(index));
    return true;
  }
  std::vector<std::string> clicks;
};

// A read-only text view in the window, "click here" with its last word a
// link, whose delegate is `d`.
TextView* clickHereLinkView(LinkDelegate& d, Window* window) {
  auto* view = new TextView(makeRect(0, 0, 300, 100));
  window->contentView()->addSubview(view);
  view->setString("click here");
  view->textStorage()->addAttribute(kLinkAttributeName, objc::String::withUtf8("https://example.com/"), Range{6, 4});
  view->setEditable(false);
  view->setDelegate(&d);
  return view;
}

TEST_F(FieldTest, ClickingALinkAsksTheTextViewsDelegate) {
  LinkDelegate d;
  TextView* view = clickHereLinkView(d, window_);
  // 13-point text, 6.5 points a character after 5 of padding: "h" spans
  // 44 to 50.5.  The view is flipped: 5 from its top is 95 in the window.
  inject::click(window_, {45, 95});
  inject::handleQueued();
  // Past the middle of "k" (24.5 to 31): the caret goes after it, the
  // nearer of its two sides.
  inject::click(window_, {30, 95});
  inject::handleQueued();
  EXPECT_EQ(d.clicks, (std::vector<std::string>{"https://example.com/@6"}));
  EXPECT_EQ(view->selectedRange(), (Range{4, 0}));
  view->release();
}

// A link acts as a button does: on the release over it, once per click,
// and not at all when the pointer leaves it first or its view leaves the
// window (its page replaced) before the release.
TEST_F(FieldTest, ALinkActsOnTheReleaseOverItOncePerClick) {
  LinkDelegate d;
  TextView* view = clickHereLinkView(d, window_);
  // On "h" of the link, and on "k" before it (see above).
  const Point link{45, 95}, off{30, 95};
  struct Case {
    const char* name;
    std::function<void()> input;
    size_t follows;
  };
  const Case cases[] = {
      {"a click", [&] { inject::click(window_, link); }, 1},
      {"a press, and later its release",
       [&] {
         inject::mouseDown(window_, link);
         inject::handleQueued();
         EXPECT_EQ(d.clicks.size(), 0u) << "followed on the press";
         inject::mouseUp(window_, link);
       },
       1},
      {"dragged off and released elsewhere", [&] { inject::drag(window_, link, off); }, 0},
      {"dragged off and back",
       [&] {
         inject::mouseDown(window_, link);
         inject::mouseDragged(window_, off, {-15, 0});
         inject::mouseDragged(window_, link, {15, 0});
         inject::mouseUp(window_, link);
       },
       1},
      {"a double click",
       [&] {
         inject::click(window_, link);
         inject::click(window_, link);
       },
       1},
      {"its view taken out before the release",
       [&] {
         inject::mouseDown(window_, link);
         inject::handleQueued();
         view->retain();
         view->removeFromSuperview();
         inject::mouseUp(window_, link);
         inject::handleQueued();
         window_->contentView()->addSubview(view);
         view->release();
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.clicks.clear();
    // A click off the link first, so that the case's first click counts
    // one.
    inject::click(window_, off);
    c.input();
    inject::handleQueued();
    EXPECT_EQ(d.clicks.size(), c.follows);
    for (const std::string& click : d.clicks) EXPECT_EQ(click, "https://example.com/@6");
  }
  view->release();
}

// A delegate that records followed links and, like a text selectable only
// for its links, refuses every selection.
class LinksOnlyDelegate : public LinkDelegate {
 public:
  std::vector<Range> willChangeSelection(TextView*, const std::vector<Range>& old, const std::vector<Range>&) override {
    return old;
  }
};

// A read-only text with two links between a button above and the field
// below (FieldTest's), its links stops of the key view loop: "see licence
// and privacy", "licence" at 4 to 11 and "privacy" at 16 to 23.
class LinkStopsTest : public FieldTest {
 protected:
  void SetUp() override {
    FieldTest::SetUp();
    Application::shared().setFullKeyboardAccessEnabled(true);
    above_ = new Button(makeRect(10, 75, 80, 20));
    window_->contentView()->addSubview(above_);
    text_ = new TextView(makeRect(0, 40, 300, 30));
    window_->contentView()->addSubview(text_);
    text_->setString("see licence and privacy");
    text_->textStorage()->addAttribute(kLinkAttributeName, objc::String::withUtf8("https://l/"), Range{4, 7});
    text_->textStorage()->addAttribute(kLinkAttributeName, objc::String::withUtf8("https://p/"), Range{16, 7});
    text_->setEditable(false);
    text_->setDelegate(&links_);
    text_->setLinksAreKeyStops(true);
  }
  void TearDown() override {
    text_->release();
    above_->release();
    FieldTest::TearDown();
  }
  // The view that has the focus (for the field editor, its field), and
  // the link focused when it is the text.
  std::string focus() {
    Responder* r = window_->firstResponder();
    if (auto* editor = dynamic_cast<FieldEditor*>(r)) r = editor->delegate();
    if (r == above_) return "above";
    if (r == field_) return "field";
    if (r == text_) return "link " + std::to_string(text_->focusedLink());
    return "elsewhere";
  }
  void tab(bool shift = false) { type(keycode::kTab, "\t", shift ? uint64_t{kModifierShift} : 0); }

  LinksOnlyDelegate links_;
  Button* above_ = nullptr;
  TextView* text_ = nullptr;
};

// Tab goes from the button above to each link in the text's order and on
// to the field below; Shift-Tab the other way.  The ring goes around the
// focused link's text (6.5 points a character after 5 of padding).
TEST_F(LinkStopsTest, TabReachesEachLinkInTheTextsOrderWithARingAroundIt) {
  EXPECT_EQ(window_->keyViewLoop(), (std::vector<View*>{above_, text_, field_}));
  ASSERT_TRUE(window_->makeFirstResponder(above_));
  std::vector<std::string> forward, backward;
  for (int i = 0; i < 4; ++i) {
    tab();
    forward.push_back(focus());
  }
  for (int i = 0; i < 4; ++i) {
    tab(true);
    backward.push_back(focus());
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"link 0", "link 1", "field", "above"}));
  EXPECT_EQ(backward, (std::vector<std::string>{"field", "link 1", "link 0", "above"}));

  const struct {
    int link;
    double x, width;
  } rings[] = {{0, 5 + 4 * 6.5, 7 * 6.5}, {1, 5 + 16 * 6.5, 7 * 6.5}};
  for (const auto& ring : rings) {
    SCOPED_TRACE(ring.link);
    text_->setFocusedLink(ring.link);
    const Rect r = text_->focusRingRect();
    EXPECT_EQ(r.origin.x, ring.x);
    EXPECT_EQ(r.size.width, ring.width);
    EXPECT_GT(r.size.height, 0);
  }
  // Without full keyboard access links are no stops, as buttons are none.
  Application::shared().setFullKeyboardAccessEnabled(false);
  EXPECT_EQ(window_->keyViewLoop(), (std::vector<View*>{field_}));
}

// Space follows the focused link on its release, once however long it is
// held; Return on its press, instead of the window's default button.
TEST_F(LinkStopsTest, SpaceAndReturnFollowTheFocusedLinkOnce) {
  // Beside the field, the loop's last stop.
  objc::Ref<Button> ok = objc::adopt(new Button(makeRect(220, 10, 70, 21)));
  window_->contentView()->addSubview(ok);
  window_->setDefaultButton(ok);
  int pressed = 0;
  Sel action = selector("pressed:");
  struct Target : ActionTarget {
    int* count;
    bool respondsToAction(Sel) const override { return true; }
    void performAction(Sel, objc::Object*) override { ++*count; }
  } target;
  target.count = &pressed;
  ok->setTarget(&target);
  ok->setAction(action);
  ASSERT_TRUE(window_->makeFirstResponder(above_));
  tab();
  tab();
  ASSERT_EQ(focus(), "link 1");
  inject::keyDown(keycode::kSpace, " ");
  inject::keyDown(keycode::kSpace, " ", " ", 0, true);
  inject::handleQueued();
  EXPECT_EQ(links_.clicks, std::vector<std::string>{}) << "followed on the press";
  inject::keyUp(keycode::kSpace, " ", " ", 0);
  inject::handleQueued();
  EXPECT_EQ(links_.clicks, (std::vector<std::string>{"https://p/@16"}));
  inject::keyDown(keycode::kReturn, "\r");
  inject::keyDown(keycode::kReturn, "\r", "\r", 0, true);
  inject::handleQueued();
  EXPECT_EQ(links_.clicks, (std::vector<std::string>{"https://p/@16", "https://p/@16"}));
  EXPECT_EQ(pressed, 0);
  // Held while the focus moves away: nothing on the release.
  inject::keyDown(keycode::kSpace, " ");
  inject::handleQueued();
  ASSERT_TRUE(window_->makeFirstResponder(above_));
  inject::keyUp(keycode::kSpace, " ", " ", 0);
  inject::handleQueued();
  EXPECT_EQ(links_.clicks.size(), 2u);
}

// A press on a link focuses that link, ringed; a press on the text beside
// it, which refuses every selection, leaves the focus where it was.  The
// first control, not the text, takes a focus that is nowhere.
TEST_F(LinkStopsTest, APressFocusesTheLinkPressedAndNothingElse) {
  ASSERT_TRUE(window_->makeFirstResponder(above_));
  // The text's first line is 5 points below its top (70 in the window).
  const Point privacy{5 + 18 * 6.5, 65}, beside{5 + 13 * 6.5, 65};
  inject::click(window_, beside);
  inject::handleQueued();
  EXPECT_EQ(focus(), "above");
  inject::click(window_, privacy);
  inject::handleQueued();
  EXPECT_EQ(focus(), "link 1");
  EXPECT_EQ(text_->focusRingRect().origin.x, 5 + 16 * 6.5);
  EXPECT_EQ(links_.clicks, (std::vector<std::string>{"https://p/@18"}));
  // Shift-Tab from there: the link before it.
  tab(true);
  EXPECT_EQ(focus(), "link 0");

  // With the text first in the loop, the field below takes it.
  above_->removeFromSuperview();
  ASSERT_TRUE(window_->makeFirstResponder(nullptr));
  window_->displayIfNeeded();
  EXPECT_EQ(focus(), "field");
}

}  // namespace
}  // namespace appkit
