#pragma once
// Stands in for the platform's text view: a view over its own text
// storage, layout manager and text container (the container as wide as
// the view, 5 points of line-fragment padding), selectable and editable
// in UTF-16 ranges that never split a surrogate pair.  Clicking a
// character with a link attribute asks the delegate; typing edits the
// selection.  Drawing fills the background when the view draws one and
// records the text (TextSystem.h), links in the link text attributes.
//
// The field editor is a text view too: one per window (Window.h), put over
// the text field being edited, whose client the field is.

#include <string>
#include <vector>

#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/View.h"

namespace appkit {

class TextView;
class SecureTextField;
class ScrollView;

// The text view's delegate; each message has the platform's answer when
// the delegate does not implement it.
class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  // textView:clickedOnLink:atIndex:: true when the click was handled;
  // false leaves it to the platform, which opens nothing here.
  virtual bool clickedOnLink(TextView*, objc::Object* /*link*/, size_t /*index*/) { return false; }
  // textView:willChangeSelectionFromCharacterRanges:toCharacterRanges::
  // the ranges to select instead of the proposed ones.
  virtual std::vector<Range> willChangeSelection(TextView*, const std::vector<Range>& /*old*/,
                                                 const std::vector<Range>& proposed) {
    return proposed;
  }
  // textDidChange:, after each edit by the user.
  virtual void textDidChange(TextView*) {}
};

// A class that answers setUsesRolloverButtonForSelection:.
class RolloverButtonSetter {
 public:
  virtual ~RolloverButtonSetter() = default;
  virtual void setUsesRolloverButtonForSelection(bool uses) = 0;
};

class TextView : public View, public RolloverButtonSetter {
 public:
  // initWithFrame: (one reference, the caller's).
  explicit TextView(Rect frame = {});

  TextStorage* textStorage() const noexcept { return storage_; }
  LayoutManager* layoutManager() const noexcept { return manager_; }
  // The container, kept as wide as the view.
  TextContainer* textContainer();
  // The plain text (autoreleased).
  objc::String* string() const { return storage_->string(); }
  // setString:: the text in the typing attributes (the font's).
  void setString(const char* text);

  bool isEditable() const noexcept { return editable_; }
  // Editable implies selectable.
  void setEditable(bool editable) noexcept;
  bool isSelectable() const noexcept { return selectable_; }
  // Not selectable implies not editable.
  void setSelectable(bool selectable) noexcept;
  bool drawsBackground() const noexcept { return drawsBackground_; }
  void setDrawsBackground(bool draws) noexcept { drawsBackground_ = draws; }
  // The colour drawn behind the text when the view draws its background;
  // the text background colour until one is set.
  Color* backgroundColor() const noexcept { return background_ ? background_.get() : Color::textBackgroundColor(); }
  // Retained; null goes back to the text background colour.
  void setBackgroundColor(Color* colour);
  // What links look like, over the attributes of their runs: by default
  // the link colour and a single underline; an empty set leaves links as
  // their runs say.
  const Attributes& linkTextAttributes() const noexcept { return linkAttributes_; }
  void setLinkTextAttributes(const Attributes& attributes) { linkAttributes_ = attributes; }
  bool isContinuousSpellCheckingEnabled() const noexcept { return spellChecking_; }
  void setContinuousSpellCheckingEnabled(bool enabled) noexcept { spellChecking_ = enabled; }
  bool usesRolloverButtonForSelection() const noexcept { return rollover_; }
  void setUsesRolloverButtonForSelection(bool uses) override { rollover_ = uses; }
  virtual bool isFieldEditor() const noexcept { return false; }
  // The font of typed and set text; null: the system font.
  Font* font() const noexcept { return font_; }
  void setFont(Font* font);

  TextViewDelegate* delegate() const noexcept { return delegate_; }
  // Not retained.
  void setDelegate(TextViewDelegate* delegate) noexcept { delegate_ = delegate; }

  // Links as stops of the window's key view loop, for a text that offers
  // its links to a person (off by default; TextViewLinks.cpp).  With full
  // keyboard access the view is a stop while its text has a link; Tab and
  // Shift-Tab go from link to link in the text's order before they leave
  // the view, and entering it focuses its first link (its last from
  // Shift-Tab).  The focused link has the focus ring around its text, and
  // Space (on its release) or Return follows it as a click on it does.  A
  // press on a link focuses that link; a press elsewhere takes the focus
  // only where a selection may follow it.
  bool linksAreKeyStops() const noexcept { return linkStops_; }
  void setLinksAreKeyStops(bool stops) noexcept { linkStops_ = stops; }
  // The links of the text in its order, each the range of one target
  // (adjacent runs of an equal target are one link).
  std::vector<Range> linkRanges() const;
  // The focused link's number in linkRanges(), or -1 for none.  The number
  // stays when the text is set anew, so that the focus stays on the same
  // link of a retranslated text.
  int focusedLink() const noexcept { return focusedLink_; }
  // Moves the focus to a link (-1: none), redrawing the ring where it was
  // and where it goes.
  void setFocusedLink(int index);

  Range selectedRange() const noexcept { return selection_; }
  // Clamped to the text; ends inside a surrogate pair move outwards.
  void setSelectedRange(Range range);
  void selectAll(objc::Object* sender);

  // Editing, as the key bindings send it; each goes through `applyEdit`.
  void insertText(const char* text);
  void deleteBackward();
  void deleteForward();
  // Moves the caret by one code point; with `extend` the selection grows
  // or shrinks from its anchor instead.
  void moveLeft(bool extend);
  void moveRight(bool extend);
  // To the start or the end of the text, likewise.
  void moveToBeginning(bool extend);
  void moveToEnd(bool extend);
  // The edit menu's cut:, copy: and paste:, also bound to Command-X, -C
  // and -V: the selected text goes to the general pasteboard (cut then
  // deletes it, as an edit), and the pasteboard's text is typed in the
  // selection's place.  A view whose text may not leave it refuses copy
  // and cut.
  void cut(objc::Object* sender);
  void copy(objc::Object* sender);
  void paste(objc::Object* sender);
  // Answers the three above, selectAll: and delete: (the selection
  // removed) while they can act, so that the menu's items and key
  // equivalents reach the view only then.
  bool respondsToAction(Sel action) const override;
  void performAction(Sel action, objc::Object* sender) override;

  // Text views run top-down.
  bool isFlipped() const override { return true; }
  bool acceptsFirstResponder() override { return selectable_; }
  // With links as stops: a press on a link, or where a selection may
  // follow; otherwise as acceptsFirstResponder.
  bool acceptsFirstResponderForPress(Event* press) override;
  // With links as stops, a shown text with a link, while full keyboard
  // access is on; otherwise a shown view that accepts the focus.
  bool canBecomeKeyView() override;
  // A text's links are no control for a window to focus first.
  bool canBecomeInitialKeyView() override { return !linkStops_; }
  // With links as stops, taking the focus focuses a link: the first, or
  // from Shift-Tab the last; a direct focus keeps the link focused before.
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  // Around the focused link's text, while links are stops.
  Rect focusRingRect() const override;
  // A press on a link marks it, and its release over the same link
  // follows it (asking the delegate); other clicks place the caret; with
  // Shift a click extends the selection from its anchor, a double click
  // selects a word (everything where the text may not leave the view), a
  // triple click everything; a drag selects from the press.
  void mouseDown(Event* e) override;
  void mouseDragged(Event* e) override;
  // The end of a press: the link pressed is followed when the pointer is
  // still over it; what the press selected becomes the desktop's
  // selection (offerSelection).
  void mouseUp(Event* e) override;
  // The middle button pastes the desktop's selection where it is
  // pressed, into an editable view whose text may leave it, as the Linux
  // desktop does.
  void otherMouseDown(Event* e) override;
  // Printable characters are typed, Delete (51), Forward Delete (117),
  // Left (123) and Right (124) edit and move, Home (115) and End (119),
  // and Command with Left or Right, go to the ends (Shift extends), Command
  // with a selects everything, with x, c or v cuts, copies or pastes, and
  // Shift with Insert (the Help key's place, 114) pastes; others pass on.
  // A text that cannot be edited, shown in a scroll view, scrolls by the
  // keys instead, as a document being read does: Up and Down a line, Page
  // Up and Page Down a page, Home and End (and with Command, Up and Down)
  // to the top and the bottom.
  void keyDown(Event* e) override;
  // A long text, laid out as it shows (LayoutManager), lays out what will
  // show and takes the height its layout then has in its scroll view;
  // one scrolled to its bottom stays there.
  void viewWillDraw() override;
  // Space's release on a focused link follows it.
  void keyUp(Event* e) override;
  // Fills the rectangle with the background colour when the view draws
  // its background, then draws (and records) what lies over it
  // (drawContent).
  void drawRect(Rect dirty) override;
  // A text cursor over an editable text, and the cursor a run of text
  // asks for (a link's pointing hand) over that run.
  void resetCursorRects() override;

 protected:
  ~TextView() override;
  // Records the text that crosses the rectangle, without the background.
  void drawText(Rect dirty);
  // What lies over the background: the selection while the view is
  // edited, the text, the insertion point.
  void drawContent(Rect dirty);
  // Whether the text may leave the view through copy and cut.
  virtual bool allowsCopying() const { return true; }
  // The selection changed; a field editor brings its moving end into
  // sight.
  virtual void selectionDidChange() {}
  // Whether lines wrap at the view's width (a field editor's one line
  // runs on, and scrolls).
  virtual bool wrapsLines() const { return true; }
  // The insertion point nearest a point of the view.
  virtual size_t insertionIndexAt(Point p);
  // The end of the selection away from its anchor: where the caret is.
  size_t selectionHead() const noexcept {
    return selection_.length && selection_.location == anchor_ ? selection_.end() : selection_.location;
  }
  // Offers the selected text as the desktop's selection (the selection
  // pasteboard), unless nothing is selected or the text may not leave
  // the view.
  void offerSelection();
  // Types a text taken from a pasteboard in the selection's place.  A
  // view may take less of it, ending the text early with a NUL (the
  // caller wipes the whole string).
  virtual void insertPastedText(std::string& text);
  // The insertion point shows while the view is edited (first responder
  // of its window, editable) and nothing is selected; one point wide.
  bool showsCaret() const;
  void drawCaret(Rect caret);
  // Replaces the units of `range` by `replacement` and selects
  // `selection`; false when the edit is refused.  The base applies it and
  // tells the delegate.
  virtual bool applyEdit(Range range, const char* replacement, Range selection);
  // The selection changes through the delegate's veto.
  void changeSelection(Range proposed);

 private:
  enum class Direction { kBackward, kForward };
  // The scroll view showing the text as its document, or null.
  ScrollView* enclosingScrollView() const;
  // Scrolls as a scrolling key asks; false for other keys.
  bool scrollByKey(Event* e);
  // The height the layout has, where it estimates some, taken as the
  // frame's; false when it already was.
  bool fitHeightToLayout();
  // Command-X, -C or -V performed; false when the key is none of them or
  // the view refuses it.
  bool editCommand(Event* e);
  void move(Direction direction, bool extend);
  // Selects from `anchor` to `head`, whichever comes first, keeping the
  // anchor.
  void selectFrom(size_t anchor, size_t head);
  // The word (a run of letters and digits, else the one character) around
  // an index.
  Range wordAt(size_t index) const noexcept;
  // The link under the event's point and its character index, or null.
  objc::Object* linkAt(Event* e, size_t& index);
  // The keys of a focused link (Tab to the next link, Space, Return);
  // false for a key it leaves to the rest.
  bool linkKeyDown(Event* e);
  // Follows the focused link as a click on it does.
  void followFocusedLink();
  // The number of the link holding a character, or -1.
  int linkIndexAt(size_t index) const;
  // The caret's neighbour one code point back or on.
  size_t previousIndex(size_t index) const noexcept;
  size_t nextIndex(size_t index) const noexcept;

  objc::Ref<TextStorage> storage_;
  objc::Ref<LayoutManager> manager_;
  objc::Ref<TextContainer> container_;
  TextViewDelegate* delegate_ = nullptr;
  objc::Ref<Font> font_;
  objc::Ref<Color> background_;
  Attributes linkAttributes_;
  Range selection_;
  size_t anchor_ = 0;
  // Where the press that is selecting began, and how many clicks it
  // counted.
  size_t pressAnchor_ = 0;
  long pressClicks_ = 0;
  bool pressing_ = false;
  // The link a press marked, followed on its release.
  objc::Ref<objc::Object> pressedLink_;
  int focusedLink_ = -1;
  bool linkStops_ = false;
  // Between Space's press and its release on a focused link.
  bool linkSpaceHeld_ = false;
  bool editable_ = true;
  bool selectable_ = true;
  bool drawsBackground_ = true;
  bool spellChecking_ = false;
  bool rollover_ = true;
};

// The view a field editor edits for: it vets each edit and hears of the
// changes and of the end of editing.
class FieldEditorClient {
 public:
  virtual ~FieldEditorClient() = default;
  // The whole text the edit would give and the selection after it; the
  // client may put another text and selection in their place.  False
  // refuses the edit.
  virtual bool fieldEditorShouldChange(objc::String*& proposed, Range& selection, objc::String* original,
                                       Range originalSelection) = 0;
  virtual void fieldEditorDidChange() = 0;
  // Return (keycode::kReturn, not the keypad's Enter) was typed.
  virtual void fieldEditorDidReturn() = 0;
  virtual void fieldEditorDidEndEditing() = 0;
};

// The window's field editor; its delegate is the view being edited, which
// it retains while editing, so that the window's first responder never
// edits a released field.  Its text runs on in one line beyond the
// field's width: the editor scrolls it sideways (its bounds' origin) so
// that the caret, or the moving end of the selection, stays in sight.
class FieldEditor : public TextView {
 public:
  FieldEditor();
  bool isFieldEditor() const noexcept override { return true; }
  View* delegate() const noexcept { return field_; }
  // A secure field's text never leaves it: its editor refuses copy and cut
  // (pasting into it stays, so that a password can be pasted).
  // Starts or (null) stops editing a field: the text is the field's, and
  // the editor stands over it (placeOverField).
  // Editable as the field is: a field the person may select but not edit
  // shows no caret, and no key, paste or cut changes its text (copy and
  // select all still work).
  void setDelegate(View* field);
  // Takes the edited field's editability again, after it changed.
  void followFieldEditability();
  // Puts the editor over the field it edits, its text where the field
  // draws its own: as wide as the field's title rectangle, between whose
  // edges it scrolls the text, and as tall as the field, the text's top
  // at the title rectangle's (the bounds' origin above it).  So the editor
  // is clipped, top and bottom, where the field's own drawing is: a line
  // box taller than the title rectangle (a field laid out to its text's
  // height, rounded down) keeps its descenders and underscores while
  // edited, as it does when not.  Again whenever the field's size changes.
  void placeOverField();
  bool resignFirstResponder() override;
  void keyDown(Event* e) override;
  // A secure field's text is drawn as the field shows it, in bullets.  The
  // background is the field's to draw.
  void drawRect(Rect dirty) override;

 protected:
  ~FieldEditor() override;
  bool allowsCopying() const override;
  // A one-line field takes the first line, up to its maximum length, and
  // logs what it drops.
  void insertPastedText(std::string& text) override;
  // A one-line field takes only what fits within its maximum length.
  bool applyEdit(Range range, const char* replacement, Range selection) override;
  void selectionDidChange() override { keepHeadInView(); }
  bool wrapsLines() const override { return false; }
  size_t insertionIndexAt(Point p) override;

 private:
  // The secure field being edited, or null.
  SecureTextField* secureField() const;
  // The characters a one-line field being edited has room for in place
  // of `range`; no limit otherwise.
  size_t roomFor(Range range) const;
  // Where the caret before a unit stands (view coordinates), as the text
  // is shown: in bullets for a secure field.
  double caretX(size_t index);
  void keepHeadInView();
  // Sets the frame and the bounds' top that placeOverField describes.
  void placeFrame();

  objc::Ref<View> field_;
};

}  // namespace appkit
