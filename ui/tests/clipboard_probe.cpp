// Prints what the owner of the X clipboard offers: one line per target, then the UTF-8 text
// after a line "--". A separate X client, so the test sees what other applications see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Asks the selection's owner for one target and copies its reply into bytes. False means that the
// owner refused or that there is no owner; bytes and type then keep what they held before.
bool convert(Display* display, Window window, Atom selection, Atom target, Atom property,
             std::vector<unsigned char>& bytes, Atom& type) {
  XConvertSelection(display, selection, target, property, window, CurrentTime);
  XFlush(display);
  XEvent event;
  for (;;) {
    XNextEvent(display, &event);
    if (event.type == SelectionNotify) break;
  }
  if (event.xselection.property == None) return false;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                     &data);
  // Xlib hands back format 32 items as an array of C long, so on a 64-bit platform three atoms
  // take 24 bytes, not 12. Other formats are packed at format / 8 bytes per item.
  const unsigned long size = format == 32 ? count * sizeof(long) : count * static_cast<unsigned long>(format / 8);
  bytes.assign(data, data + size);
  XFree(data);
  return true;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom property = XInternAtom(display, "OSTREL_PROBE", False);
  std::vector<unsigned char> bytes;
  Atom type = None;
  if (!convert(display, window, clipboard, XInternAtom(display, "TARGETS", False), property, bytes, type)) return 3;
  // The cast fits the copied reply because Atom is an unsigned long, the same size as the longs of
  // a format 32 property.
  const auto* atoms = reinterpret_cast<const Atom*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size() / sizeof(Atom); ++i) {
    char* name = XGetAtomName(display, atoms[i]);
    std::printf("%s\n", name);
    XFree(name);
  }
  std::printf("--\n");
  // A refused text conversion is not an error: the marker line is then the last output and the
  // exit code is still 0.
  if (convert(display, window, clipboard, XInternAtom(display, "UTF8_STRING", False), property, bytes, type))
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  XCloseDisplay(display);
  return 0;
}
