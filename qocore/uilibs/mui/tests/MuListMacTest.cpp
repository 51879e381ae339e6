/*
 * Tests MuListMac, the list peer on the appkit test platform, by creating lists in a test dialog
 * and reading back the scroll view, the table view, the columns and the bridge that feeds the
 * cells. Some tests draw the table into a pixel buffer through Drawing and compare pixels and
 * recorded text colours. Others inject mouse clicks into the window and check the selection and
 * the events logged by the list's observer. SetUp installs MuListMac as the list factory and a
 * clock the tests advance; TearDown restores the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/TextSystem.h"
#include "platform/objc/String.h"
#include "qocore/base/plat/Resource.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/Time.h"
#include "qocore/base/qoutil/tests/PngWriter.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/uilibs/mui/NamedImageHolder.h"
#include "qocore/uilibs/mui/mac/MuDialogMac.h"
#include "qocore/uilibs/mui/mac/MuListMac.h"
#include "qocore/uilibs/mui/tests/MacPeerTestSupport.h"
#include "qocore/uilibs/ui/mac/SysColorsMac.h"
#include "testing/FileFixtures.h"

namespace mui {
namespace {

// Clicks are single or double by the time between them: a clock the
// tests move on.
plat::TimeValue listNow = 7'000'000'000;
// Ignores both arguments and returns listNow, so time moves only when clickAt advances it.
plat::TimeValue listClock(plat::TimeValue, bool*) { return listNow; }

// Packs a colour as one pixel value with full alpha, red in the lowest byte and blue in the third,
// the form in which the tests compare Drawing pixels: "#102030" becomes 0xff302010.
uint32_t listPixelOf(appkit::Color* colour) {
  const plat::Rgb rgb = ui::rgbFromColour(colour);
  return 0xff000000u | uint32_t(rgb.blue) << 16 | uint32_t(rgb.green) << 8 | uint32_t(rgb.red);
}

// A view drawn into pixels as the window draws it, top row first, and the
// text it drew.
class Drawing {
 public:
  // The buffer is as large as the view's bounds and starts zeroed; stride counts pixels, hence the
  // factor of 4 for bytes.
  explicit Drawing(appkit::View* view)
      : buffer_(rfb::PixelFormat::rgbaBytes(), rfb::Rect(0, 0, static_cast<int>(view->bounds().size.width),
                                                         static_cast<int>(view->bounds().size.height))) {
    int32_t stride = 0;
    uint8_t* p = buffer_.getPixelsRW(buffer_.getRect(), &stride);
    std::fill(p, p + static_cast<size_t>(stride) * 4 * buffer_.height(), 0);
    // Clearing the text record first leaves textDrawings holding only what this view draws.
    appkit::clearTextDrawings();
    auto* context = new appkit::GraphicsContext(buffer_, 1, true);
    view->displayRectIgnoringOpacity(view->bounds(), context);
    context->release();
  }
  // Reads the pixel at a view coordinate, top row first.
  uint32_t at(int x, int y) const { return buffer_.getPixel(rfb::Point{x, y}); }
  // The colour a text was drawn in (null: the default text colour).
  static appkit::Color* colourOf(const char* text) {
    // Returns the colour of the first recorded drawing of that text, and adds a test failure when
    // the text was not drawn.
    for (const appkit::TextDrawing& d : appkit::textDrawings())
      if (std::strcmp(d.text.get(), text) == 0) return static_cast<appkit::Color*>(d.colour);
    ADD_FAILURE() << "not drawn: " << text;
    return nullptr;
  }

 private:
  rfb::ManagedPixelBuffer buffer_;
};

// Keeps every event code in the order the list sent it.
struct Events : MuObserver {
  void notify(MuElement*, MuEvent event) override { seen.push_back(event); }
  std::vector<int> seen;
};

// Lets only odd rows be selected and styles row 1 alone with a background; returning false leaves
// the other rows unstyled.
struct OddRowsOnly : MuList::Callback {
  bool canSelect(MuList*, int32_t row) override { return row % 2 == 1; }
  bool rowStyle(MuList*, int32_t row, int32_t, MuFont& style) override {
    if (row != 1) return false;
    style.background = plat::CharArray("#102030");
    return true;
  }
};

class MuListMacTest : public mui_test::MacPeerTest {
 protected:
  // The factory must be set before any MuList::create, so that the fixture's casts to MuListMac
  // hold; the previous clock is kept for TearDown.
  void SetUp() override {
    MacPeerTest::SetUp();
    muListFactory = MuListMac::create;
    previousClock_ = plat::setMonotonicClock(listClock);
  }
  // Restores the clock before the base teardown, the reverse of the order in SetUp.
  void TearDown() override {
    plat::setMonotonicClock(previousClock_);
    MacPeerTest::TearDown();
  }
  // Every list made here reports to events_, and the cast relies on the factory set in SetUp.
  MuListMac* list(uint32_t flags, MuList::Callback* callback = nullptr) {
    auto* l = static_cast<MuListMac*>(MuList::create(dialog_.get(), "l", flags, callback));
    l->addObserver(&events_);
    return l;
  }
  // Appends each row with -1 and fills the column whose id is 7, so every text column the tests
  // add uses id 7.
  static void fill(MuList* l, int rows) {
    for (int r = 0; r < rows; ++r) {
      l->insertRow(-1);
      l->setCell(r, 7, ("row " + std::to_string(r)).c_str());
    }
  }
  // A user click on a row of a shown list.
  void click(MuListMac* l, long row, int count = 1) {
    // Clicks 5 points in from the left, halfway down the row's rect in table coordinates.
    const appkit::Rect r = l->tableView()->rectOfRow(row);
    clickAt(l, {5, r.origin.y + r.size.height / 2}, count);
  }
  // `count` clicks in quick succession at a point of the table, well after
  // any earlier click.
  void clickAt(MuListMac* l, appkit::Point inTable, int count = 1) {
    appkit::RowTableView* t = l->tableView();
    // Moving the clock past the double-click interval keeps the first click from pairing with an
    // earlier call's clicks. Clicks within one call share the same time, so a count of 2 makes a
    // double click.
    listNow += (appkit::kDoubleClickIntervalMs + 1) * plat::kTicksPerMs;
    // Click injection takes window coordinates, so the table point is converted first;
    // handleQueued then delivers the queued clicks.
    appkit::Point base = t->convertPointToView(inTable, nullptr);
    for (int i = 0; i < count; ++i) appkit::inject::click(t->window(), base);
    appkit::inject::handleQueued();
  }

  Events events_;
  plat::MonotonicClockFn previousClock_ = nullptr;
};

// The table has a header view only with kHeader. The column identifier is the column's index "0",
// not the id 7 given to addColumn, and the bridge's objectValue reads a row's text from the list's
// row store.
TEST_F(MuListMacTest, TheTableSitsInABezelledScrollViewAndReadsTheRowStore) {
  MuListMac* l = list(0);
  l->addColumn(7, 0, "Name", -1);
  fill(l, 3);
  EXPECT_EQ(nativeViewOf(l), l->scrollView());
  EXPECT_EQ(l->scrollView()->documentView(), l->tableView());
  EXPECT_EQ(l->scrollView()->borderType(), appkit::kBezelBorder);
  EXPECT_TRUE(l->scrollView()->hasVerticalScroller());
  EXPECT_TRUE(l->scrollView()->autohidesScrollers());
  EXPECT_FALSE(l->tableView()->hasHeaderView());
  EXPECT_TRUE(list(MuList::kHeader)->tableView()->hasHeaderView());
  // The horizontal bridge: the one that answers each row's height.
  EXPECT_NE(dynamic_cast<ui::TableViewDelegateHorOC*>(l->bridge()), nullptr);
  EXPECT_EQ(l->tableView()->numberOfRows(), 3);
  auto* column = static_cast<appkit::SizedTableColumn*>(l->tableView()->tableColumns()[0]);
  EXPECT_STREQ(column->identifier(), "0");
  EXPECT_STREQ(column->headerTitle(), "Name");
  auto* value = dynamic_cast<objc::String*>(l->bridge()->objectValue(l->tableView(), column, 2));
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value->utf8(), "row 2");
  l->removeRow(0);
  EXPECT_EQ(l->tableView()->numberOfRows(), 2);
  l->removeAllRows();
  EXPECT_EQ(l->tableView()->numberOfRows(), 0);
}

// A list whose rows start lower than the image cells.
class LowRows : public MuListMac {
 public:
  // Starts the row height below listImageSize, so that an image column has to raise it.
  LowRows(MuContainer* parent) : MuListMac(parent, "low", 0, nullptr) { rowHeight_ = listImageSize - 6; }
};

// An image column raises the row height to listImageSize+4, but only for rows lower than that. The
// table's rectOfRow follows it, so row 1 starts one such row height down. Image columns and
// fixed-width columns both get resizing mask 0.
TEST_F(MuListMacTest, AnImageColumnMakesEveryRowImageSizePlusFourHigh) {
  // Rows as high as the image cells or higher keep their height.
  MuListMac* high = list(0);
  ASSERT_GE(high->rowHeight(), listImageSize);
  const double before = high->rowHeight();
  high->addColumn(1, MuList::kImageColumn, nullptr, -1);
  EXPECT_EQ(high->rowHeight(), before);

  auto* l = new LowRows(dialog_.get());
  dialog_->addChild(l);
  l->addColumn(1, MuList::kImageColumn, nullptr, -1);
  l->addColumn(7, 0, nullptr, 50);
  fill(l, 2);
  EXPECT_EQ(l->rowHeight(), listImageSize + 4);
  EXPECT_EQ(l->tableView()->heightOfRow(1), listImageSize + 4);
  EXPECT_EQ(l->tableView()->rectOfRow(1).origin.y, listImageSize + 4);
  auto* image = static_cast<appkit::SizedTableColumn*>(l->tableView()->tableColumns()[0]);
  EXPECT_EQ(image->width(), listImageSize);
  EXPECT_EQ(image->resizingMask(), 0u);
  EXPECT_NE(dynamic_cast<appkit::ImageCell*>(image->dataCell()), nullptr);
  // No image of that name: the cell shows nothing.
  l->setCell(0, 1, "no-such-image");
  EXPECT_EQ(l->bridge()->objectValue(l->tableView(), image, 0), nullptr);
  auto* text = static_cast<appkit::SizedTableColumn*>(l->tableView()->tableColumns()[1]);
  EXPECT_EQ(text->width(), 50);
  EXPECT_EQ(text->resizingMask(), 0u);
}

TEST_F(MuListMacTest, ImageCellsDrawTheirImageCentredAtItsOwnSize) {
  // Static, so the captureless lambda below can read it; ScopeExit restores the previous resource
  // directory on any return from the test body.
  static std::string folder;
  yarl_test::TempDir dir;
  folder = dir.path();
  const plat::resource_dir::DirFn previous = plat::resource_dir::set([] { return plat::CharArray(folder.c_str()); });
  plat::ScopeExit restore([&] { plat::resource_dir::set(previous); });
  qoutil_test::TestPng png;
  png.width = listImageSize;
  png.height = listImageSize;
  const std::vector<uint8_t> bytes = qoutil_test::encodePng(png);
  // The image is written as listdot.png in that directory, so setCell with "listdot" finds it by
  // name.
  dir.write("listdot.png", std::string(bytes.begin(), bytes.end()));

  auto* l = new LowRows(dialog_.get());
  dialog_->addChild(l);
  l->addColumn(1, MuList::kImageColumn, nullptr, -1);
  l->addColumn(7, 0, nullptr, 50);
  fill(l, 2);
  l->setCell(0, 1, "no-such-image");
  l->setCell(1, 1, "listdot");
  l->setSize({200, 200});
  Drawing d(l->tableView());
  const uint32_t plain = listPixelOf(appkit::Color::textBackgroundColor());
  // Row 1 starts at one row height, listImageSize+4, and the image sits 2 points lower, centred in
  // the 4 extra points, so the pixels just above and below it stay plain.
  const int top = listImageSize + 4 + 2;  // the second row's, and the margin above the image
  for (int y : {0, 7, listImageSize - 1})
    for (int x : {0, 9, listImageSize - 1}) {
      // Compares against the PNG's own samples, packed like listPixelOf: channel 0 in the low byte
      // and channel 2 in the third.
      const uint32_t want = 0xff000000u | png.sample(uint32_t(x), uint32_t(y), 2) << 16 |
                            png.sample(uint32_t(x), uint32_t(y), 1) << 8 | png.sample(uint32_t(x), uint32_t(y), 0);
      EXPECT_EQ(d.at(x, top + y), want) << x << "," << y;
    }
  EXPECT_EQ(d.at(8, top - 1), plain);
  EXPECT_EQ(d.at(8, top + listImageSize), plain);
  // A missing image draws nothing.
  EXPECT_EQ(d.at(8, 10), plain);
}

// The one-point bezel on each side and the scroller leave 300 of content width. The fixed 100
// leaves 200 free, which gives the first auto column 200/2 = 100, while the last auto column keeps
// its default width; at 400 the first gets 300/2 = 150.
TEST_F(MuListMacTest, AutoColumnsShareTheFreeWidthAndTheLastIsLeftToAppKit) {
  MuListMac* l = list(0);
  l->addColumn(1, 0, nullptr, 100);
  l->addColumn(2, 0, nullptr, -1);
  l->addColumn(3, 0, nullptr, -1);
  // A content width of 300 inside the one-point bezel and the scroller.
  l->setSize({302 + static_cast<int32_t>(appkit::kScrollerWidth), 100});
  ASSERT_EQ(l->scrollView()->contentView()->bounds().size.width, 300);
  const auto& columns = l->tableView()->tableColumns();
  EXPECT_EQ(static_cast<appkit::SizedTableColumn*>(columns[1])->width(), 100);
  EXPECT_EQ(static_cast<appkit::SizedTableColumn*>(columns[2])->width(), 100);  // the default, untouched
  l->setSize({402 + static_cast<int32_t>(appkit::kScrollerWidth), 100});
  EXPECT_EQ(static_cast<appkit::SizedTableColumn*>(columns[1])->width(), 150);
}

// Program selections go through canSelect: row 2 is refused and clears the selection to -1, as
// does the out-of-range row 9, and none of these raises an event. A user click on row 3 raises
// changed and then clicked, and a refused click leaves the selection as it was.
TEST_F(MuListMacTest, ProgramSelectionsAreNotReportedUserClicksAre) {
  OddRowsOnly odd;
  MuListMac* l = list(0, &odd);
  l->addColumn(7, 0, nullptr, -1);
  fill(l, 4);
  l->setSize({200, 200});
  dialog_->setVisible(true);

  l->setSelected(1);
  EXPECT_EQ(l->getSelected(), 1);
  EXPECT_EQ(l->tableView()->lastScrolledRow(), 1);
  l->setSelected(2);  // refused by the callback
  EXPECT_EQ(l->getSelected(), -1);
  l->setSelected(9);
  EXPECT_EQ(l->getSelected(), -1);
  EXPECT_TRUE(events_.seen.empty());

  click(l, 3);
  EXPECT_EQ(l->getSelected(), 3);
  EXPECT_EQ(events_.seen, (std::vector<int>{kEventChanged, kEventClicked}));
  events_.seen.clear();
  click(l, 0);  // refused: the selection stays
  EXPECT_EQ(l->getSelected(), 3);
}

// With kFixedSelection a click still raises clicked but cannot change the selection, while
// setSelected still can.
TEST_F(MuListMacTest, AFixedSelectionListIgnoresClicksButNotTheProgram) {
  MuListMac* l = list(MuList::kFixedSelection);
  l->addColumn(7, 0, nullptr, -1);
  fill(l, 3);
  l->setSize({200, 200});
  dialog_->setVisible(true);
  l->setSelected(0);
  click(l, 2);
  EXPECT_EQ(l->getSelected(), 0);
  // The click itself still reaches the program; no change does.
  EXPECT_EQ(events_.seen, (std::vector<int>{kEventClicked}));
  l->setSelected(2);
  EXPECT_EQ(l->getSelected(), 2);
}

TEST_F(MuListMacTest, StyledRowsGetTheirBackgroundAndSelectedTextColour) {
  OddRowsOnly odd;
  MuListMac* l = list(0, &odd);
  l->addColumn(7, 0, nullptr, -1);
  fill(l, 2);
  auto* column = l->tableView()->tableColumns()[0];
  auto* cell = static_cast<TextFieldCellOC*>(static_cast<appkit::SizedTableColumn*>(column)->dataCell());
  // willDisplayCell asks rowStyle about the row. Row 1's background turns on the cell's background
  // drawing, and row 0, unstyled, turns it off again on the same cell.
  l->bridge()->willDisplayCell(l->tableView(), cell, column, 1);
  EXPECT_TRUE(cell->drawsBackground());
  EXPECT_NE(cell->backgroundColor(), nullptr);
  l->bridge()->willDisplayCell(l->tableView(), cell, column, 0);
  EXPECT_FALSE(cell->drawsBackground());

  l->setSelected(1);
  // With row 1 selected, its value is an attributed string holding the row text.
  auto* styled = dynamic_cast<appkit::AttributedString*>(l->bridge()->objectValue(l->tableView(), column, 1));
  ASSERT_NE(styled, nullptr);
  EXPECT_STREQ(styled->string()->utf8(), "row 1");
}

TEST_F(MuListMacTest, TheTableDrawsStyledBackgroundsAndTheSelectedStyledTextInTheSelectedTextColour) {
  OddRowsOnly odd;  // styles row 1 with a background only
  MuListMac* l = list(0, &odd);
  l->addColumn(7, 0, nullptr, 80);
  fill(l, 3);
  l->setSize({200, 200});
  // All rows share this height here, so the middle of row 1 is at h + h/2 and the middle of row 0
  // at h/2.
  const int h = static_cast<int>(l->tableView()->heightOfRow(0));
  const uint32_t styled = 0xff302010;  // "#102030"
  const uint32_t plain = listPixelOf(appkit::Color::textBackgroundColor());
  {
    Drawing d(l->tableView());
    EXPECT_EQ(d.at(40, h + h / 2), styled);
    EXPECT_EQ(d.at(40, h / 2), plain);
    EXPECT_EQ(d.at(120, h + h / 2), plain);  // beyond the cell
    // Unstyled rows draw in the default colour, which is recorded as null; a styled row gets an
    // explicit colour equal to the text colour.
    EXPECT_EQ(Drawing::colourOf("row 0"), nullptr);
    appkit::Color* text = Drawing::colourOf("row 1");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(listPixelOf(text), listPixelOf(appkit::Color::textColor()));
  }
  l->setSelected(1);
  {
    Drawing d(l->tableView());
    // The cell's background over the selected row's.
    EXPECT_EQ(d.at(40, h + h / 2), styled);
    // Outside the 80-point column the selected row shows the selection colour, while the cell
    // keeps its styled background and draws its text in the selected-text colour.
    EXPECT_EQ(d.at(120, h + h / 2), listPixelOf(appkit::Color::alternateSelectedControlColor()));
    EXPECT_EQ(d.at(40, h / 2), plain);
    appkit::Color* text = Drawing::colourOf("row 1");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(listPixelOf(text), listPixelOf(appkit::Color::alternateSelectedControlTextColor()));
  }
}

// titleRectForBounds keeps the platform rect's x and size and centres one line vertically, half a
// point up: for bounds 40 high at y 20, y is 20 - 0.5 + (40 - line height) / 2. The drawn text
// then starts 2 points right of the platform x, at that y.
TEST_F(MuListMacTest, TextCellsCentreTheirTextAndDrawItTwoPointsIn) {
  struct Case {
    const char* what;
    double points;  // 0: a plain string in the system font
  };
  // clang-format off
  const Case cases[] = {
      {"plain string", 0},
      {"large styled text", 30},
  };
  // clang-format on
  const appkit::Rect bounds = appkit::makeRect(10, 20, 80, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own autorelease pool; the cell made with new is released explicitly at
    // the end.
    objc::AutoreleasePool pool;
    auto* cell = new TextFieldCellOC;
    appkit::Font* font = appkit::Font::systemFontOfSize(c.points);
    if (c.points == 0) {
      cell->setObjectValue(objc::String::withUtf8("Hi"));
    } else {
      appkit::Attributes a;
      a.set(appkit::kFontAttributeName, font);
      cell->setObjectValue(appkit::AttributedString::withUtf8("Hi", a));
    }
    const double textHeight = appkit::textMetrics().lineHeight(*font);
    const appkit::Rect platform = cell->appkit::TextFieldCell::titleRectForBounds(bounds);
    const appkit::Rect title = cell->titleRectForBounds(bounds);
    EXPECT_EQ(title.origin.x, platform.origin.x);
    EXPECT_EQ(title.size, platform.size);
    EXPECT_DOUBLE_EQ(title.origin.y, 20 - 0.5 + (40 - textHeight) * 0.5);

    rfb::ManagedPixelBuffer buffer(rfb::PixelFormat::rgbaBytes(), rfb::Rect(0, 0, 100, 70));
    auto* context = new appkit::GraphicsContext(buffer, 1, true);
    // The cell draws into the current context, so the context is made current around drawWithFrame
    // and cleared before it is released.
    appkit::GraphicsContext::setCurrent(context);
    appkit::clearTextDrawings();
    cell->drawWithFrame(bounds, nullptr);
    appkit::GraphicsContext::setCurrent(nullptr);
    context->release();
    ASSERT_EQ(appkit::textDrawings().size(), 1u);
    EXPECT_EQ(appkit::textDrawings()[0].rect.origin.x, platform.origin.x + 2);
    EXPECT_DOUBLE_EQ(appkit::textDrawings()[0].rect.origin.y, title.origin.y);
    cell->release();
  }
}

// The list's own row height, listImageSize+4, is larger than the table's rowHeight, and hit
// testing has to use the list's heights.
TEST_F(MuListMacTest, ClicksFindTheirRowByTheRowHeightsTheListGives) {
  auto* l = new LowRows(dialog_.get());
  dialog_->addChild(l);
  l->addObserver(&events_);
  l->addColumn(1, MuList::kImageColumn, nullptr, -1);
  l->addColumn(7, 0, nullptr, -1);
  fill(l, 3);
  l->setSize({200, 200});
  dialog_->setVisible(true);
  const double h = listImageSize + 4;
  ASSERT_GT(h, l->tableView()->rowHeight());
  EXPECT_EQ(l->tableView()->rectOfRow(1), appkit::makeRect(0, h, l->tableView()->bounds().size.width, h));

  // Just above the third row: rows of the table's own height would put
  // the point in the third.
  const appkit::Point second{30, 2 * h - 1};
  clickAt(l, second);
  EXPECT_EQ(l->getSelected(), 1);
  EXPECT_EQ(events_.seen, (std::vector<int>{kEventChanged, kEventClicked}));
  events_.seen.clear();
  // A double click on the already selected row raises one clicked and then item activated, with no
  // changed, because the selection stays at 1.
  clickAt(l, second, 2);
  EXPECT_EQ(l->getSelected(), 1);
  EXPECT_EQ(events_.seen, (std::vector<int>{kEventClicked, kEventItemActivated}));
}

// With kSizeToContent, setCell widens the text column to fit its text and the column gets resizing
// mask 0; the list's widthForHeight comes out larger than the column alone.
TEST_F(MuListMacTest, SizeToContentWidensTextColumnsToTheirTexts) {
  MuListMac* l = list(MuList::kSizeToContent);
  l->addColumn(7, 0, nullptr, -1);
  l->insertRow(-1);
  l->setCell(0, 7, "a");
  auto* column = static_cast<appkit::SizedTableColumn*>(l->tableView()->tableColumns()[0]);
  const double narrow = column->width();
  l->setCell(0, 7, "a much longer text than before");
  EXPECT_GT(column->width(), narrow);
  EXPECT_EQ(column->resizingMask(), 0u);
  EXPECT_GT(l->widthForHeight(20), static_cast<int32_t>(column->width()));
}

}  // namespace
}  // namespace mui
