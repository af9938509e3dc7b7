#include "platform/x11/pointer_poller.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"

namespace platform::x11 {

namespace {

xcb_connection_t* connectDisplay(xcb_window_t* root) {
  if (!std::getenv("DISPLAY")) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return nullptr;
  }
  *root = it.data->root;
  return c;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t a = reply->atom;
  std::free(reply);
  return a;
}

}  // namespace

struct PointerPoller::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  Clock* clock = nullptr;
  std::optional<TaskHandle> loop;
  std::optional<Position> last;
  bool buttonDown = false;
  bool loggedFailure = false;

  ~Impl() {
    if (connection) xcb_disconnect(connection);
  }
};

PointerPoller::PointerPoller(Clock& clock, QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
  impl_->clock = &clock;
}

PointerPoller::~PointerPoller() { stop(); }

void PointerPoller::start() {
  if (impl_->loop) return;
  if (!poll()) return;
  impl_->loop = spawn(this, [this, &clock = *impl_->clock](CancellationToken token) -> QCoro::Task<void> {
    while (true) {
      auto wait = sleep(clock, ClockKind::uptime, std::chrono::milliseconds(kIntervalMs), token);
      bool slept = co_await wait;
      if (!slept || token.isCancelled()) co_return;
      if (!poll()) co_return;
    }
  });
}

void PointerPoller::stop() {
  if (!impl_->loop) return;
  auto loop = *impl_->loop;
  impl_->loop.reset();
  loop.cancel();
}

bool PointerPoller::isPolling() const { return impl_->loop.has_value(); }

std::optional<PointerPoller::Position> PointerPoller::lastPosition() const { return impl_->last; }

std::optional<PointerPoller::Position> PointerPoller::query() {
  if (!impl_->connection) impl_->connection = connectDisplay(&impl_->root);
  if (!impl_->connection) return std::nullopt;
  auto cookie = xcb_query_pointer(impl_->connection, impl_->root);
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(impl_->connection, cookie, nullptr);
  if (!reply) {
    // A lost connection gives no further answers; the next query connects afresh.
    xcb_disconnect(impl_->connection);
    impl_->connection = nullptr;
    return std::nullopt;
  }
  Position p{reply->root_x, reply->root_y};
  bool down = (reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3)) != 0;
  std::free(reply);
  if (down && !impl_->buttonDown) {
    impl_->buttonDown = true;
    impl_->last = p;
    Q_EMIT pressed();
  } else if (!down) {
    impl_->buttonDown = false;
  }
  impl_->buttonDown = down;
  return p;
}

bool PointerPoller::poll() {
  auto before = impl_->last;
  auto p = query();
  if (!p) {
    stop();
    impl_->last.reset();
    if (!impl_->loggedFailure) {
      impl_->loggedFailure = true;
      log::Logger("PointerPoller").error("the pointer cannot be queried; pointer tracking stopped");
    }
    return false;
  }
  impl_->last = p;
  if (p != before) Q_EMIT moved(p->x, p->y);
  return true;
}

bool makeSticky(unsigned long windowID) {
  xcb_window_t root = 0;
  xcb_connection_t* c = connectDisplay(&root);
  if (!c) return false;
  xcb_window_t window = static_cast<xcb_window_t>(windowID);
  xcb_atom_t state = atom(c, "_NET_WM_STATE");
  xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
  xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
  xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
  // For a mapped window the window manager takes client messages; the properties cover one
  // that is not managed yet.
  for (xcb_atom_t add : {sticky, above}) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = state;
    ev.data.data32[0] = 1;  // _NET_WM_STATE_ADD
    ev.data.data32[1] = add;
    ev.data.data32[3] = 1;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  }
  uint32_t all = 0xFFFFFFFF;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
  xcb_atom_t states[] = {sticky, above};
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, 2, states);
  xcb_flush(c);
  xcb_disconnect(c);
  return true;
}

}  // namespace platform::x11
