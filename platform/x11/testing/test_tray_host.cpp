/*
 * Acts as the system tray's manager for one screen. The constructor creates a window, takes the
 * tray selection with it and broadcasts that a manager exists; waitForDockRequest() then reads
 * client messages until one carries the dock opcode. A constructor that stops early leaves owner
 * false, which ok() reports and the wait checks first. Events pass through one queue, and those
 * read before a dock request are discarded.
 */
#include "platform/x11/testing/test_tray_host.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::x11::testing {

namespace {

// The tray protocol's opcode of a dock request.
constexpr std::uint32_t kRequestDock = 0;

}  // namespace

// window stays 0 until it is created, which lets the destructor clean up after a constructor that
// stopped early.
struct TestTrayHost::State {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t opcode = XCB_ATOM_NONE;
  bool owner = false;

  xcb_atom_t atom(const std::string& name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  }
};

TestTrayHost::TestTrayHost() : state_(std::make_unique<State>()) {
  State& s = *state_;
  int screenNumber = 0;
  s.c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(s.c)) return;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(s.c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  s.screen = it.data;
  s.window = xcb_generate_id(s.c);
  xcb_create_window(s.c, XCB_COPY_FROM_PARENT, s.window, s.screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    s.screen->root_visual, 0, nullptr);
  // Each screen has its own tray selection; screen 0 uses "_NET_SYSTEM_TRAY_S0".
  const xcb_atom_t selection = s.atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
  s.opcode = s.atom("_NET_SYSTEM_TRAY_OPCODE");
  const std::uint32_t horizontal = 0;
  xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, s.window, s.atom("_NET_SYSTEM_TRAY_ORIENTATION"), XCB_ATOM_CARDINAL,
                      32, 1, &horizontal);
  xcb_set_selection_owner(s.c, s.window, selection, XCB_CURRENT_TIME);
  // Setting the owner returns no reply, so the owner is read back to learn whether the selection
  // was really taken.
  auto* owner = xcb_get_selection_owner_reply(s.c, xcb_get_selection_owner(s.c, selection), nullptr);
  s.owner = owner && owner->owner == s.window;
  std::free(owner);
  if (!s.owner) return;
  // Icons already running dock once they hear of a new manager.
  xcb_client_message_event_t manager{};
  manager.response_type = XCB_CLIENT_MESSAGE;
  manager.format = 32;
  manager.window = s.screen->root;
  manager.type = s.atom("MANAGER");
  manager.data.data32[0] = XCB_CURRENT_TIME;
  manager.data.data32[1] = selection;
  manager.data.data32[2] = s.window;
  // Goes to the clients that listen for structure events on the root, which is where icons watch
  // for a manager.
  xcb_send_event(s.c, 0, s.screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
  xcb_flush(s.c);
}

TestTrayHost::~TestTrayHost() {
  if (!state_->c) return;
  if (state_->window) xcb_destroy_window(state_->c, state_->window);
  xcb_flush(state_->c);
  xcb_disconnect(state_->c);
}

bool TestTrayHost::ok() const { return state_->c && !xcb_connection_has_error(state_->c) && state_->owner; }

std::optional<std::chrono::steady_clock::time_point> TestTrayHost::waitForDockRequest(std::chrono::milliseconds limit) {
  State& s = *state_;
  if (!ok()) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(s.c)) {
      // Taken as the event leaves the queue, so it is the time of reading, not the time the icon
      // sent its request.
      const auto at = std::chrono::steady_clock::now();
      bool dock = false;
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // The opcode is the second value; the first holds a timestamp.
        dock = message->type == s.opcode && message->format == 32 && message->data.data32[1] == kRequestDock;
      }
      std::free(event);
      if (dock) return at;
    }
    // Measured against a fixed end, so unrelated events do not extend the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(s.c)) return std::nullopt;
    pollfd descriptor{xcb_get_file_descriptor(s.c), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(left.count()));
  }
}

}  // namespace platform::x11::testing
