/*
 * Supplies an image cell, a table column with a stored width, and a table view whose rows can
 * differ in height. Row heights come per row from a delegate that adopts
 * TableViewRowHeightDelegate, or else from rowHeight(); rects, hit tests and drawing all add them
 * up from row 0, so each costs time linear in the row index. Drawing fills the dirty rect, then
 * lays the sized columns left to right in each row that meets it, and each column's one data cell
 * draws every row in turn.
 */
#include "platform/appkit/TableColumns.h"

#include <algorithm>

#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Graphics.h"

namespace appkit {

namespace {

// The platform's default and smallest column widths.
constexpr double kDefaultColumnWidth = 100;
constexpr double kMinColumnWidth = 10;

}  // namespace

void ImageCell::setImage(Image* image) { image_ = image; }

void ImageCell::drawInteriorWithFrame(Rect frame, View*) {
  auto* image = dynamic_cast<Image*>(objectValue());
  // An image given as the object value takes precedence over the one set on the cell.
  if (!image) image = image_;
  if (!image) return;
  Size size = image->size();
  if (size.width <= 0 || size.height <= 0) return;
  if (scaling_ != kImageScaleNone) {
    // Any mode but none scales proportionally to fit, enlarging too: a 200×200 image in a 100×50
    // frame scales by 0.25 to 50×50, centred 25 points in.
    const double scale = std::min(frame.size.width / size.width, frame.size.height / size.height);
    size = {size.width * scale, size.height * scale};
  }
  const Rect dst = makeRect(frame.minX() + (frame.size.width - size.width) / 2,
                            frame.minY() + (frame.size.height - size.height) / 2, size.width, size.height);
  image->drawInRect(dst, Rect{}, kCompositeSourceOver, 1, true, nullptr);
}

ImageCell::~ImageCell() = default;

SizedTableColumn::SizedTableColumn(const char* identifier) : TableColumn(identifier), width_(kDefaultColumnWidth) {}

SizedTableColumn::~SizedTableColumn() = default;

// Widths below kMinColumnWidth, negative ones included, become kMinColumnWidth.
void SizedTableColumn::setWidth(double width) noexcept { width_ = std::max(width, kMinColumnWidth); }

void SizedTableColumn::setDataCell(Cell* cell) { dataCell_ = cell; }

double RowTableView::heightOfRow(long row) {
  if (auto* rows = dynamic_cast<TableViewRowHeightDelegate*>(delegate())) return rows->heightOfRow(this, row);
  return rowHeight();
}

Rect RowTableView::rectOfRow(long row) {
  if (row < 0 || row >= numberOfRows()) return {};
  double y = 0;
  for (long r = 0; r < row; ++r) y += heightOfRow(r);
  return {{0, y}, {bounds().size.width, heightOfRow(row)}};
}

long RowTableView::rowAtPoint(Point point) {
  if (point.y < 0) return -1;
  const long n = numberOfRows();
  double top = 0;
  for (long row = 0; row < n; ++row) {
    top += heightOfRow(row);
    // Row tops are inclusive and bottoms exclusive, so a point on a boundary belongs to the lower
    // row; past the last row gives -1.
    if (point.y < top) return row;
  }
  return -1;
}

void RowTableView::drawRect(Rect dirty) {
  if (!GraphicsContext::current()) return;
  objc::AutoreleasePool pool;
  Color::textBackgroundColor()->setFill();
  rectFill(dirty);
  const long n = numberOfRows();
  double top = 0;
  for (long row = 0; row < n && top < dirty.maxY(); ++row) {
    const Rect rowRect = makeRect(0, top, bounds().size.width, heightOfRow(row));
    top = rowRect.maxY();
    // Rows 20 high under a dirty band from 30 to 70 draw rows 1 to 3; the loop stops once a row's
    // top reaches 70.
    if (top > dirty.minY()) drawRow(row, rowRect, dirty);
  }
}

void RowTableView::drawRow(long row, Rect rowRect, Rect dirty) {
  if (selectedRowIndexes()->containsIndex(static_cast<size_t>(row))) {
    Color::alternateSelectedControlColor()->setFill();
    rectFill(rowRect);
  }
  double left = 0;
  for (TableColumn* c : tableColumns()) {
    auto* column = dynamic_cast<SizedTableColumn*>(c);
    // Other columns take no width and draw nothing.
    if (!column) continue;
    const Rect frame = makeRect(left, rowRect.minY(), column->width(), rowRect.size.height);
    left = frame.maxX();
    Cell* cell = column->dataCell();
    if (!cell || frame.maxX() <= dirty.minX() || frame.minX() >= dirty.maxX()) continue;
    // One cell serves every row, so its value is set again before each draw.
    cell->setObjectValue(dataSource() ? dataSource()->objectValue(this, column, row) : nullptr);
    if (delegate()) delegate()->willDisplayCell(this, cell, column, row);
    // The saver restores the clip at the end of each pass, so each cell is confined to its own
    // column.
    GraphicsStateSaver saved;
    GraphicsContext::current()->clipToRect(frame);
    cell->drawWithFrame(frame, this);
  }
}

void RowTableView::scrollRowToVisible(long row) {
  const Rect r = rectOfRow(row);
  if (r.size.height <= 0) return;
  scrolledRow_ = row;
  scrollRectToVisible(r);
}

}  // namespace appkit
