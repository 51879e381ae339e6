#pragma once
// Stands in for the platform's pasteboards: named pasteboards (the general
// one, which copy and paste use, and the dragging one, which carries the
// items of a drag), each holding items that keep bytes by type name.  The
// items of a pasteboard are replaced as a whole: clearContents, then
// writeObjects.  Headless nothing leaves the process; with a display the
// back end (Backend.h) puts a server behind the general pasteboard
// (PasteboardServer),
// which offers the program's text to other programs and reads theirs.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/objc/Object.h"
#include "platform/objc/Ref.h"

namespace appkit {

// The type of plain UTF-8 text.
extern const char* const kPasteboardTypeString;

// One item: bytes by type, in the order the types were first set.
class PasteboardItem : public objc::Object {
 public:
  // A new, empty item (one reference, the caller's).
  PasteboardItem() = default;

  // setData:forType: (the bytes are copied; a type set again is replaced);
  // false for a null type.
  bool setData(const uint8_t* bytes, size_t length, const char* type);
  bool setString(const char* text, const char* type);
  // The bytes of a type; null when the item has none.
  const std::vector<uint8_t>* dataForType(const char* type) const;
  std::vector<std::string> types() const;

 protected:
  ~PasteboardItem() override = default;

 private:
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries_;
};

class Pasteboard;

// What lies behind the general pasteboard beyond the process.
class PasteboardServer {
 public:
  virtual ~PasteboardServer() = default;
  // The program wrote the general pasteboard: it now offers its contents,
  // read through the pasteboard when another program asks.
  virtual void contentsChanged(Pasteboard* board) = 0;
  // Whether the general pasteboard's own items are what to read: the
  // program still offers them, or there is nobody else to ask.  It may
  // ask the server.
  virtual bool contentsAreLocal() = 0;
  // The text another program offers, read now within a bound of the
  // server's; nullopt when none is offered or it could not be read.
  virtual std::optional<std::string> readForeignText() = 0;
};

// The back end's server, or null (headless).
PasteboardServer* pasteboardServer() noexcept;
// The server behind the selection pasteboard, likewise.
PasteboardServer* selectionPasteboardServer() noexcept;

class Pasteboard : public objc::Object {
 public:
  // The shared pasteboards; they live until the process ends.
  static Pasteboard* generalPasteboard();
  static Pasteboard* dragPasteboard();
  // The text selected last in a field of the program, as the Linux
  // desktop offers a selection to other programs (and reads theirs for a
  // middle-click) without a copy: a server of its own stands behind it.
  static Pasteboard* selectionPasteboard();

  // Drops every item; answers the new change count.
  long clearContents();
  // Adds the items (retained) after those already there; false for none.
  bool writeObjects(const std::vector<PasteboardItem*>& items);
  // The reads below first take what another program offers in place of
  // the items, when the general pasteboard's server says so.
  // The types of all items, each once, in item order.
  std::vector<std::string> types() const;
  // The first item's bytes of the type; null when no item has them.
  const std::vector<uint8_t>* dataForType(const char* type) const;
  // setData:forType: and setString:forType: on the first item (made when
  // there is none).
  bool setData(const uint8_t* bytes, size_t length, const char* type);
  bool setString(const char* text, const char* type);
  // The text of the type ("" with none), as stringForType:.
  std::string stringForType(const char* type) const;
  const std::vector<PasteboardItem*>& pasteboardItems() const;
  // Counts every clearContents.
  long changeCount() const noexcept { return changeCount_; }

 protected:
  ~Pasteboard() override;

 private:
  Pasteboard() = default;
  PasteboardItem* firstItem();
  // The server behind this pasteboard, or null.
  PasteboardServer* server() const noexcept;
  void changed();
  // Puts the foreign text (none: no item) in place of the items when the
  // contents are not local.
  void takeForeignContents() const;

  // Replaced by reads too: they bring in what another program offers.
  mutable objc::RefVector<PasteboardItem> items_;
  long changeCount_ = 0;
};

}  // namespace appkit
