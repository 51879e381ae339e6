/*
 * Shared behaviour of the mui controls (button, check, choice, edit, frame, image, line, list).
 * Each create calls the control's factory pointer, which starts out null and is asserted to be
 * set, then passes the result to adopt with the parent. Each describe adds "key value" lines to
 * MuElement::describe. Each performAction checks acceptsActions and the action name ("click",
 * "select", "settext"), changes the state and notifies observers with kEventClicked or
 * kEventChanged. Radio checks share a Group that observes its members and deletes itself once
 * empty. A list keeps one string per column for each row.
 */
#include "qocore/uilibs/mui/MuControls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/NumberParse.h"
#include "qocore/base/plat/Strings.h"
#include "qocore/uilibs/mui/Adopt.h"
#include "qocore/uilibs/mui/Mui.h"

namespace mui {

// Null until assigned. Calling a control's create before its pointer is set trips that create's
// PLAT_ASSERT.
MuButton* (*muButtonFactory)(MuContainer*, const char*, const char*, uint32_t, uint32_t, uint32_t) = nullptr;
MuCheck* (*muCheckFactory)(MuContainer*, const char*, const char*, uint32_t, MuCheck*, const char*) = nullptr;
MuChoice* (*muChoiceFactory)(MuContainer*, const char*, const char*, uint32_t) = nullptr;
MuEdit* (*muEditFactory)(MuContainer*, const char*, const char*, uint32_t, uint32_t) = nullptr;
MuFrame* (*muFrameFactory)(MuContainer*, const char*, const char*, uint32_t) = nullptr;
MuImage* (*muImageFactory)(MuContainer*, const char*, const char*, Size) = nullptr;
MuLine* (*muLineFactory)(MuContainer*, const char*, bool, uint32_t, int32_t) = nullptr;
MuList* (*muListFactory)(MuContainer*, const char*, uint32_t, MuList::Callback*) = nullptr;

namespace {

// "w,h".
plat::DString sizeText(Size size) { return plat::DString("%d%s%d", size.width, ",", size.height); }

// Guards the describe tables: a type of 3 with a three-entry table gives "Unknown" instead of
// reading past the end.
const char* word(const char* const* words, size_t count, uint32_t value) {
  return value < count ? words[value] : "Unknown";
}

}  // namespace

// ---- MuButton ----

MuButton* MuButton::create(MuContainer* parent, const char* id, const char* label, uint32_t type, uint32_t flags,
                           uint32_t option) {
  PLAT_ASSERT(muButtonFactory);
  return adopt(parent, muButtonFactory(parent, id, label, type, flags, option));
}

MuButton::MuButton(MuContainer* parent, const char* id, const char* label, uint32_t type, uint32_t flags,
                   uint32_t option)
    : MuElement(parent, id, label), type_(type), buttonFlags_(flags), option_(option) {}

plat::DString MuButton::describe() {
  static const char* const kTypes[] = {"Normal", "Custom", "Hyperlink"};
  plat::DString text = MuElement::describe();
  text.appendf("element Button\ntype %s\n", word(kTypes, std::size(kTypes), type_));
  // The image line appears only once an image name has been set.
  if (image_) text.appendf("image %s\n", image_.get());
  return text;
}

bool MuButton::performAction(const char* action, const char*) {
  // Only "click" is handled, and its argument is ignored.
  if (!acceptsActions() || std::strcmp(action, "click") != 0) return false;
  click();
  return true;
}

void MuButton::click() { notifyObservers(this, kEventClicked); }

void MuButton::checkLayout(MuLayoutCheckObserver* observer) {
  MuElement::checkLayout(observer);
  // Hyperlink buttons skip the natural-width check that other buttons get.
  if (type_ != kHyperlink) checkNaturalWidth(observer);
}

void MuButton::setText(const char* text) {
  if (plat::strCompare(text, label()) != 0) setLabel(text);
}

void MuButton::setImage(const char* name, Size, int32_t state) {
  // Only the image for state 0 is kept, and the size is ignored. An equal name leaves image_
  // untouched.
  if (state == 0 && plat::strCompare(name, image_.get()) != 0) image_ = name;
}

void MuButton::setImageInsets(Size first, Size second) {
  insets_[0] = first;
  insets_[1] = second;
  const Size size = getSize();
  // Invalidates the whole element so it redraws with the new insets.
  invalidateRect(Rect(0, 0, size.width, size.height));
}

// ---- MuCheck ----

MuCheck* MuCheck::create(MuContainer* parent, const char* id, const char* label, uint32_t type, MuCheck* member,
                         const char* imageBase) {
  PLAT_ASSERT(muCheckFactory);
  return adopt(parent, muCheckFactory(parent, id, label, type, member, imageBase));
}

MuCheck::MuCheck(MuContainer* parent, const char* id, const char* label, uint32_t type, MuCheck* member,
                 const char* imageBase)
    : MuElement(parent, id, label), type_(type), imageBase_(imageBase) {
  // Only radio checks join a group. Without a member, a new Group is created. With a member whose
  // group_ is null (for example a normal check), group is null and this check joins no group.
  if (type_ != kRadio) return;
  Group* group = member ? member->group_ : new Group;
  if (group) group->addMember(this, true);
}

MuCheck::~MuCheck() {
  // Leaving the group may delete it, when this was its last member.
  if (group_) group_->addMember(this, false);
}

plat::DString MuCheck::describe() {
  static const char* const kTypes[] = {"Normal", "Radio"};
  plat::DString text = MuElement::describe();
  text.appendf("element Check\ntype %s\nvalue %d\nindeterminate %d\n", word(kTypes, std::size(kTypes), type_),
               getValue() ? 1 : 0, isIndeterminate() ? 1 : 0);
  return text;
}

bool MuCheck::performAction(const char* action, const char* argument) {
  // "click" needs the check to be shown and an argument. atoi gives "1" → true and "0" → false,
  // and text that is not a number also gives false.
  if (!acceptsActions() || std::strcmp(action, "click") != 0 || !isShown() || !argument) return false;
  // The value is set before observers run, so they see the new state.
  setValue(std::atoi(argument) != 0);
  click();
  return true;
}

void MuCheck::click() { notifyObservers(this, kEventChanged); }

// The member that changed ends up set and every other member cleared, giving one selected radio
// per group.
void MuCheck::Group::onChanged(MuElement* element) {
  // A copy: setting a value may run observers that change the group.
  const std::vector<MuCheck*> members = members_;
  for (MuCheck* member : members) member->setValue(member == element);
}

void MuCheck::Group::addMember(MuCheck* check, bool add) {
  if (add) {
    // A check can belong to only one group at a time.
    PLAT_ASSERT(!check->group_);
    check->group_ = this;
    check->addObserver(this, true);
    members_.push_back(check);
    return;
  }
  // Removing a check that is not in this group does nothing.
  if (check->group_ != this) return;
  check->addObserverNoexcept(this);
  check->group_ = nullptr;
  members_.erase(std::remove(members_.begin(), members_.end(), check), members_.end());
  // The group frees itself with its last member, so this must be the last use of this.
  if (members_.empty()) delete this;
}

// ---- MuChoice ----

MuChoice* MuChoice::create(MuContainer* parent, const char* id, const char* label, uint32_t flags) {
  PLAT_ASSERT(muChoiceFactory);
  return adopt(parent, muChoiceFactory(parent, id, label, flags));
}

MuChoice::MuChoice(MuContainer* parent, const char* id, const char* label, uint32_t flags)
    : MuElement(parent, id, label), choiceFlags_(flags) {}

plat::DString MuChoice::describe() {
  plat::DString text = MuElement::describe();
  const char* value = getText();
  text.appendf("element Choice\nvalue %d\nvaluestr %s\n", getSelected(), value ? value : "");
  return text;
}

// "click" needs the choice to be shown. "select" and "settext" need an argument, and any other
// action is refused.
bool MuChoice::performAction(const char* action, const char* argument) {
  if (!acceptsActions()) return false;
  if (std::strcmp(action, "click") == 0) {
    if (!isShown()) return false;
    click();
    return true;
  }
  if (!argument) return false;
  if (std::strcmp(action, "select") == 0) {
    setSelected(std::atoi(argument));
  } else if (std::strcmp(action, "settext") == 0) {
    setText(argument);
  } else {
    return false;
  }
  notifyObservers(this, kEventChanged);
  return true;
}

void MuChoice::click() { notifyObservers(this, kEventClicked); }

void MuChoice::checkLayout(MuLayoutCheckObserver* observer) {
  MuElement::checkLayout(observer);
  // The natural width is checked only when the label is null or empty.
  if (!label() || !*label()) checkNaturalWidth(observer);
}

// ---- MuEdit ----

MuEdit::Filter::~Filter() = default;

// Judges text while it is typed. Empty text passes, and a lone "-" passes only when the range
// allows negatives. Otherwise the whole text must parse and fall in range. "-0" and leading zeros
// such as "007" (digits "007", digits[1] not NUL) fail, while "0" passes. With a range of 1 to 10,
// "12" parses but fails the range test.
bool MuEdit::NumericFilter::accept(const char* text) {
  if (!text || !*text) return true;
  if (std::strcmp(text, "-") == 0) return minimum_ < 0;
  const char* cursor = text;
  int32_t value = 0;
  // The text fails if parseInt fails or leaves the cursor short of the terminator.
  if (!plat::parseInt(value, cursor) || *cursor) return false;
  if (std::strcmp(text, "-0") == 0) return false;
  const char* digits = text + ((*text == '-' || *text == '+') ? 1 : 0);
  if (digits[0] == '0' && digits[1] != '\0') return false;
  return value >= minimum_ && value <= maximum_;
}

MuEdit* MuEdit::create(MuContainer* parent, const char* id, const char* label, uint32_t type, uint32_t option) {
  PLAT_ASSERT(muEditFactory);
  return adopt(parent, muEditFactory(parent, id, label, type, option));
}

MuEdit::MuEdit(MuContainer* parent, const char* id, const char* label, uint32_t type, uint32_t option)
    : MuElement(parent, id, label), type_(type), option_(option) {}

plat::DString MuEdit::describe() {
  static const char* const kTypes[] = {"Text", "Password", "Multiline"};
  plat::DString text = MuElement::describe();
  // A password edit's text never appears in describe.
  const char* value = type_ == kPassword ? "<hidden>" : getText();
  text.appendf("element Edit\ntype %s\nvalue %s\n", word(kTypes, std::size(kTypes), type_), value ? value : "");
  return text;
}

bool MuEdit::performAction(const char* action, const char* argument) {
  if (!acceptsActions() || std::strcmp(action, "settext") != 0 || !argument) return false;
  setText(argument);
  notifyObservers(this, kEventChanged);
  return true;
}

void MuEdit::setNumeric() {
  // One static filter covering the whole int32 range serves every numeric edit, so the pointer
  // handed to setFilter stays valid for the program's life.
  static NumericFilter filter(INT32_MIN, INT32_MAX);
  setFilter(&filter);
}

// ---- MuFrame ----

MuFrame* MuFrame::create(MuContainer* parent, const char* id, const char* title, uint32_t type) {
  PLAT_ASSERT(muFrameFactory);
  return adopt(parent, muFrameFactory(parent, id, title, type));
}

MuFrame::MuFrame(MuContainer* parent, const char* id, const char* title, uint32_t type)
    : MuContainerSingle(parent, id), type_(type) {
  setLabel(title);
  // Both margins start at the toolkit's frame-margin metric.
  const int32_t margin = Mui::instance()->metric(Mui::kFrameMargin);
  margins_ = Size{margin, margin};
}

plat::DString MuFrame::describe() {
  static const char* const kTypes[] = {"Plain", "Titled", "Header", "Footer", "Bordered"};
  plat::DString text = MuElement::describe();
  text.appendf("element Frame\ntype %s\nmargin %s\n", word(kTypes, std::size(kTypes), type_),
               sizeText(margins_).c_str());
  return text;
}

// The margins come off the height before the child is asked, and they are added to its answer.
// With 8×8 margins and a height of 100, the child is asked at 84 and returns w, and the frame
// returns w + 16. A negative height is passed on unchanged. A missing or invisible child counts as
// 0.
int32_t MuFrame::widthForHeight(int32_t height) {
  MuElement* c = child();
  const int32_t inner = c && c->isVisible() ? c->widthForHeight(height < 0 ? height : height - 2 * margins_.height) : 0;
  return inner + 2 * margins_.width;
}

int32_t MuFrame::heightForWidth(int32_t width) {
  MuElement* c = child();
  const int32_t inner = c && c->isVisible() ? c->heightForWidth(width < 0 ? width : width - 2 * margins_.width) : 0;
  return inner + 2 * margins_.height;
}

void MuFrame::relayout() {
  MuElement* c = child();
  if (!c) return;
  const Size size = getSize();
  c->setPosition(Point{margins_.width, margins_.height});
  // Clamped at zero: a frame 10 wide with 8-pixel margins gives its child 0, not -6.
  c->setSize(Size{std::max(0, size.width - 2 * margins_.width), std::max(0, size.height - 2 * margins_.height)});
}

// Only stores the margins. Layout is not redone here.
void MuFrame::setMargins(Size margins) { margins_ = margins; }

// ---- MuImage ----

MuImage* MuImage::create(MuContainer* parent, const char* id, const char* name, Size size) {
  PLAT_ASSERT(muImageFactory);
  return adopt(parent, muImageFactory(parent, id, name, size));
}

MuImage::MuImage(MuContainer* parent, const char* id, const char* name, Size)
    : MuElement(parent, id, nullptr), image_(name) {}

plat::DString MuImage::describe() {
  plat::DString text = MuElement::describe();
  text.appendf("element Image\nvalue %s\nimSize %s\n", image_ ? image_.get() : "<unknown>",
               sizeText(getSize()).c_str());
  return text;
}

void MuImage::setImage(const char* name, Size) {
  if (plat::strCompare(name, image_.get()) != 0) image_ = name;
}

// ---- MuLine ----

MuLine* MuLine::create(MuContainer* parent, const char* id, bool horizontal, uint32_t etched, int32_t thickness) {
  PLAT_ASSERT(muLineFactory);
  return adopt(parent, muLineFactory(parent, id, horizontal, etched, thickness));
}

MuLine::MuLine(MuContainer* parent, const char* id, bool horizontal, uint32_t etched, int32_t thickness)
    : MuElement(parent, id, nullptr), etched_(etched), horizontal_(horizontal), thickness_(etched ? 2 : thickness) {}

plat::DString MuLine::describe() {
  plat::DString text = MuElement::describe();
  text.appendf("element Line\ntype %s type %s\n", horizontal_ ? "horizontal" : "vertical",
               etched_ ? "etched" : "color");
  return text;
}

void MuLine::setThickness(int32_t thickness) {
  thickness_ = etched_ ? 2 : thickness;
  // The style is refreshed so the new thickness takes effect.
  refreshStyle();
}

// ---- MuList ----

MuList::Callback::~Callback() = default;

MuList* MuList::create(MuContainer* parent, const char* id, uint32_t flags, Callback* callback) {
  PLAT_ASSERT(muListFactory);
  return adopt(parent, muListFactory(parent, id, flags, callback));
}

MuList::MuList(MuContainer* parent, const char* id, uint32_t flags, Callback* callback)
    : MuElement(parent, id, nullptr), listFlags_(flags), callback_(callback) {}

plat::DString MuList::describe() {
  plat::DString text = MuElement::describe();
  text.appendf("element List\nvalue %d\n", getSelected());
  return text;
}

// One line per row, the cells quoted and split by "|", for example 0:"a"|"b".
plat::DString MuList::listItems() {
  plat::DString text;
  for (size_t r = 0; r < rows_.size(); ++r) {
    text.appendf("%d:", static_cast<int>(r));
    for (size_t c = 0; c < rows_[r].size(); ++c) text.appendf("%s\"%s\"", c ? "|" : "", rows_[r][c].c_str());
    text.append("\n");
  }
  return text;
}

bool MuList::performAction(const char* action, const char* argument) {
  if (!acceptsActions() || std::strcmp(action, "select") != 0 || !argument) return false;
  // The selection changes before observers are told with kEventChanged.
  setSelected(std::atoi(argument));
  notifyObservers(this, kEventChanged);
  return true;
}

void MuList::click() { notifyObservers(this, kEventClicked); }

void MuList::addColumn(int32_t key, uint32_t type, const char* header, int32_t width) {
  columns_.push_back(Column{key, type, plat::CharArray(header), width});
  // Every existing row gains an empty cell, so every row always has as many cells as there are
  // columns.
  for (auto& row : rows_) row.emplace_back("");
}

void MuList::insertRow(int32_t index) {
  std::vector<plat::CharArray> row;
  row.reserve(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) row.emplace_back("");
  // A negative or past-the-end index appends: with 3 rows, index 5 inserts at 3.
  const bool append = index < 0 || static_cast<size_t>(index) >= rows_.size();
  rows_.insert(append ? rows_.end() : rows_.begin() + index, std::move(row));
}

void MuList::removeRow(int32_t index) {
  // An index out of range is ignored.
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  rows_.erase(rows_.begin() + index);
}

void MuList::removeAllRows() { rows_.clear(); }

// Takes a row index and a column key, not a column index. An unknown key or bad row is ignored,
// null text is stored as empty, and an equal text is not reassigned.
void MuList::setCell(int32_t row, int32_t columnKey, const char* text) {
  const int32_t column = findColumn(columnKey);
  if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0) return;
  plat::CharArray& cell = rows_[row][column];
  if (std::strcmp(cell.c_str(), text ? text : "") != 0) cell = text ? text : "";
}

void MuList::setRow(int32_t row, const std::vector<const char*>& texts) {
  // Texts pair with columns by position. Extra texts are ignored, and columns beyond the texts
  // keep their cells.
  for (size_t c = 0; c < columns_.size() && c < texts.size(); ++c) setCell(row, columns_[c].key, texts[c]);
}

int32_t MuList::findColumn(int32_t key) const {
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].key == key) return static_cast<int32_t>(c);
  }
  return -1;
}

// Takes a column index, unlike setCell. Null means out of range, and an existing empty cell gives
// "".
const char* MuList::cell(int32_t row, int32_t column) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0 ||
      static_cast<size_t>(column) >= columns_.size())
    return nullptr;
  return rows_[row][column].c_str();
}

}  // namespace mui
