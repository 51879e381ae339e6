/*
 * Holds typed byte entries in items and items in shared pasteboards, and ties the general and
 * selection pasteboards to the back end's servers. Writes go to the items and then tell the
 * pasteboard's server through changed(). Every read first calls takeForeignContents, which may
 * swap the items for one text item read from another program. The drag pasteboard has no server,
 * so it stays local.
 */
#include "platform/appkit/Pasteboard.h"

#include <algorithm>
#include <cstring>

#include "platform/appkit/Backend.h"

namespace appkit {

const char* const kPasteboardTypeString = "public.utf8-plain-text";

// Null when there is no back end; otherwise whatever the back end answers.
PasteboardServer* pasteboardServer() noexcept {
  Backend* b = backend();
  return b ? b->pasteboardServer() : nullptr;
}

PasteboardServer* selectionPasteboardServer() noexcept {
  Backend* b = backend();
  return b ? b->selectionPasteboardServer() : nullptr;
}

bool PasteboardItem::setData(const uint8_t* bytes, size_t length, const char* type) {
  // Null bytes are accepted only with a zero length, which stores an empty entry for the type.
  if (!type || (!bytes && length)) return false;
  std::vector<uint8_t> data(bytes, bytes + length);
  // Setting a type again replaces its bytes in place, so the types keep the order they were first
  // set in.
  for (auto& entry : entries_) {
    if (entry.first == type) {
      entry.second = std::move(data);
      return true;
    }
  }
  entries_.emplace_back(type, std::move(data));
  return true;
}

bool PasteboardItem::setString(const char* text, const char* type) {
  // Null text is stored as an empty string.
  if (!text) text = "";
  return setData(reinterpret_cast<const uint8_t*>(text), std::strlen(text), type);
}

const std::vector<uint8_t>* PasteboardItem::dataForType(const char* type) const {
  if (!type) return nullptr;
  for (const auto& entry : entries_)
    if (entry.first == type) return &entry.second;
  return nullptr;
}

std::vector<std::string> PasteboardItem::types() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

Pasteboard* Pasteboard::generalPasteboard() {
  // Never deleted, so the pointer stays valid until the process ends.
  static Pasteboard* general = new Pasteboard;
  return general;
}

Pasteboard* Pasteboard::dragPasteboard() {
  static Pasteboard* drag = new Pasteboard;
  return drag;
}

Pasteboard* Pasteboard::selectionPasteboard() {
  static Pasteboard* selection = new Pasteboard;
  return selection;
}

Pasteboard::~Pasteboard() { items_.clear(); }

PasteboardServer* Pasteboard::server() const noexcept {
  // The server is found by identity, so any other pasteboard, such as the drag one, gets null.
  if (this == generalPasteboard()) return pasteboardServer();
  if (this == selectionPasteboard()) return selectionPasteboardServer();
  return nullptr;
}

void Pasteboard::changed() {
  if (PasteboardServer* s = server()) s->contentsChanged(this);
}

void Pasteboard::takeForeignContents() const {
  PasteboardServer* s = server();
  if (!s || s->contentsAreLocal()) return;
  std::optional<std::string> text = s->readForeignText();
  // The items are cleared before the read result is checked, so a nullopt read leaves the
  // pasteboard with no items.
  items_.clear();
  if (!text) return;
  objc::Ref<PasteboardItem> item = objc::adopt(new PasteboardItem);
  item->setString(text->c_str(), kPasteboardTypeString);
  items_.push_back(item);
}

long Pasteboard::clearContents() {
  items_.clear();
  // Only this call raises the count; writeObjects and setData do not.
  ++changeCount_;
  changed();
  return changeCount_;
}

bool Pasteboard::writeObjects(const std::vector<PasteboardItem*>& items) {
  if (items.empty()) return false;
  // Null pointers are skipped, but changed() still runs.
  for (PasteboardItem* item : items)
    if (item) items_.push_back(item);
  changed();
  return true;
}

const std::vector<PasteboardItem*>& Pasteboard::pasteboardItems() const {
  takeForeignContents();
  return items_.items();
}

std::vector<std::string> Pasteboard::types() const {
  takeForeignContents();
  std::vector<std::string> out;
  // For items typed {a,b} and {b,c}, the result is a, b, c.
  for (const PasteboardItem* item : items_)
    for (std::string& type : item->types())
      if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(std::move(type));
  return out;
}

const std::vector<uint8_t>* Pasteboard::dataForType(const char* type) const {
  takeForeignContents();
  for (const PasteboardItem* item : items_)
    if (const std::vector<uint8_t>* data = item->dataForType(type)) return data;
  return nullptr;
}

PasteboardItem* Pasteboard::firstItem() {
  // The first item is created on demand, so setData always has a target.
  if (items_.empty()) items_.push_back(objc::adopt(new PasteboardItem));
  return items_.front();
}

bool Pasteboard::setData(const uint8_t* bytes, size_t length, const char* type) {
  const bool set = firstItem()->setData(bytes, length, type);
  if (set) changed();
  return set;
}

bool Pasteboard::setString(const char* text, const char* type) {
  const bool set = firstItem()->setString(text, type);
  if (set) changed();
  return set;
}

std::string Pasteboard::stringForType(const char* type) const {
  const std::vector<uint8_t>* data = dataForType(type);
  // The bytes are copied as they are, and embedded NULs are kept.
  return data ? std::string(data->begin(), data->end()) : std::string();
}

}  // namespace appkit
