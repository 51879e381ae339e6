/*
 * Keeps a catalogue of translated texts per locale and resolves it into TransMaps that lookups
 * read. Texts enter from registered built-in tables, copied lazily per language, and from
 * "strings.<locale>.po" files parsed by loadPoFile into storeTranslation. updateLocales picks the
 * locale list, setLocales reads locales not yet loaded, and rebuild fills a map with pointers into
 * the catalogue, the earliest locale winning. Each catalogue change bumps a generation counter,
 * and usableMap rebuilds a stale map before a lookup. All shared state is guarded by the recursive
 * locLock, and replaced texts move to retired_ rather than being freed.
 */
#include "qocore/base/loc/Localize.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/locale/SystemLocale.h"
#include "qocore/base/loc/Format.h"
#include "qocore/base/loc/LocaleNames.h"
#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Resource.h"
#include "qocore/base/plat/Utf8.h"

namespace loc {

namespace {

// Which locales to speak; empty means the user's or the system's.
plat::StringParameter localeParam("Locale", plat::LocDesc{"loc_param_locale"}, "");

// Innermost thread map of this thread, chained to older ones through previous_; null means lookups
// use the process map.
thread_local TransMap* threadMap = nullptr;

// Resource and file names are built from locale names, which come from
// outside (`Locale`, LANGUAGE): only letters and '_' may form one.
bool safeLocaleName(const std::string& name) {
  // An empty name is rejected, so no "strings..po" name is ever built.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c == '_' || std::isalpha(static_cast<unsigned char>(c)); });
}

// Only regular files count; a missing path or a directory makes loadStrings return without
// logging.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// For example {"fr_FR","fr","en_US"} gives "fr_FR:fr:en_US"; an empty list gives an empty string.
std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& name : list) {
    if (!out.empty()) out += ':';
    out += name;
  }
  return out;
}

// The built-in languages, in the order of BuiltinText's columns.
constexpr const char* kBuiltinLanguages[] = {"de", "es", "fr", "en", "pt"};
// Member pointers in the same order as kBuiltinLanguages, so the index builtinLanguage returns
// selects the column through row.*kBuiltinColumns[i].
constexpr const char* const BuiltinText::*kBuiltinColumns[] = {&BuiltinText::de, &BuiltinText::es, &BuiltinText::fr,
                                                               &BuiltinText::en, &BuiltinText::pt};
// One past the last language index, used as "not a built-in language".
constexpr size_t kNoBuiltinLanguage = std::size(kBuiltinLanguages);
static_assert(std::size(kBuiltinColumns) == kNoBuiltinLanguage);

// Exact match only: "fr" gives 2, while "fr_FR" gives kNoBuiltinLanguage and takes in no built-in
// texts.
size_t builtinLanguage(const std::string& locale) {
  for (size_t i = 0; i < std::size(kBuiltinLanguages); ++i)
    if (locale == kBuiltinLanguages[i]) return i;
  return kNoBuiltinLanguage;
}

// For example ("Missing translation", "app_title", "main.cpp", 12) logs: Missing translation for
// "app_title" (main.cpp:12).
void reportMissing(const char* word, const char* key, const char* file, int line) {
  plat::DString text("%s for \"%s\"", word, key);
  if (file) text.appendf(" (%s:%d)", file, line);
  localizeLog().error("%s", text.c_str());
}

// The map to look in, rebuilt first when the catalogue changed since it
// was built.  Called under the loc lock.
TransMap& usableMap() {
  TransMap& map = TransMap::current();
  Localize& localize = Localize::instance();
  // A new map has generation 0 while Localize starts at 1, so a freshly pushed thread map is
  // always built on its first lookup.
  if (map.generation() != localize.generation()) {
    // A map that was never built speaks English.
    localize.setLocales(map.locales().empty() ? std::vector<std::string>{} : map.locales(), &map);
  }
  return map;
}

}  // namespace

// Allocated once and never deleted, so the lock is never destroyed while other static objects may
// still take it.
plat::Mutex& locLock() {
  static plat::Mutex* mutex = new plat::Mutex;
  return *mutex;
}

PLAT_LOG_SOURCE(localizeLog, "Localize");

// ---- TransMap ----

TransMap::~TransMap() {
  // Only thread maps are on the per-thread chain; the process map is never destroyed.
  if (!isThreadMap_) return;
  // Thread maps must be destroyed in reverse order of pushing, or the chain would skip a live map.
  PLAT_ASSERT(threadMap == this);
  threadMap = previous_;
}

TransMap& TransMap::process() {
  static TransMap* map = new TransMap;
  return *map;
}

TransMap& TransMap::current() { return threadMap ? *threadMap : process(); }

// The caller owns the returned map; destroying it reinstates the map that was current before.
TransMap* TransMap::pushThreadMap() {
  auto* map = new TransMap;
  map->isThreadMap_ = true;
  map->previous_ = threadMap;
  threadMap = map;
  return map;
}

// The pointers stay valid because catalogue tables are std::map nodes that are never erased.
Translation* TransMap::find(const char* key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

// ---- Localize ----

Localize& Localize::instance() {
  // Never destroyed: texts it handed out stay valid until the end.
  static Localize* inst = new Localize;
  return *inst;
}

void Localize::init(const std::vector<std::string>& resourceDirs) {
  plat::MutexLock lock(locLock());
  // The callback is registered once; later calls only reset the folders and re-read.
  if (!following_) {
    localeParam.addCallback(this);
    following_ = true;
  }
  setResourceDirs(resourceDirs);
}

void Localize::setResourceDirs(const std::vector<std::string>& resourceDirs) {
  plat::MutexLock lock(locLock());
  resourceDirs_ = resourceDirs;
  // Forgetting loaded_ makes the next setLocales read every locale's files again from the new
  // folders.
  loaded_.clear();
  updateLocales();
}

std::map<std::string, Translation>* Localize::table(const std::string& locale) {
  plat::MutexLock lock(locLock());
  // Taking the built-in texts first means the returned table holds every table registered so far.
  takeBuiltinTexts(locale);
  auto it = catalogue_.find(locale);
  return it == catalogue_.end() ? nullptr : &it->second;
}

void Localize::addTranslation(const char* locale, const char* key, const char* text) {
  // Checked before taking the lock, on the caller's text.
  PLAT_ASSERT_MSG(plat::isValidUtf8(text), "Bad UTF-8 in %s", key);
  plat::MutexLock lock(locLock());
  // Built-in texts registered before this one come first.
  takeBuiltinTexts(locale);
  // Tables are registered a locale at a time: one lookup per table.
  if (!lastTable_ || lastLocale_ != locale) {
    // The cached pointer stays valid because std::map nodes never move and catalogue entries are
    // never erased.
    lastTable_ = &catalogue_[locale];
    lastLocale_ = locale;
  }
  // An existing text is kept, and the generation moves only when a key is new, so repeated
  // registrations force no rebuild.
  auto [it, added] = lastTable_->try_emplace(key);
  if (added) {
    it->second.text = text;
    ++generation_;
  }
}

void Localize::addBuiltinTable(const BuiltinText* rows, size_t count) {
  plat::MutexLock lock(locLock());
  // Only records the table; its texts are copied per language later in takeBuiltinTexts.
  builtin_.push_back({rows, count});
  ++generation_;
}

void Localize::takeBuiltinTexts(const std::string& locale) {
  static_assert(std::size(kBuiltinLanguages) == kBuiltinLanguageCount);
  const size_t language = builtinLanguage(locale);
  // For example with three tables registered and "de" having taken two, only the third is scanned.
  if (language == kNoBuiltinLanguage || builtinTaken_[language] == builtin_.size()) return;
  const char* const BuiltinText::*const column = kBuiltinColumns[language];
  std::map<std::string, Translation>& texts = catalogue_[locale];
  // The registration already counted as a change of the catalogue: taking
  // the texts in changes no generation, so maps built since stay valid.
  for (size_t t = builtinTaken_[language]; t < builtin_.size(); ++t) {
    for (size_t i = 0; i < builtin_[t].count; ++i) {
      const BuiltinText& row = builtin_[t].rows[i];
      const char* text = row.*column;
      // A null column means that language has no text for the key.
      if (!text) continue;
      PLAT_ASSERT_MSG(plat::isValidUtf8(text), "Bad UTF-8 in %s", row.key);
      // Texts already present, from a .po file or addTranslation, win over built-in rows.
      auto [it, added] = texts.try_emplace(row.key);
      if (added) it->second.text = text;
    }
  }
  builtinTaken_[language] = builtin_.size();
}

void Localize::storeTranslation(const char* locale, const char* key, const char* text) {
  plat::MutexLock lock(locLock());
  Translation& t = catalogue_[locale][key];
  // The old text may still be held by callers of use, so it is kept alive in retired_.
  if (t.text) retired_.push_back(std::move(t.text));
  t.text = text;
  t.replaced = false;
  // The new text gets a fresh raw or formatted decision on its next use.
  t.state = TR_UNUSED;
  ++generation_;
}

const char* Localize::use(Translation& t, bool raw, const char* key) {
  if (t.state == TR_UNUSED) {
    t.state = raw ? TR_RAW : TR_FORMATTED;
    // Expanding with no arguments turns "%%" into "%", so "50%% off" is stored as "50% off"; a
    // placeholder that needs an argument is logged as bad.
    if (!raw && std::strchr(t.text.c_str(), '%')) {
      plat::CharArray expanded = formatNew(t.text.c_str(), nullptr);
      retired_.push_back(std::move(t.text));
      t.text = std::move(expanded);
      t.replaced = true;
    }
  }
  // Once expanded, a formatted text is no longer a valid template, so mixing the two uses is
  // refused.
  PLAT_ASSERT_MSG((raw == (t.state == TR_RAW)), "Can't use same string as both raw and formatted - %s", key);
  return t.text.c_str();
}

bool Localize::loadLocale(const std::string& locale) {
  if (!safeLocaleName(locale)) return false;
  bool read = false;
  plat::CharArray resourceName = plat::DString::format("strings.%s.po", locale.c_str());
  plat::Resource res = plat::getResource(resourceName.get());
  // A built-in resource always counts as read; a folder counts only when a stored text bumped the
  // generation.
  if (res.data) {
    plat::CharArray label = plat::DString::format("built-in resource %s", resourceName.get());
    TransMap::loadPoFile(reinterpret_cast<const char*>(res.data), res.size, label.get(), locale.c_str(), *this);
    localizeLog().info("Loaded strings from %s", label.get());
    read = true;
  }
  for (const std::string& dir : resourceDirs_) {
    // loadStrings reports nothing, so a generation change is the only sign that the file held
    // entries.
    unsigned before = generation_;
    TransMap::loadStrings(dir.c_str(), locale.c_str(), *this);
    read = read || generation_ != before;
  }
  return read;
}

void Localize::setLocales(const std::vector<std::string>& list, TransMap* map) {
  plat::MutexLock lock(locLock());
  if (!map) map = &TransMap::process();
  std::vector<std::string> expanded;
  expandLocaleList(list, expanded);
  bool readNew = false;
  for (const std::string& name : expanded) {
    // loaded_ is shared by all maps: each locale is read once until setResourceDirs clears it.
    if (std::find(loaded_.begin(), loaded_.end(), name) != loaded_.end()) continue;
    loaded_.push_back(name);
    readNew = loadLocale(name) || readNew;
  }
  // A rebuild is skipped only when nothing new was read and the map already has this list and
  // generation.
  if (!readNew && map->locales_ == expanded && map->generation_ == generation_) return;
  rebuild(*map, expanded);
}

void Localize::rebuild(TransMap& map, const std::vector<std::string>& expanded) {
  map.locales_ = expanded;
  map.entries_.clear();
  map.generation_ = generation_;
  plat::DString names(map.isThreadMap_ ? "Updating thread TransMap with locales:"
                                       : "Updating process TransMap with locales:");
  for (const std::string& name : expanded) names.appendf(" %s", name.c_str());
  localizeLog().verbose("%s", names.c_str());
  for (const std::string& name : expanded) {
    auto* t = table(name);
    if (!t) continue;
    // try_emplace keeps the first locale's text: with {"fr_CA","fr","en_US"}, a key in both fr and
    // en_US maps to fr's text.
    for (auto& [key, translation] : *t) map.entries_.try_emplace(key, &translation);
  }
}

void Localize::updateLocales() {
  plat::MutexLock lock(locLock());
  std::string value = localeParam.getValue();
  std::vector<std::string> list;
  ResolvedLocale resolved;
  if (value.empty()) {
    // An empty `Locale` takes the system list, which also fills resolved.
    systemLocales(list, &resolved);
  } else {
    splitLocaleList(value.c_str(), list);
  }
  // en_US is appended as the last fallback unless the list already names it.
  if (std::find(list.begin(), list.end(), "en_US") == list.end()) list.push_back("en_US");

  locale::ArgumentDomain domain;
  domain.appleLocale = list.front();
  for (const std::string& name : list)
    if (name.find('_') != std::string::npos) domain.appleLanguages.push_back(name);
  locale::setArgumentDomain(domain);
  locale::synchronizeUserDefaults();

  if (!value.empty()) {
    // With an explicit `Locale`, the first name the OS accepts becomes the process locale; when
    // none is accepted, resolved keeps its defaults.
    resolved = ResolvedLocale{};
    for (const std::string& name : list) {
      if (probeLocale(name.c_str(), &resolved)) break;
      localizeLog().info("No OS support for locale \"%s\"", name.c_str());
    }
  }
  processName_ = resolved.name;
  processClass_ = resolved.charset;

  setLocales(list, &TransMap::process());
  // active_ keeps the unexpanded list that getLocales reports.
  active_ = list;
  std::string joined = join(list);
  // Logged only when the joined list differs from the last one logged.
  if (joined != lastLogged_) {
    localizeLog().info("Locales %s", joined.c_str());
    lastLogged_ = joined;
  }
}

plat::CharArray Localize::getLocales() {
  plat::MutexLock lock(locLock());
  return plat::CharArray(join(active_).c_str());
}

plat::CharArray Localize::processLocaleName() {
  plat::MutexLock lock(locLock());
  return processName_;
}

int Localize::processLocaleClass() {
  plat::MutexLock lock(locLock());
  return processClass_;
}

// Reached through localeParam once init registered this object.
void Localize::parameterChanged(plat::ConfigParameter*, int) { updateLocales(); }

// ---- Lookups ----

const char* translate(const char* key, const char* file, int line, bool raw) {
  plat::MutexLock lock(locLock());
  if (Translation* t = usableMap().find(key)) return Localize::instance().use(*t, raw, key);
  reportMissing("Missing translation", key, file, line);
  return key;
}

const char* lookup(const char* key, bool raw) {
  plat::MutexLock lock(locLock());
  Translation* t = usableMap().find(key);
  return t ? Localize::instance().use(*t, raw, key) : nullptr;
}

const char* pluralForm(const char* locale, unsigned count) {
  const std::string language = localeLanguage(locale).c_str();
  const std::string territory = localeTerritory(locale).c_str();
  // French and Brazilian or unmarked Portuguese treat 0 as singular: count 0 gives "sing" in fr
  // but "many" in en; pt_PT uses the default rule.
  if (language == "fr" || (language == "pt" && (territory.empty() || territory == "BR")))
    return count <= 1 ? "sing" : "many";
  // These languages get one form for every count.
  if (language == "ja" || language == "vi" || language == "ko" || language == "zh") return "many";
  return count == 1 ? "sing" : "many";
}

const char* translatePlural(const char* key, unsigned count, const char* file, int line) {
  plat::MutexLock lock(locLock());
  Localize& localize = Localize::instance();
  // Walks the locale list rather than the map, so the suffix comes from the rule of the locale
  // whose table is searched.
  for (const std::string& locale : usableMap().locales()) {
    auto* t = localize.table(locale);
    // A locale without a table falls back to its language's table, while the plural rule still
    // uses the full locale name.
    if (!t) t = localize.table(localeLanguage(locale.c_str()).c_str());
    if (!t) continue;
    auto it = t->find(std::string(key) + "_" + pluralForm(locale.c_str(), count));
    // Plural texts are always handed out raw, as templates for formatArgs.
    if (it != t->end()) return localize.use(it->second, true, it->first.c_str());
  }
  reportMissing("Missing plural translation", key, file, line);
  return key;
}

// ---- .po files ----

namespace {

// Parses a quoted string at p (blanks around it allowed) into out; null on
// success, else the error text.
const char* parsePoString(const char* p, const char* end, std::string& out) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (p < end && blank(*p)) ++p;
  // Appends to out; callers pass an empty string. Only single-character escapes are accepted.
  if (p == end) return "Bad command or string";
  if (*p != '"') return "Junk preceding string data";
  ++p;
  for (;;) {
    if (p == end) return "Missing terminator";
    char c = *p++;
    if (c == '"') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (p == end) return "Invalid escape at end";
    switch (char e = *p++) {
      case '"':
      case '\'':
      case '?':
      case '\\':
        out += e;
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        return "Invalid escape code";
    }
  }
  while (p < end && blank(*p)) ++p;
  return p == end ? nullptr : "Junk following string data";
}

}  // namespace

void TransMap::loadPoFile(const char* data, size_t size, const char* fileName, const char* locale, Localize& localize) {
  // kStart expects a msgid line, kMsgid a msgstr line; lines starting with '"' continue the
  // current part, and a blank line ends the entry.
  enum { kStart, kMsgid, kMsgstr } state = kStart;
  std::string msgid, msgstr;
  auto endEntry = [&](int lineNo) {
    if (state == kMsgid) {
      localizeLog().error("%s:%d %s", fileName, lineNo, "Expected msgstr");
    } else if (state == kMsgstr && !msgid.empty()) {
      localize.storeTranslation(locale, msgid.c_str(), msgstr.c_str());
    }
    msgid.clear();
    msgstr.clear();
    state = kStart;
  };
  const char* p = data;
  const char* end = data + size;
  int lineNo = 0;
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    std::string line(p, static_cast<size_t>(eol - p));
    // The last line needs no trailing newline.
    p = eol < end ? eol + 1 : end;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The line is logged and passed through utf8Sanitise before parsing, so the tables keep only
    // valid UTF-8.
    if (!plat::isValidUtf8(line.c_str(), line.c_str() + line.size())) {
      localizeLog().error("%s:%d Bad UTF-8 (%s) for '%s' locale", fileName, lineNo, msgid.c_str(), locale);
      // The tables hold valid UTF-8 only.
      plat::DString clean;
      plat::utf8Sanitise(clean, line.c_str(), line.c_str() + line.size());
      line = clean.c_str();
    }
    const char* error = nullptr;
    // A line of blanks and tabs only also ends the entry.
    if (line.empty() || line.find_first_not_of(" \t") == std::string::npos) {
      endEntry(lineNo);
      continue;
    }
    // A comment line leaves the entry open.
    if (line[0] == '#') continue;
    const char* s = line.c_str();
    const char* e = s + line.size();
    if (line[0] == '"') {
      std::string more;
      if (state == kStart) {
        error = "Expected msgid";
      } else if (!(error = parsePoString(s, e, more))) {
        (state == kMsgid ? msgid : msgstr) += more;
      }
    } else {
      size_t wordEnd = line.find_first_of(" \t");
      std::string word = line.substr(0, wordEnd);
      const char* rest = wordEnd == std::string::npos ? e : s + wordEnd;
      std::string text;
      // Inside kMsgstr a keyword line is an error: a new msgid must follow a blank line, and the
      // lines up to that blank line are rejected.
      if (state == kMsgstr) {
        error = "Bad command or string";
      } else if (word != (state == kStart ? "msgid" : "msgstr")) {
        error = state == kStart ? "Expected msgid" : "Expected msgstr";
      } else if (!(error = parsePoString(rest, e, text))) {
        if (state == kStart) {
          msgid = text;
          state = kMsgid;
        } else {
          msgstr = text;
          state = kMsgstr;
        }
      }
    }
    // An error drops only this line; the state is unchanged and parsing goes on.
    if (error) localizeLog().error("%s:%d %s", fileName, lineNo, error);
  }
  // Stores a final entry that has no trailing blank line.
  endEntry(lineNo + 1);
}

void TransMap::loadStrings(const char* dir, const char* locale, Localize& localize) {
  if (!safeLocaleName(locale)) return;
  plat::CharArray path = plat::DString::format("%s%cstrings.%s.po", dir, '/', locale);
  if (!fileExists(path.get())) return;
  try {
    std::ifstream in(path.get(), std::ios::binary);
    if (!in) throw plat::Exception("Cannot open file");
    // The whole file is read into memory before parsing.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw plat::Exception("Read error");
    loadPoFile(data.data(), data.size(), path.get(), locale, localize);
    localizeLog().info("Loaded strings from %s", path.get());
  } catch (const plat::Exception& e) {
    localizeLog().error("Error loading strings from %s: %s", path.get(), e.str());
  }
}

void addBuiltinTexts(const BuiltinText* rows, size_t count) { Localize::instance().addBuiltinTable(rows, count); }

}  // namespace loc
