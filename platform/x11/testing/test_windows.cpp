/*
 * Creates real windows on an X server and writes the root properties that a window manager would
 * normally maintain. One connection and the list of created windows live in State and are released
 * by the destructor. Callers check ok() before using the other methods, which rely on the screen.
 * Requests are buffered by xcb: destroy() and paint() end with sync(), while after create(),
 * setStacking() and setActive() the caller calls sync() before another client looks.
 */
#include "platform/x11/testing/test_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace platform::x11::testing {

struct TestWindows::State {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  std::vector<xcb_window_t> windows;

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                       nullptr);
    xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  }
  // The values are 32 bits wide whatever the type, so atoms and window ids are written this way
  // too.
  void cardinals(xcb_window_t window, const char* property, xcb_atom_t type, const std::vector<std::uint32_t>& values) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
  }
};

TestWindows::TestWindows() : state_(std::make_unique<State>()) {
  int screenNumber = 0;
  state_->c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(state_->c)) return;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(state_->c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  state_->screen = it.rem ? it.data : nullptr;
}

TestWindows::~TestWindows() {
  if (!state_->c) return;
  if (ok()) {
    for (xcb_window_t w : state_->windows) xcb_destroy_window(state_->c, w);
    // The root outlives this connection, so its properties would remain for later clients unless
    // deleted here.
    xcb_delete_property(state_->c, state_->screen->root, state_->atom("_NET_CLIENT_LIST_STACKING"));
    xcb_delete_property(state_->c, state_->screen->root, state_->atom("_NET_ACTIVE_WINDOW"));
    sync();
  }
  xcb_disconnect(state_->c);
}

bool TestWindows::ok() const { return state_->c && !xcb_connection_has_error(state_->c) && state_->screen; }

std::uint32_t TestWindows::create(const TestWindowSpec& spec) {
  xcb_window_t window = xcb_generate_id(state_->c);
  std::uint32_t values[] = {state_->screen->white_pixel};
  xcb_create_window(state_->c, XCB_COPY_FROM_PARENT, window, state_->screen->root, static_cast<std::int16_t>(spec.bounds.x),
                    static_cast<std::int16_t>(spec.bounds.y), static_cast<std::uint16_t>(spec.bounds.width),
                    static_cast<std::uint16_t>(spec.bounds.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    state_->screen->root_visual, XCB_CW_BACK_PIXEL, values);
  if (spec.pid) state_->cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(*spec.pid)});
  // WM_CLASS holds two strings, instance and class, each ended by a null byte: "term" gives
  // "term\0term\0", 10 bytes.
  std::string wmClass = spec.wmClass + '\0' + spec.wmClass + '\0';
  xcb_change_property(state_->c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
  if (spec.name) {
    xcb_change_property(state_->c, XCB_PROP_MODE_REPLACE, window, state_->atom("_NET_WM_NAME"),
                        state_->atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(spec.name->size()),
                        spec.name->data());
  }
  if (spec.opacity) {
    // Opacity 0 to 1 is scaled to the full 32-bit range: 1.0 gives 0xFFFFFFFF and 0.5 gives
    // 0x7FFFFFFF after truncation.
    state_->cardinals(window, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL,
                      {static_cast<std::uint32_t>(*spec.opacity * 4294967295.0)});
  }
  if (!spec.type.empty()) {
    std::string type = "_NET_WM_WINDOW_TYPE_" + spec.type;
    state_->cardinals(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {state_->atom(type.c_str())});
  }
  if (spec.map) xcb_map_window(state_->c, window);
  state_->windows.push_back(window);
  return window;
}

void TestWindows::destroy(std::uint32_t window) {
  xcb_destroy_window(state_->c, window);
  sync();
}

void TestWindows::setStacking(const std::vector<std::uint32_t>& frontToBack) {
  // The property lists windows from the bottom up, so {A, B, C} with A in front is stored as C, B,
  // A.
  std::vector<std::uint32_t> bottomToTop(frontToBack.rbegin(), frontToBack.rend());
  state_->cardinals(state_->screen->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, bottomToTop);
}

void TestWindows::setActive(std::uint32_t window) {
  state_->cardinals(state_->screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {window});
}

void TestWindows::paint(std::uint32_t window, const PixelImage& image) {
  xcb_pixmap_t pixmap = xcb_generate_id(state_->c);
  // The pixmap has the root's depth, as the windows do, because a background pixmap must match its
  // window's depth.
  xcb_create_pixmap(state_->c, state_->screen->root_depth, pixmap, window, static_cast<std::uint16_t>(image.width),
                    static_cast<std::uint16_t>(image.height));
  xcb_gcontext_t gc = xcb_generate_id(state_->c);
  xcb_create_gc(state_->c, gc, pixmap, 0, nullptr);
  // Strips of rows keep each request under the server's size limit.
  const int rowsPerStrip = 16;
  std::vector<std::uint8_t> strip;
  for (int top = 0; top < image.height; top += rowsPerStrip) {
    // The last strip may be shorter: 40 rows go out as 16, 16 and 8.
    int rows = std::min(rowsPerStrip, image.height - top);
    strip.assign(static_cast<std::size_t>(image.width) * rows * 4, 0);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const std::uint8_t* px = &image.rgb[(static_cast<std::size_t>(top + y) * image.width + x) * 3];
        std::uint8_t* out = &strip[(static_cast<std::size_t>(y) * image.width + x) * 4];
        // Three RGB bytes become four in the order blue, green, red, unused: pure red turns into
        // 0, 0, 255, 0.
        out[0] = px[2];
        out[1] = px[1];
        out[2] = px[0];
      }
    }
    xcb_put_image(state_->c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(image.width),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0, state_->screen->root_depth,
                  static_cast<std::uint32_t>(strip.size()), strip.data());
  }
  std::uint32_t values[] = {pixmap};
  // As the background, the image is repainted by the server after an exposure, with no event loop
  // here. An image smaller than the window repeats as tiles.
  xcb_change_window_attributes(state_->c, window, XCB_CW_BACK_PIXMAP, values);
  // Zero width and height extend the area to the window's edges; clearing it draws the new
  // background.
  xcb_clear_area(state_->c, 0, window, 0, 0, 0, 0);
  xcb_free_gc(state_->c, gc);
  // Only the id is given up; the server keeps the pixels while the window's background uses them.
  xcb_free_pixmap(state_->c, pixmap);
  sync();
}

void TestWindows::sync() {
  // The reply itself is unused. Waiting for it sends the buffered requests and proves the server
  // has processed them, since it handles one connection's requests in order.
  std::free(xcb_get_input_focus_reply(state_->c, xcb_get_input_focus(state_->c), nullptr));
}

}  // namespace platform::x11::testing
