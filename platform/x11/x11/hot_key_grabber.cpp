#include "platform/x11/hot_key_grabber.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace platform::x11 {

namespace {
constexpr uint32_t kSuperL = 0xffeb;
constexpr uint32_t kNumLock = 0xff7f;
}  // namespace

struct HotKeyGrabber::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::unique_ptr<QSocketNotifier> notifier;
  xcb_keycode_t keycode = 0;
  std::vector<uint16_t> grabbedMasks;
  int lastError = 0;

  ~Impl() {
    notifier.reset();
    if (connection) xcb_disconnect(connection);
  }

  bool connect() {
    if (connection) return true;
    if (!std::getenv("DISPLAY")) return false;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return false;
    }
    connection = c;
    root = it.data->root;
    return true;
  }

  // The keycodes that carry `keysym` in any column of the keyboard map.
  std::vector<xcb_keycode_t> keycodesFor(uint32_t keysym) {
    std::vector<xcb_keycode_t> out;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    uint8_t first = setup->min_keycode;
    uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto cookie = xcb_get_keyboard_mapping(connection, first, count);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(connection, cookie, nullptr);
    if (!reply) return out;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    for (int k = 0; k < count; ++k) {
      for (int j = 0; j < per; ++j) {
        if (syms[k * per + j] == keysym) {
          out.push_back(static_cast<xcb_keycode_t>(first + k));
          break;
        }
      }
    }
    std::free(reply);
    return out;
  }

  // The modifier bit whose keys include `keysym`, else `fallback`.
  uint16_t modifierFor(uint32_t keysym, uint16_t fallback) {
    auto codes = keycodesFor(keysym);
    auto cookie = xcb_get_modifier_mapping(connection);
    xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(connection, cookie, nullptr);
    if (!reply) return fallback;
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
    int per = reply->keycodes_per_modifier;
    uint16_t found = 0;
    for (int m = 0; m < 8 && !found; ++m) {
      for (int j = 0; j < per && !found; ++j) {
        for (auto code : codes) {
          if (map[m * per + j] == code && code != 0) found = static_cast<uint16_t>(1u << m);
        }
      }
    }
    std::free(reply);
    return found ? found : fallback;
  }

  void ungrabAll() {
    if (!connection) return;
    if (grabbedMasks.empty()) return;
    for (uint16_t mask : grabbedMasks) xcb_ungrab_key(connection, keycode, root, mask);
    grabbedMasks.clear();
    // A flush only hands the requests to the socket: the server may still take another client's
    // grab of the same combination first. A round trip returns once the server has released it.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
};

HotKeyGrabber::HotKeyGrabber(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {}

HotKeyGrabber::~HotKeyGrabber() { ungrab(); }

bool HotKeyGrabber::isGrabbed() const { return !impl_->grabbedMasks.empty(); }

bool HotKeyGrabber::grab(unsigned keysym) {
  if (isGrabbed()) return true;
  impl_->lastError = 0;
  if (!impl_->connect()) {
    impl_->lastError = -1;
    return false;
  }
  auto codes = impl_->keycodesFor(keysym);
  if (codes.empty()) {
    impl_->lastError = -2;
    return false;
  }
  impl_->keycode = codes.front();
  uint16_t super = impl_->modifierFor(kSuperL, XCB_MOD_MASK_4);
  uint16_t numLock = impl_->modifierFor(kNumLock, XCB_MOD_MASK_2);
  uint16_t base = static_cast<uint16_t>(super | XCB_MOD_MASK_SHIFT);
  const uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, numLock, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
  bool refused = false;
  for (uint16_t extra : variants) {
    uint16_t mask = static_cast<uint16_t>(base | extra);
    auto cookie = xcb_grab_key_checked(impl_->connection, 1, impl_->root, mask, impl_->keycode,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(impl_->connection, cookie);
    if (error) {
      // BadAccess: another client holds the combination.
      impl_->lastError = error->error_code;
      refused = true;
      std::free(error);
      break;
    }
    impl_->grabbedMasks.push_back(mask);
  }
  if (refused) {
    impl_->ungrabAll();
    return false;
  }
  if (!impl_->notifier) {
    int fd = xcb_get_file_descriptor(impl_->connection);
    impl_->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, this, [this] {
      while (xcb_generic_event_t* event = xcb_poll_for_event(impl_->connection)) {
        bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS &&
                     reinterpret_cast<xcb_key_press_event_t*>(event)->detail == impl_->keycode;
        std::free(event);
        if (press && isGrabbed()) Q_EMIT pressed();
      }
    });
  }
  xcb_flush(impl_->connection);
  return true;
}

void HotKeyGrabber::ungrab() { impl_->ungrabAll(); }

int HotKeyGrabber::lastErrorCode() const { return impl_->lastError; }

}  // namespace platform::x11
