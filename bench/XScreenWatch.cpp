// x_screen_watch: the benchmarks' own X client that tells when a program's
// drawing reaches the screen, driven line by line on its standard input
// (bench/x_paint.py).
//
//   x_screen_watch --display :N
//
// It watches the root window through the Damage extension at the level of
// raw rectangles: without a compositor every window draws into the
// screen's pixmap, so the root's damage object (clipped by the root's
// border clip, which holds its children) sees every drawing operation of
// every client as it happens, with no race against a window that is made,
// mapped and drawn in one burst.  A drawing operation is done when its
// notification is read; what it drew is read back with GetImage and
// compared with an image captured earlier.  The one that completed the
// image is the last notification the server sent before it answered that
// GetImage: the server numbers each event with the last request of ours it
// had processed, so that is the last one numbered below the GetImage.
//
// Commands, one per line; each answers one line ("error <why>" when it
// fails).  Rectangles are the screen's: x y width height.
//   start <slot> <ms>          answers "armed"; the first top-level window
//                              made and shown after it becomes the target.  With an image in
//                              the slot, a second line "shown <t> <x> <y>
//                              <w> <h> <n>" once the window's rectangle
//                              shows it: t is the CLOCK_MONOTONIC time in ns
//                              of the notification that completed it, n
//                              the notifications that touched it.  Without
//                              one, "captured <x> <y> <w> <h> <n>" once the
//                              window has been drawn and stayed unchanged
//                              for 500 ms; the slot then holds its image.
//   move <x> <y>               the pointer, through XTEST
//   settle <rect> <quiet> <ms> waits until nothing drew in the rectangle
//                              for <quiet> ms
//   capture <slot> <rect> [png]  the rectangle's pixels into the slot (and
//                              into a PNG file)
//   same <slot> <other>        "same 1" when the slots' images are equal
//   press <slot> <rect> <ms>   presses button 1 (XTEST) and answers
//                              "changed <ns> <n>" once the rectangle shows
//                              the slot's image: ns from just before the
//                              press to the notification that completed it
//   hold                       presses button 1, untimed
//   release                    releases button 1
//   key <slot> <rect> <keysym> <ms>  presses the key that gives the
//                              keysym (a number; XTEST) and answers
//                              "changed <ns> <n>" as press does; then
//                              releases it
//   keydown <keysym>, keyup <keysym>  the key pressed or released, untimed
//   wait-equal <slot> <rect> <ms>  until the rectangle shows the slot's
//                              image
//   quit
// Every injected request is followed by a round trip before it answers.

#include <poll.h>
#include <time.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/x11/Xcb.h"
#include "qocore/base/plat/Exception.h"
#include "testing/GoldenImage.h"

namespace {

using x11::Reply;

int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool touches(int ox, int oy, int ow, int oh) const { return ox < x + w && x < ox + ow && oy < y + h && y < oy + oh; }
};

// A notification that touched the watched rectangle.
struct Drawn {
  int64_t at;
  uint32_t sequence;
};

class Watcher {
 public:
  explicit Watcher(const char* display) {
    try {
      connection_ = x11::Connection::open(display, std::chrono::seconds(30));
    } catch (const plat::Exception& e) {
      throw std::runtime_error(e.str());
    }
    c_ = connection_.get();
    screen_ = &connection_.screen();
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
    if (!damage || !damage->present) throw std::runtime_error("the X server has no Damage extension");
    damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    Reply<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
    if (!version) throw std::runtime_error("Damage did not answer its version");
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c_, &xcb_test_id);
    if (!xtest || !xtest->present) throw std::runtime_error("the X server has no XTEST extension");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &mask);
    damage_ = xcb_generate_id(c_);
    xcb_damage_create(c_, damage_, screen_->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    sync();
  }

  std::string run(const std::string& line);

 private:
  void sync() {
    Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    if (!r) throw std::runtime_error("the X server went away");
  }
  // Syncs and forgets every event read so far: what follows is new.
  void drain() {
    sync();
    while (x11::Event e{xcb_poll_for_event(c_)}) handle(e.get());
    drawn_.clear();
    lastDrawn_ = 0;
  }
  void fake(uint8_t type, uint8_t detail, int x, int y) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? screen_->root : XCB_NONE,
                        int16_t(x), int16_t(y), 0);
  }
  std::vector<uint8_t> image(const Rect& r) {
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(c_,
                            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, int16_t(r.x), int16_t(r.y),
                                          uint16_t(r.w), uint16_t(r.h), ~0u),
                            nullptr));
    if (!reply) throw std::runtime_error("GetImage failed");
    const uint8_t* data = xcb_get_image_data(reply.get());
    return std::vector<uint8_t>(data, data + xcb_get_image_data_length(reply.get()));
  }
  // The key command and its untimed halves.
  std::string key(const std::string& command, std::istringstream& in);
  // The first key code whose first keysym is `keysym`.
  uint8_t keycodeOf(uint32_t keysym);
  // One event: a window made or moved, or a notification of drawing.
  void handle(xcb_generic_event_t* e);
  // Reads events until `done` says so (checked after each batch) or the
  // limit passes: false at the limit.
  template <class Done>
  bool pump(int64_t limitMs, Done done);
  // Waits until `rect` shows `want`, checking after each notification that
  // touched it (and first of all when `now` is set); answers the time of
  // the notification that completed it (0: it already did).
  int64_t waitFor(const std::vector<uint8_t>& want, bool now, int64_t limitMs);

  x11::Connection connection_;
  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  uint8_t damageEvent_ = 0;
  xcb_damage_damage_t damage_ = 0;
  std::map<std::string, std::vector<uint8_t>> slots_;
  // The watched rectangle, and the window that gives it its place (0:
  // none).
  Rect rect_;
  bool armed_ = false;
  xcb_window_t target_ = 0;
  // The top-level windows made since the start command, and where.
  std::map<xcb_window_t, Rect> made_;
  std::vector<Drawn> drawn_;
  int64_t lastDrawn_ = 0;
};

void Watcher::handle(xcb_generic_event_t* e) {
  const uint8_t type = e->response_type & 0x7f;
  if (type == damageEvent_) {
    const int64_t at = nowNs();
    auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
    if ((target_ || !armed_) && rect_.touches(d->area.x, d->area.y, d->area.width, d->area.height)) {
      drawn_.push_back({at, e->full_sequence});
      lastDrawn_ = at;
    }
  } else if (type == XCB_CREATE_NOTIFY) {
    auto* c = reinterpret_cast<xcb_create_notify_event_t*>(e);
    if (armed_ && c->parent == screen_->root && !c->override_redirect)
      made_[c->window] = {c->x, c->y, c->width, c->height};
  } else if (type == XCB_CONFIGURE_NOTIFY) {
    auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
    const auto it = made_.find(c->window);
    if (it != made_.end()) it->second = {c->x, c->y, c->width, c->height};
    if (target_ && c->window == target_) rect_ = {c->x, c->y, c->width, c->height};
  } else if (type == XCB_MAP_NOTIFY) {
    // The first window shown: a program may make windows it never shows
    // (a selection owner's).
    const auto it = made_.find(reinterpret_cast<xcb_map_notify_event_t*>(e)->window);
    if (armed_ && !target_ && it != made_.end()) {
      target_ = it->first;
      rect_ = it->second;
    }
  } else if (type == XCB_DESTROY_NOTIFY) {
    const xcb_window_t window = reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window;
    made_.erase(window);
    if (target_ && window == target_) target_ = 0;
  }
}

template <class Done>
bool Watcher::pump(int64_t limitMs, Done done) {
  const int64_t end = nowNs() + limitMs * 1000000;
  for (;;) {
    while (x11::Event e{xcb_poll_for_event(c_)}) handle(e.get());
    if (xcb_connection_has_error(c_)) throw std::runtime_error("the X server went away");
    if (done()) return true;
    const int64_t left = end - nowNs();
    if (left <= 0) return false;
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    // Woken at least every 10 ms, for the waits that end on a quiet spell.
    ::poll(&p, 1, int(std::min<int64_t>(left / 1000000 + 1, 10)));
  }
}

int64_t Watcher::waitFor(const std::vector<uint8_t>& want, bool now, int64_t limitMs) {
  // The notifications checked so far, and the GetImage in flight.
  size_t checked = 0;
  bool pending = false;
  unsigned int request = 0;
  int64_t result = -1;
  auto ask = [&] {
    const xcb_get_image_cookie_t cookie = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, int16_t(rect_.x),
                                                        int16_t(rect_.y), uint16_t(rect_.w), uint16_t(rect_.h), ~0u);
    xcb_flush(c_);
    request = cookie.sequence;
    pending = true;
    checked = drawn_.size();
  };
  if (now) ask();
  const bool ok = pump(limitMs, [&] {
    for (;;) {
      if (pending) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(c_, request, &reply, &error)) return false;
        const x11::Error failed(error);
        Reply<xcb_get_image_reply_t> image(static_cast<xcb_get_image_reply_t*>(reply));
        pending = false;
        if (!image) throw std::runtime_error("GetImage failed");
        const uint8_t* data = xcb_get_image_data(image.get());
        const size_t length = size_t(xcb_get_image_data_length(image.get()));
        if (length == want.size() && std::memcmp(data, want.data(), length) == 0) {
          result = 0;
          for (const Drawn& d : drawn_)
            if (int32_t(d.sequence - request) < 0) result = d.at;
          return true;
        }
      }
      // Another look once something more was drawn there.
      if (drawn_.size() == checked) return false;
      ask();
    }
  });
  if (!ok) throw std::runtime_error("the rectangle did not show the image in time");
  return result;
}

bool parseRect(std::istringstream& in, Rect& r) { return bool(in >> r.x >> r.y >> r.w >> r.h); }

uint8_t Watcher::keycodeOf(uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  const uint8_t first = setup->min_keycode, count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> map(
      xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr));
  if (!map) throw std::runtime_error("GetKeyboardMapping failed");
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  for (int k = 0; k < count && per > 0; ++k)
    if (syms[k * per] == keysym) return uint8_t(first + k);
  throw std::runtime_error("no key gives keysym " + std::to_string(keysym));
}

std::string Watcher::key(const std::string& command, std::istringstream& in) {
  std::string slot, keysym;
  int64_t limit = 0;
  if (command == "key" && !(in >> slot && parseRect(in, rect_))) return "error usage: key <slot> <rect> <keysym> <ms>";
  if (!(in >> keysym) || (command == "key" && !(in >> limit))) return "error usage: " + command + " <keysym>";
  const uint8_t code = keycodeOf(uint32_t(std::stoul(keysym, nullptr, 0)));
  std::ostringstream out;
  if (command == "key") {
    const auto known = slots_.find(slot);
    if (known == slots_.end()) return "error no image in slot " + slot;
    drain();
    const int64_t start = nowNs();
    fake(XCB_KEY_PRESS, code, 0, 0);
    xcb_flush(c_);
    const int64_t at = waitFor(known->second, false, limit);
    out << "changed " << (at - start) << ' ' << drawn_.size();
    fake(XCB_KEY_RELEASE, code, 0, 0);
  } else {
    fake(command == "keydown" ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, 0, 0);
    out << "ok";
  }
  sync();
  return out.str();
}

std::string Watcher::run(const std::string& line) {
  std::istringstream in(line);
  std::string command, slot;
  in >> command;
  std::ostringstream out;
  if (command == "start") {
    int64_t limit = 0;
    if (!(in >> slot >> limit)) return "error usage: start <slot> <ms>";
    drain();
    target_ = 0;
    rect_ = {};
    made_.clear();
    armed_ = true;
    std::cout << "armed" << std::endl;
    const auto known = slots_.find(slot);
    if (known != slots_.end()) {
      if (!pump(limit, [&] { return target_ != 0; })) throw std::runtime_error("no window was made in time");
      const int64_t at = waitFor(known->second, false, limit);
      out << "shown " << at << ' ' << rect_.x << ' ' << rect_.y << ' ' << rect_.w << ' ' << rect_.h << ' '
          << drawn_.size();
    } else {
      constexpr int64_t kQuiet = 500000000;
      if (!pump(limit, [&] { return !drawn_.empty() && nowNs() - lastDrawn_ > kQuiet; }))
        throw std::runtime_error("nothing was drawn in a window in time");
      slots_[slot] = image(rect_);
      out << "captured " << rect_.x << ' ' << rect_.y << ' ' << rect_.w << ' ' << rect_.h << ' ' << drawn_.size();
    }
    armed_ = false;
    target_ = 0;
  } else if (command == "move") {
    int x = 0, y = 0;
    if (!(in >> x >> y)) return "error usage: move <x> <y>";
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    sync();
    out << "ok";
  } else if (command == "settle") {
    int64_t quiet = 0, limit = 0;
    if (!parseRect(in, rect_) || !(in >> quiet >> limit)) return "error usage: settle <rect> <quiet> <ms>";
    drain();
    lastDrawn_ = nowNs();
    if (!pump(limit, [&] { return nowNs() - lastDrawn_ > quiet * 1000000; }))
      throw std::runtime_error("the rectangle did not stay unchanged");
    out << "ok " << drawn_.size();
  } else if (command == "capture") {
    std::string png;
    if (!(in >> slot) || !parseRect(in, rect_)) return "error usage: capture <slot> <rect> [png]";
    in >> png;
    std::vector<uint8_t> pixels = image(rect_);
    if (pixels.size() != size_t(rect_.w) * size_t(rect_.h) * 4) return "error the screen is not 32 bits a pixel";
    if (!png.empty()) {
      yarl_test::GoldenImage shot;
      shot.width = rect_.w;
      shot.height = rect_.h;
      shot.pixels.resize(pixels.size() / 4);
      std::memcpy(shot.pixels.data(), pixels.data(), pixels.size());
      for (uint32_t& p : shot.pixels) p |= 0xFF000000u;
      if (!yarl_test::writePng(shot, png)) return "error cannot write " + png;
    }
    slots_[slot] = std::move(pixels);
    out << "ok";
  } else if (command == "same") {
    std::string other;
    if (!(in >> slot >> other)) return "error usage: same <slot> <other>";
    out << "same " << (slots_[slot] == slots_[other] ? 1 : 0);
  } else if (command == "press") {
    int64_t limit = 0;
    if (!(in >> slot) || !parseRect(in, rect_) || !(in >> limit)) return "error usage: press <slot> <rect> <ms>";
    const auto known = slots_.find(slot);
    if (known == slots_.end()) return "error no image in slot " + slot;
    drain();
    const int64_t start = nowNs();
    fake(XCB_BUTTON_PRESS, 1, 0, 0);
    xcb_flush(c_);
    const int64_t at = waitFor(known->second, false, limit);
    out << "changed " << (at - start) << ' ' << drawn_.size();
  } else if (command == "key" || command == "keydown" || command == "keyup") {
    return key(command, in);
  } else if (command == "hold") {
    fake(XCB_BUTTON_PRESS, 1, 0, 0);
    sync();
    out << "ok";
  } else if (command == "release") {
    fake(XCB_BUTTON_RELEASE, 1, 0, 0);
    sync();
    out << "ok";
  } else if (command == "wait-equal") {
    int64_t limit = 0;
    if (!(in >> slot) || !parseRect(in, rect_) || !(in >> limit)) return "error usage: wait-equal <slot> <rect> <ms>";
    const auto known = slots_.find(slot);
    if (known == slots_.end()) return "error no image in slot " + slot;
    drain();
    waitFor(known->second, true, limit);
    out << "ok";
  } else if (command == "quit") {
    sync();
    out << "bye";
  } else {
    return "error unknown command " + command;
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--display") != 0) {
    std::fprintf(stderr, "usage: %s --display :N\n", argv[0]);
    return 2;
  }
  try {
    Watcher watcher(argv[2]);
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
      std::string answer;
      try {
        answer = watcher.run(line);
      } catch (const std::runtime_error& e) {
        answer = std::string("error ") + e.what();
      }
      std::cout << answer << std::endl;
      if (answer == "bye") return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x_screen_watch: %s\n", e.what());
    return 1;
  }
  return 0;
}
