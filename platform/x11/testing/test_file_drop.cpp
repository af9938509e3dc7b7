/*
 * Plays the source side of an XDND drag over a private xcb connection. dropTargetOf() searches the
 * root's children for a window that dropFiles() can then address. dropFiles() announces the drag,
 * repeats its position until the target agrees, sends the drop, and serves the file list when the
 * target requests the selection. One deadline bounds the waits for the target's events, and both
 * functions open and close their own connection, so no state is shared between calls.
 */
#include "platform/x11/testing/test_file_drop.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace platform::x11::testing {

namespace {

constexpr std::uint32_t kVersion = 5;

// Owns the xcb connection for one call. Construction can fail at the connection or at the screen,
// so ok() must hold before the other methods are used.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;

  Connection() {
    int screenNumber = 0;
    c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The display string selects a screen by number; screen 1 takes one step from the first root.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen = it.rem ? it.data : nullptr;
  }
  // A connection in the error state must be disconnected too, to free its memory.
  ~Connection() { xcb_disconnect(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }

  xcb_atom_t atom(const char* name) const {
    // The zero means the atom is created if the server does not know it yet, so NONE results only
    // from a failed request.
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                       nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  }

  // The property's 32-bit values, none when the window has no such property.
  std::optional<std::vector<std::uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property) const {
    // The length counts 32-bit units: at most 64 values are read, and further ones are left out.
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                         nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::vector<std::uint32_t>> values;
    if (reply->type != XCB_ATOM_NONE && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      // The length is in bytes, so 8 bytes give two values. They are copied because the reply is
      // freed below.
      values.emplace(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  void send(xcb_window_t to, xcb_atom_t type, const std::uint32_t (&data)[5]) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = to;
    message.type = type;
    std::memcpy(message.data.data32, data, sizeof(data));
    // With an empty event mask the server delivers the message to the client that created the
    // window. The flush matters because callers go on to wait for an answer.
    xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
  }

  // Hands each event to `handle` until it returns true or the deadline passes.
  bool waitFor(std::chrono::steady_clock::time_point deadline, const std::function<bool(xcb_generic_event_t*)>& handle) const {
    while (true) {
      // The queue is emptied before sleeping: xcb may already have read events off the socket, and
      // poll() would not wake for those.
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const bool done = handle(event);
        std::free(event);
        if (done) return true;
      }
      if (xcb_connection_has_error(c)) return false;
      // Truncated to whole milliseconds, so a remainder under 1 ms ends the wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }
};

// A file URL of the path, each byte outside the unreserved set and '/' percent-encoded.
std::string fileURL(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char ch : std::filesystem::absolute(file).string()) {
    if (std::isalnum(ch) || std::strchr("/-._~", ch) != nullptr) {
      url += static_cast<char>(ch);
    } else {
      url += '%';
      url += kHex[ch >> 4];
      url += kHex[ch & 15];
    }
  }
  return url;
}

}  // namespace

std::optional<std::uint32_t> dropTargetOf(std::int32_t pid) {
  Connection x;
  if (!x.ok()) return std::nullopt;
  const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
  const xcb_atom_t aware = x.atom("XdndAware");
  auto* tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.screen->root), nullptr);
  if (!tree) return std::nullopt;
  std::optional<std::uint32_t> found;
  std::uint32_t foundArea = 0;
  // Direct children of the root are examined, not deeper ones, so a client window that a window
  // manager has put inside a frame is not found here.
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    const xcb_window_t window = children[i];
    const auto owner = x.cardinals(window, pidAtom);
    if (!owner || owner->empty() || static_cast<std::int32_t>(owner->front()) != pid) continue;
    // Having the property is enough; the version it holds is not compared.
    if (!x.cardinals(window, aware)) continue;
    auto* attributes = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    auto* geometry = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr);
    const std::uint32_t area = geometry ? std::uint32_t(geometry->width) * geometry->height : 0;
    std::free(geometry);
    // A failed geometry query counts as area 0 and can never win. On equal areas the window met
    // first stays.
    if (viewable && area > foundArea) {
      found = window;
      foundArea = area;
    }
  }
  std::free(tree);
  return found;
}

bool dropFiles(std::uint32_t window, int x, int y, const std::vector<std::filesystem::path>& files,
               std::chrono::milliseconds limit) {
  Connection x11;
  if (!x11.ok()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const xcb_atom_t enter = x11.atom("XdndEnter");
  const xcb_atom_t position = x11.atom("XdndPosition");
  const xcb_atom_t status = x11.atom("XdndStatus");
  const xcb_atom_t drop = x11.atom("XdndDrop");
  const xcb_atom_t leave = x11.atom("XdndLeave");
  const xcb_atom_t finished = x11.atom("XdndFinished");
  const xcb_atom_t selection = x11.atom("XdndSelection");
  const xcb_atom_t copy = x11.atom("XdndActionCopy");
  const xcb_atom_t uriList = x11.atom("text/uri-list");

  // The drag's source: a window that is never shown, owner of the drag's selection.
  const xcb_window_t source = xcb_generate_id(x11.c);
  xcb_create_window(x11.c, XCB_COPY_FROM_PARENT, source, x11.screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    x11.screen->root_visual, 0, nullptr);
  // The target fetches the files by converting this selection, so the source must own it before
  // the drop is sent.
  xcb_set_selection_owner(x11.c, source, selection, XCB_CURRENT_TIME);
  auto* translated = xcb_translate_coordinates_reply(
      x11.c, xcb_translate_coordinates(x11.c, window, x11.screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)),
      nullptr);
  if (!translated) return false;
  // XDND wants root coordinates with x in the high half: (300, 200) becomes 0x012C00C8. The 16-bit
  // casts keep the sign bits of a negative y out of the x half.
  const std::uint32_t at = (std::uint32_t(std::uint16_t(translated->dst_x)) << 16) | std::uint16_t(translated->dst_y);
  std::free(translated);
  std::string list;
  for (const auto& file : files) list += fileURL(file) + "\r\n";

  // The version sits in the top byte, 0x05000000. The low bit stays clear because the one offered
  // type fits in the message itself.
  x11.send(window, enter, {source, kVersion << 24, uriList, 0, 0});
  // Moved over the point until the window takes the drag.
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    x11.send(window, position, {source, 0, at, XCB_CURRENT_TIME, copy});
    // Each position message gets up to half a second for its answer, less when the overall
    // deadline is nearer.
    const auto answer = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    bool answered = x11.waitFor(answer, [&](xcb_generic_event_t* event) {
      // The mask removes the top bit, which marks events sent by another client, as these messages
      // are.
      if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->type != status) return false;
      taken = (message->data.data32[1] & 1) != 0;
      return true;
    });
    // After a refusal the rest of the half second is spent discarding events, so the target is not
    // flooded with position messages.
    if (answered && !taken) x11.waitFor(answer, [](xcb_generic_event_t*) { return false; });
  }
  if (!taken) {
    x11.send(window, leave, {source, 0, 0, 0, 0});
    return false;
  }
  x11.send(window, drop, {source, 0, XCB_CURRENT_TIME, 0, 0});
  bool accepted = false;
  // Requests for the data are answered as often as they come and keep the wait going; XdndFinished
  // ends it. If the deadline passes first, the drop counts as not accepted.
  x11.waitFor(deadline, [&](xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
      const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = request->time;
      notify.requestor = request->requestor;
      notify.selection = request->selection;
      notify.target = request->target;
      // A property of NONE tells the requestor that the conversion was refused, which is the reply
      // to any target but the URI list.
      notify.property = XCB_ATOM_NONE;
      if (request->target == uriList) {
        // Old clients may leave the property unset; the convention is then to use the target atom
        // as its name.
        const xcb_atom_t property = request->property != XCB_ATOM_NONE ? request->property : request->target;
        xcb_change_property(x11.c, XCB_PROP_MODE_REPLACE, request->requestor, property, uriList, 8,
                            static_cast<std::uint32_t>(list.size()), list.data());
        notify.property = property;
      }
      // Sent after the property is written, because the requestor reads it on this notification.
      xcb_send_event(x11.c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
      xcb_flush(x11.c);
      return false;
    }
    if (type != XCB_CLIENT_MESSAGE) return false;
    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
    if (message->type != finished) return false;
    accepted = (message->data.data32[1] & 1) != 0;
    return true;
  });
  xcb_destroy_window(x11.c, source);
  xcb_flush(x11.c);
  return accepted;
}

}  // namespace platform::x11::testing
