/*
 * Plays the X clipboard manager and reads the clipboard as a separate client, each over its own
 * display connection. Start claims the manager selection; serve then takes a save request, asks
 * the clipboard's owner for the data, and answers the requester once that transfer has ended. Both
 * waits alternate between draining Xlib's event queue and polling the socket in 25 ms steps.
 */
#include "tests/x11_clipboard_manager.h"

#include <X11/Xlib.h>
#include <poll.h>

struct Fake_Clipboard_Manager {
  Display* x;
  Window window;
  Atom manager, save, clipboard, type, kept;
};

Fake_Clipboard_Manager* fake_clipboard_manager_start() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return nullptr;
  // The window is never mapped; it exists to own the selection and to receive the converted data
  // as a property.
  auto* m = new Fake_Clipboard_Manager{x, XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0),
                                       XInternAtom(x, "CLIPBOARD_MANAGER", False), XInternAtom(x, "SAVE_TARGETS", False),
                                       XInternAtom(x, "CLIPBOARD", False),
                                       XInternAtom(x, "application/x-tarno-clipboard", False),
                                       XInternAtom(x, "KEPT", False)};
  // The sync makes the server process the claim before this returns, so a program started
  // afterwards finds a manager.
  XSetSelectionOwner(x, m->manager, m->window, CurrentTime);
  XSync(x, False);
  return m;
}

// True means a save request was answered, even if no data arrived; `bytes` then keeps its earlier
// content.
bool fake_clipboard_manager_serve(Fake_Clipboard_Manager* m, std::vector<uint8_t>* bytes, int timeout_ms) {
  Display* x = m->x;
  XSelectionRequestEvent request = {};
  for (int waited = 0; waited < timeout_ms; waited += 25) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == SelectionRequest && e.xselectionrequest.selection == m->manager &&
          e.xselectionrequest.target == m->save) {
        // The request is kept because the data comes in a later event. A zero requestor means no
        // save is pending, so a notify without one is ignored.
        request = e.xselectionrequest;
        XConvertSelection(x, m->clipboard, m->type, m->kept, m->window, CurrentTime);
        XFlush(x);
      } else if (e.type == SelectionNotify && e.xselection.selection == m->clipboard && request.requestor) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // The property differs from `kept` when the owner refused the conversion. The length
        // counts 32-bit units, so 1 << 22 allows 16 MiB.
        if (e.xselection.property == m->kept &&
            XGetWindowProperty(x, m->window, m->kept, 0, 1 << 22, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
          bytes->assign(data, data + count);
        }
        if (data) XFree(data);
        // The reply follows the copy because the requester may exit once told the save is over,
        // taking its clipboard data along.
        XSelectionEvent reply = {};
        reply.type = SelectionNotify;
        reply.display = x;
        reply.requestor = request.requestor;
        reply.selection = m->manager;
        reply.target = m->save;
        reply.property = request.property;
        reply.time = request.time;
        XSendEvent(x, request.requestor, False, NoEventMask, (XEvent*)&reply);
        XFlush(x);
        return true;
      }
    }
    // Polling comes after the drain, since events Xlib has already queued no longer show on the
    // socket. An early wake-up still counts as 25 ms, so a timeout of 1000 means at most 40
    // passes.
    pollfd fd = {ConnectionNumber(x), POLLIN, 0};
    poll(&fd, 1, 25);
  }
  return false;
}

void fake_clipboard_manager_stop(Fake_Clipboard_Manager* m) {
  XDestroyWindow(m->x, m->window);
  XCloseDisplay(m->x);
  delete m;
}

bool x11_clipboard_read_text(std::string* out, int timeout_ms) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom kept = XInternAtom(x, "KEPT", False);
  XConvertSelection(x, clipboard, utf8, kept, w, CurrentTime);
  XFlush(x);
  bool ok = false;
  bool done = false;
  for (int waited = 0; waited < timeout_ms && !done; waited += 25) {
    while (XPending(x) && !done) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type != SelectionNotify) continue;
      // The first notify settles the call either way, so a refused conversion returns false
      // without using up the timeout.
      done = true;
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (e.xselection.property == kept &&
          XGetWindowProperty(x, w, kept, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
              Success &&
          data) {
        out->assign((const char*)data, count);
        ok = true;
      }
      if (data) XFree(data);
    }
    pollfd fd = {ConnectionNumber(x), POLLIN, 0};
    if (!done) poll(&fd, 1, 25);
  }
  XDestroyWindow(x, w);
  XCloseDisplay(x);
  return ok;
}
