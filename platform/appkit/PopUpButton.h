#pragma once
// Stands in for the platform's pop-up button and combo box: a list of
// item titles with one selected item.  Selecting in code sends nothing;
// only the user's choice (chooseItem, as a pick from the open list) sends
// the action.

#include <vector>

#include "platform/appkit/TextField.h"
#include "platform/appkit/View.h"
#include "qocore/base/plat/CharArray.h"

namespace appkit {

// The titles and the selection both controls keep.
class ItemList {
 public:
  long numberOfItems() const noexcept { return static_cast<long>(items_.size()); }
  // Null out of range.
  const char* itemTitleAtIndex(long index) const noexcept;
  void addItem(const char* title);
  // Before the item at the index (past the end: at the end); the
  // selection follows its item.
  void insertItem(const char* title, long index);
  // Out of range is ignored; the selection follows its item.
  void removeItemAtIndex(long index);
  void removeAllItems() noexcept;
  long indexOfSelectedItem() const noexcept { return selected_; }
  // Out of range (-1 too) clears the selection.
  void selectIndex(long index) noexcept;

 private:
  std::vector<plat::CharArray> items_;
  long selected_ = -1;
};

// A pop-up button's cell: its title is one line of the system font,
// between the button's padding on the left and its arrows on the right,
// as high as the font's line rounded up to whole points and centred in
// the bounds (its top rounded down to a whole point).
class PopUpButtonCell : public Cell {
 public:
  PopUpButtonCell();
  Font* font() const override { return font_; }
  Rect titleRectForBounds(Rect bounds) const override;

 protected:
  ~PopUpButtonCell() override;

 private:
  objc::Ref<Font> font_;
};

// A combo box's cell is a text field's, as on the platform.
class ComboBoxCell : public TextFieldCell {
 protected:
  ~ComboBoxCell() override = default;
};

// A button that opens a menu of items and shows the selected one.
class PopUpButton : public Button, public ItemList {
 public:
  explicit PopUpButton(Rect frame = {}) : Button(frame, new PopUpButtonCell) {}

  // menu addItemWithTitle:action:keyEquivalent:; the first item added is
  // selected.
  void addItemWithTitle(const char* title);
  // menu insertItemWithTitle:action:keyEquivalent:atIndex:; selects as
  // adding does.
  void insertItemWithTitle(const char* title, long index);
  // The title follows the selection ("" without one).
  void selectItemAtIndex(long index);
  void removeItemAtIndex(long index);
  void removeAllItems();
  // The user picks an item from the open menu: selected, action sent.
  // Nothing when disabled or out of range.
  void chooseItem(long index);
  // With the keyboard focus and a display, Space, the arrows, F4 and Return
  // (while the window has no default button to take it) open the list as
  // a press does; the value changes only on the choice made there.
  // Headless, the up and down arrows choose the previous and the next
  // item.
  void keyDown(Event* e) override;
  // With a window server (a display), a press opens the list in a window
  // of its own below the button (above it, or moved, where the screen the
  // window is on has no room for all its rows there), tracked in a modal
  // loop: the pointer highlights the row under it, a click on a row
  // chooses it, a click outside, Escape or another window that comes to
  // the front closes the list unchanged, the arrows move the highlight and
  // Return chooses it.  The press that opened the list may
  // go on as a drag: the highlight follows the held pointer, and the
  // release over a row chooses it.  Headless, a press is a button's.
  void mouseDown(Event* e) override;
  // The list window while it is open (tests), else null.
  Window* openList() const noexcept { return list_; }
  // The bezel, the selected item's title and the chevrons.
  void drawRect(Rect dirty) override;
  Rect focusRingRect() const override;
  double focusRingRadius() const override;
  // The open list: its size (points), and its drawing into a rectangle
  // of that size in the current context (flipped or not): one row per
  // item (kMenuItemHeight) with a tick at the selected one, the
  // highlighted one (-1: none) in the accent colour.
  Size listSize() const;
  void drawList(Rect rect, long highlighted) const;

 protected:
  ~PopUpButton() override = default;
  // The widest title with the arrow's room.
  Size fittingSize() const override;

 private:
  // Whether a list can open now, and opening it: its loop runs until a
  // row is chosen or the list is closed.
  bool canOpenList() const;
  void popUpList();
  Window* list_ = nullptr;
};

// An editable (or not) text field with a list of values to pick from.
class ComboBox : public Control, public ItemList {
 public:
  explicit ComboBox(Rect frame = {}) : Control(frame, new ComboBoxCell) {}

  bool isEditable() const noexcept { return editable_; }
  void setEditable(bool editable) noexcept { editable_ = editable; }
  bool isSelectable() const noexcept { return selectable_; }
  void setSelectable(bool selectable) noexcept { selectable_ = selectable; }
  bool completes() const noexcept { return completes_; }
  void setCompletes(bool completes) noexcept { completes_ = completes; }

  void addItemWithObjectValue(const char* value) { addItem(value); }
  void insertItemWithObjectValue(const char* value, long index) { insertItem(value, index); }
  const char* itemObjectValueAtIndex(long index) const noexcept { return itemTitleAtIndex(index); }
  // The text becomes the item's; out of range clears the selection and
  // leaves the text.
  void selectItemAtIndex(long index);
  // Typing replaces the text and clears the selection.
  void setStringValue(const char* value) override;
  // The user picks an item from the open list: selected, action sent.
  void chooseItem(long index);
  // The user types a text (editable boxes only): set, action sent.
  void typeText(const char* text);

 protected:
  ~ComboBox() override = default;
  Size fittingSize() const override;

 private:
  bool editable_ = true;
  bool selectable_ = true;
  bool completes_ = false;
};

}  // namespace appkit
