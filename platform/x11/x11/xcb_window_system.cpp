// The window list, the active window and window images over xcb, and the idle time over
// the X screen-saver extension. X headers stay in this file.
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/x11/window_system.h"

namespace platform::x11 {

namespace {

template <typename T>
struct Reply {
  T* value = nullptr;
  explicit Reply(T* v) : value(v) {}
  ~Reply() { std::free(value); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

class Connection {
 public:
  Connection() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (!connection_ || xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    root_ = it.data->root;
    ok_ = true;
  }
  ~Connection() {
    if (connection_) xcb_disconnect(connection_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return ok_ && !xcb_connection_has_error(connection_); }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) {
    auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    atoms_[name] = value;
    return value;
  }

  xcb_get_property_cookie_t ask(xcb_window_t window, xcb_atom_t property) {
    return xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  bool ok_ = false;
  std::map<std::string, xcb_atom_t> atoms_;
};

// A property reply: absent when the window does not carry the property, refused when the
// server would not tell (an untrusted client; a window that has gone is no refusal).
struct Property {
  bool present = false;
  bool refused = false;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string bytes;
  int format = 0;

  static Property take(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    Property out;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    if (error) {
      out.refused = error->error_code != XCB_WINDOW;
      std::free(error);
    }
    if (!reply || reply->type == XCB_ATOM_NONE) return out;
    out.present = true;
    out.type = reply->type;
    out.format = reply->format;
    int length = xcb_get_property_value_length(reply.value);
    out.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.value)), static_cast<std::size_t>(length));
    return out;
  }
  std::vector<std::uint32_t> cardinals() const {
    std::vector<std::uint32_t> out;
    if (format != 32) return out;
    out.resize(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  std::optional<std::uint32_t> cardinal() const {
    auto values = cardinals();
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

struct PendingWindow {
  xcb_window_t window;
  xcb_get_property_cookie_t pid, wmClass, type, opacity, extents, state, desktop, netName, name;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t position;
  xcb_get_window_attributes_cookie_t attributes;
};

std::vector<xcb_window_t> stackingFrontToBack(Connection& c) {
  std::vector<xcb_window_t> windows;
  Property stacking = Property::take(c.get(), c.ask(c.root(), c.atom("_NET_CLIENT_LIST_STACKING")));
  if (stacking.present) {
    for (std::uint32_t w : stacking.cardinals()) windows.push_back(w);
  } else {
    // Without a window manager's list, the root's children in stacking order.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), nullptr));
    if (tree) {
      xcb_window_t* children = xcb_query_tree_children(tree.value);
      windows.assign(children, children + xcb_query_tree_children_length(tree.value));
    }
  }
  std::reverse(windows.begin(), windows.end());
  return windows;
}

std::optional<std::vector<WindowEntry>> readWindowList(Connection& c, unsigned options) {
  if (!c.ok()) return std::nullopt;
  const xcb_atom_t pidAtom = c.atom("_NET_WM_PID"), typeAtom = c.atom("_NET_WM_WINDOW_TYPE"),
                   opacityAtom = c.atom("_NET_WM_WINDOW_OPACITY"), extentsAtom = c.atom("_NET_FRAME_EXTENTS"),
                   stateAtom = c.atom("_NET_WM_STATE"), desktopAtom = c.atom("_NET_WM_DESKTOP"),
                   netNameAtom = c.atom("_NET_WM_NAME");
  const xcb_atom_t normal = c.atom("_NET_WM_WINDOW_TYPE_NORMAL"), dialog = c.atom("_NET_WM_WINDOW_TYPE_DIALOG"),
                   utility = c.atom("_NET_WM_WINDOW_TYPE_UTILITY"), dock = c.atom("_NET_WM_WINDOW_TYPE_DOCK"),
                   desktopType = c.atom("_NET_WM_WINDOW_TYPE_DESKTOP"), hidden = c.atom("_NET_WM_STATE_HIDDEN"),
                   sticky = c.atom("_NET_WM_STATE_STICKY");
  std::optional<std::uint32_t> currentDesktop =
      Property::take(c.get(), c.ask(c.root(), c.atom("_NET_CURRENT_DESKTOP"))).cardinal();

  std::vector<PendingWindow> pending;
  for (xcb_window_t window : stackingFrontToBack(c)) {
    PendingWindow p{window,
                    c.ask(window, pidAtom),
                    c.ask(window, XCB_ATOM_WM_CLASS),
                    c.ask(window, typeAtom),
                    c.ask(window, opacityAtom),
                    c.ask(window, extentsAtom),
                    c.ask(window, stateAtom),
                    c.ask(window, desktopAtom),
                    c.ask(window, netNameAtom),
                    c.ask(window, XCB_ATOM_WM_NAME),
                    xcb_get_geometry(c.get(), window),
                    xcb_translate_coordinates(c.get(), window, c.root(), 0, 0),
                    xcb_get_window_attributes(c.get(), window)};
    pending.push_back(p);
  }
  std::vector<WindowEntry> entries;
  for (const PendingWindow& p : pending) {
    Property pid = Property::take(c.get(), p.pid), wmClass = Property::take(c.get(), p.wmClass),
             type = Property::take(c.get(), p.type), opacity = Property::take(c.get(), p.opacity),
             extents = Property::take(c.get(), p.extents), state = Property::take(c.get(), p.state),
             desktop = Property::take(c.get(), p.desktop), netName = Property::take(c.get(), p.netName),
             name = Property::take(c.get(), p.name);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c.get(), p.geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c.get(), p.position, nullptr));
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c.get(), p.attributes, nullptr));
    if (!geometry || !attributes) continue;  // gone meanwhile

    WindowEntry entry;
    entry.number = p.window;
    if (auto value = pid.cardinal()) entry.ownerPID = static_cast<std::int32_t>(*value);
    if (wmClass.present) {
      // WM_CLASS holds the instance and the class, each ended by a NUL.
      std::size_t split = wmClass.bytes.find('\0');
      if (split != std::string::npos) {
        std::string klass = wmClass.bytes.substr(split + 1);
        if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
        entry.ownerName = klass;
      }
    }
    std::vector<std::uint32_t> types = type.cardinals();
    bool isDock = false, isDesktop = false;
    if (!types.empty()) {
      xcb_atom_t first = types.front();
      isDock = first == dock;
      isDesktop = first == desktopType;
      if (isDock) entry.layer = 20;
      else if (isDesktop) entry.layer = -2147483623;
      else if (first == normal || first == dialog || first == utility) entry.layer = 0;
      else entry.layer = 101;
    } else if (attributes->override_redirect) {
      entry.layer = 101;
    }
    if (auto value = opacity.cardinal()) entry.alpha = static_cast<double>(*value) / 4294967295.0;
    double left = 0, right = 0, top = 0, bottom = 0;
    if (auto values = extents.cardinals(); values.size() >= 4) {
      left = values[0];
      right = values[1];
      top = values[2];
      bottom = values[3];
    }
    double x = position ? position->dst_x : geometry->x;
    double y = position ? position->dst_y : geometry->y;
    entry.bounds = Rect{x - left, y - top, geometry->width + left + right, geometry->height + top + bottom};
    if (netName.present) entry.name = netName.bytes;
    else if (name.present) entry.name = name.bytes;
    else entry.nameRefused = netName.refused || name.refused;
    bool isHidden = false, isSticky = false;
    for (std::uint32_t s : state.cardinals()) {
      isHidden = isHidden || s == hidden;
      isSticky = isSticky || s == sticky;
    }
    std::optional<std::uint32_t> onDesktop = desktop.cardinal();
    bool onCurrentDesktop = !currentDesktop || !onDesktop || *onDesktop == *currentDesktop ||
                            *onDesktop == 0xFFFFFFFFu || isSticky;
    entry.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !isHidden && onCurrentDesktop;

    if ((options & kExcludeDesktopElements) && (isDock || isDesktop)) continue;
    if ((options & kOnScreenOnly) && !entry.onScreen) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

class XcbWindowSystem final : public WindowSystem {
 public:
  XcbWindowSystem() {
    if (const char* name = std::getenv("DISPLAY"); name && *name) display_ = XOpenDisplay(nullptr);
  }
  ~XcbWindowSystem() override {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return connection_.ok(); }

  std::optional<FrontmostApplication> frontmostApplication() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connection_.ok()) return std::nullopt;
    auto active = Property::take(connection_.get(), connection_.ask(connection_.root(),
                                                                    connection_.atom("_NET_ACTIVE_WINDOW")))
                      .cardinal();
    if (!active || *active == 0) return std::nullopt;
    FrontmostApplication app;
    Property pid = Property::take(connection_.get(), connection_.ask(*active, connection_.atom("_NET_WM_PID")));
    if (auto value = pid.cardinal()) app.pid = static_cast<std::int32_t>(*value);
    Property wmClass = Property::take(connection_.get(), connection_.ask(*active, XCB_ATOM_WM_CLASS));
    if (wmClass.present) {
      std::size_t split = wmClass.bytes.find('\0');
      if (split != std::string::npos) {
        std::string klass = wmClass.bytes.substr(split + 1);
        if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
        if (!klass.empty()) {
          app.bundleIdentifier = klass;
          app.localizedName = klass;
        }
      }
    }
    return app;
  }

  std::optional<std::vector<WindowEntry>> windowList(unsigned options) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return readWindowList(connection_, options);
  }

  double idleSeconds() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!display_) return 0;
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(display_, &eventBase, &errorBase)) return 0;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return 0;
    double seconds = 0;
    if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info)) seconds = info->idle / 1000.0;
    XFree(info);
    return seconds;
  }

 private:
  std::mutex mutex_;
  Connection connection_;
  Display* display_ = nullptr;
};

PixelImage scaled(const PixelImage& source, int width, int height) {
  if (width <= 0 || height <= 0 || (width == source.width && height == source.height)) return source;
  PixelImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  double sx = static_cast<double>(source.width) / width, sy = static_cast<double>(source.height) / height;
  for (int y = 0; y < height; ++y) {
    double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, source.height - 1.0);
    int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, source.height - 1);
    double wy = fy - y0;
    for (int x = 0; x < width; ++x) {
      double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, source.width - 1.0);
      int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, source.width - 1);
      double wx = fx - x0;
      for (int ch = 0; ch < 3; ++ch) {
        auto at = [&](int px, int py) { return source.rgb[(static_cast<std::size_t>(py) * source.width + px) * 3 + ch]; };
        double v = (1 - wy) * ((1 - wx) * at(x0, y0) + wx * at(x1, y0)) + wy * ((1 - wx) * at(x0, y1) + wx * at(x1, y1));
        out.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + ch] = static_cast<std::uint8_t>(std::lround(v));
      }
    }
  }
  return out;
}

class XcbWindowCapture final : public WindowCapture {
 public:
  bool ok() const { return connection_.ok(); }

  Result<std::vector<CapturableWindow>, CaptureError> shareableWindows(bool onScreenOnly) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto list = readWindowList(connection_, onScreenOnly ? kOnScreenOnly : 0);
    if (!list) return platform::fail(CaptureError{"the window list cannot be read"});
    std::vector<CapturableWindow> out;
    for (const WindowEntry& entry : *list) {
      CapturableWindow window{entry.number, 0, 0, 1};
      if (entry.bounds) {
        window.width = entry.bounds->width;
        window.height = entry.bounds->height;
      }
      out.push_back(window);
    }
    return out;
  }

  Result<PixelImage, CaptureError> image(std::uint32_t windowID, int width, int height) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connection_.ok()) return platform::fail(CaptureError{"no connection to the X server"});
    xcb_connection_t* c = connection_.get();
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, windowID), &error));
    if (!geometry) {
      std::free(error);
      return platform::fail(CaptureError{"the window is gone"});
    }
    error = nullptr;
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, windowID, 0, 0, geometry->width, geometry->height, ~0u),
        &error));
    if (!image) {
      int code = error ? error->error_code : 0;
      std::free(error);
      return platform::fail(CaptureError{"the window image cannot be read (X error " + std::to_string(code) + ")"});
    }
    int bitsPerPixel = 0;
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
      if (it.data->depth == image->depth) bitsPerPixel = it.data->bits_per_pixel;
    }
    if (bitsPerPixel != 32 || (image->depth != 24 && image->depth != 32)) {
      return platform::fail(CaptureError{"unsupported window depth " + std::to_string(image->depth)});
    }
    PixelImage out;
    out.width = geometry->width;
    out.height = geometry->height;
    const std::uint8_t* data = xcb_get_image_data(image.value);
    std::size_t needed = static_cast<std::size_t>(out.width) * out.height * 4;
    if (static_cast<std::size_t>(xcb_get_image_data_length(image.value)) < needed) {
      return platform::fail(CaptureError{"the window image is incomplete"});
    }
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(out.width) * out.height; i < n; ++i) {
      // Little-endian 32-bit pixels: blue, green, red, unused.
      out.rgb[i * 3] = data[i * 4 + 2];
      out.rgb[i * 3 + 1] = data[i * 4 + 1];
      out.rgb[i * 3 + 2] = data[i * 4];
    }
    return scaled(out, width, height);
  }

 private:
  std::mutex mutex_;
  Connection connection_;
};

}  // namespace

std::shared_ptr<WindowSystem> openWindowSystem() {
  if (const char* name = std::getenv("DISPLAY"); !name || !*name) return nullptr;
  auto system = std::make_shared<XcbWindowSystem>();
  if (!system->ok()) return nullptr;
  return system;
}

std::shared_ptr<WindowCapture> openWindowCapture() {
  if (const char* name = std::getenv("DISPLAY"); !name || !*name) return nullptr;
  auto capture = std::make_shared<XcbWindowCapture>();
  if (!capture->ok()) return nullptr;
  return capture;
}

}  // namespace platform::x11
