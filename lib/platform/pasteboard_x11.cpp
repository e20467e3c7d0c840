/*
 * Shares one clipboard type between processes over X11 from a single background thread. Callers
 * leave a declare or a read in `Pasteboard` under its mutex and write to an eventfd; the thread
 * picks it up in `_commands`, drains X events through `_event`, and puts results back under the
 * same mutex, where callers poll for them. From the thread's start until it is joined, the thread
 * alone uses the display connection, so no lock guards that. Closing lets the thread offer its
 * data to a clipboard manager first, and tears down window and connection after the join.
 */
#include "lib/platform/pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "lib/platform/futex.h"

namespace {

constexpr const char* TARGET_NAME = "application/x-tarno-clipboard";

// Xlib's default error handler ends the process. Errors on our own
// connections (a requestor window that went away) are expected and
// ignored; those of other connections (SDL's) go to the previous handler.
constexpr int OWN_DISPLAYS_MAX = 8;
std::atomic<Display*> g_own_displays[OWN_DISPLAYS_MAX];
std::atomic<XErrorHandler> g_previous_handler{nullptr};
std::once_flag g_handler_once;

// The handler is process-wide, so the event's display decides who deals with an error: a match in
// the list drops it, anything else is passed on. Xlib ignores the return value.
int _error_handler(Display* display, XErrorEvent* event) {
  for (auto& own : g_own_displays) {
    if (own.load() == display) return 0;
  }
  XErrorHandler previous = g_previous_handler.load();
  return previous ? previous(display, event) : 0;
}

// Adding swaps the first null slot for `display`; removing swaps the slot that holds `display` for
// null. The compare-exchange keeps two threads from claiming the same slot. With all 8 slots in
// use an add changes nothing.
void _own_display(Display* display, bool add) {
  for (auto& own : g_own_displays) {
    Display* expected = add ? nullptr : display;
    if (own.compare_exchange_strong(expected, add ? display : nullptr)) return;
  }
}

}  // namespace

struct Pasteboard {
  Display* display;
  Window window;
  Atom clipboard, targets, type, property, incr, manager, save_targets;
  int xfixes_event_base;
  int64_t max_property_bytes;
  int wake_fd;
  pthread_t thread;
  std::atomic<bool> quit;

  std::mutex mutex;  // guards what the application thread and the thread share
  // Unequal while a declare waits for the thread. Counters rather than a flag, so that a declare
  // arriving while another is carried out is not lost.
  uint64_t declare_requested, declare_done;
  Pasteboard_Render render;
  void* render_user;
  bool read_wanted;
  int64_t read_for;
  int64_t change_count;
  bool owner_is_us;
  bool declare_failed;
  Pasteboard_Read read_result;
  std::vector<uint8_t> read_bytes;
  int64_t read_result_for;

  // pasteboard thread only
  bool owned;
  bool reading;
  // Kept apart from `read_for`, which a newer pasteboard_read_begin may overwrite while this read
  // still runs.
  int64_t reading_for;
  int64_t read_deadline;
};

namespace {

// An eventfd adds up its writes, so a wake sent while the thread is busy makes its next poll
// return at once, and several wakes merge into one.
void _wake(Pasteboard* p) {
  uint64_t one = 1;
  ssize_t n = ::write(p->wake_fd, &one, sizeof one);
  (void)n;
}

// Ends the running read whatever its outcome. Result, bytes and change count are stored under one
// lock, so pasteboard_read_take cannot see a mix of two reads.
void _read_finish(Pasteboard* p, Pasteboard_Read result, std::vector<uint8_t>&& bytes) {
  p->reading = false;
  std::lock_guard<std::mutex> hold(p->mutex);
  p->read_result = result;
  p->read_bytes = std::move(bytes);
  p->read_result_for = p->reading_for;
}

// Sends a reply in every case; a `property` left at None is the refusal. That covers a selection
// not owned, an unknown target, a null `render`, and bytes that are empty or exceed
// `max_property_bytes`.
void _answer_request(Pasteboard* p, const XSelectionRequestEvent& request) {
  XSelectionEvent reply = {};
  reply.type = SelectionNotify;
  reply.display = p->display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // obsolete requestors name no property: the target stands in for it
  Atom property = request.property != None ? request.property : request.target;
  Pasteboard_Render render;
  void* user;
  {
    // Copied out so that rendering runs without the lock and cannot hold up the application
    // thread. A render already started may therefore still use the old `user` after a new
    // pasteboard_declare has returned.
    std::lock_guard<std::mutex> hold(p->mutex);
    render = p->render;
    user = p->render_user;
  }
  if (request.selection == p->clipboard && p->owned) {
    if (request.target == p->targets) {
      Atom list[2] = {p->targets, p->type};
      XChangeProperty(p->display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      (const unsigned char*)list, 2);
      reply.property = property;
    } else if (request.target == p->type && render) {
      std::vector<uint8_t> bytes = render(user);
      if (!bytes.empty() && (int64_t)bytes.size() <= p->max_property_bytes) {
        XChangeProperty(p->display, request.requestor, property, p->type, 8, PropModeReplace, bytes.data(),
                        (int)bytes.size());
        reply.property = property;
      }
    }
  }
  // Sent after the property is written, because the requestor may read it as soon as this event
  // arrives.
  XSendEvent(p->display, request.requestor, False, NoEventMask, (XEvent*)&reply);
  XFlush(p->display);
}

void _read_property(Pasteboard* p) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A read of length 0 fetches no data but reports the type, the format and, in `after`, the full
  // size in bytes, so an oversized payload is turned down before it is transferred.
  if (XGetWindowProperty(p->display, p->window, p->property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success) {
    _read_finish(p, Pasteboard_Read::none, {});
    return;
  }
  if (data) XFree(data);
  // incremental transfers are not offered by our own writers
  if (type == p->incr || type == None || format != 8) {
    XDeleteProperty(p->display, p->window, p->property);
    _read_finish(p, Pasteboard_Read::none, {});
    return;
  }
  if ((int64_t)after > PASTEBOARD_PAYLOAD_MAX) {
    XDeleteProperty(p->display, p->window, p->property);
    _read_finish(p, Pasteboard_Read::too_large, {});
    return;
  }
  data = nullptr;
  // The length counts 32-bit units, rounded up: 5 bytes ask for (5 + 3) / 4 = 2 units, and `count`
  // still comes back as 5. True deletes the property once it is read to its end.
  if (XGetWindowProperty(p->display, p->window, p->property, 0, (long)((after + 3) / 4), True, AnyPropertyType,
                         &type, &format, &count, &after, &data) != Success ||
      format != 8) {
    if (data) XFree(data);
    _read_finish(p, Pasteboard_Read::none, {});
    return;
  }
  std::vector<uint8_t> bytes(data, data + count);
  XFree(data);
  _read_finish(p, bytes.empty() ? Pasteboard_Read::none : Pasteboard_Read::data, std::move(bytes));
}

// One event; returns true for the answer to a hand-over.
bool _event(Pasteboard* p, XEvent* e) {
  if (e->type == p->xfixes_event_base + XFixesSelectionNotify) {
    auto* n = (XFixesSelectionNotifyEvent*)e;
    if (n->selection == p->clipboard) {
      std::lock_guard<std::mutex> hold(p->mutex);
      p->change_count++;
      p->owner_is_us = n->owner == p->window;
    }
    return false;
  }
  switch (e->type) {
    case SelectionClear:
      if (e->xselectionclear.selection == p->clipboard) p->owned = false;
      return false;
    case SelectionRequest:
      _answer_request(p, e->xselectionrequest);
      return false;
    case SelectionNotify:
      if (e->xselection.selection == p->manager) return true;
      if (e->xselection.selection != p->clipboard || !p->reading) return false;
      // None means that the owner refused the type or that nobody owns the selection.
      if (e->xselection.property == None) _read_finish(p, Pasteboard_Read::none, {});
      else _read_property(p);
      return false;
    default:
      return false;
  }
}

void _commands(Pasteboard* p) {
  bool declare = false, read = false;
  int64_t read_for = 0;
  uint64_t requested = 0;
  {
    std::lock_guard<std::mutex> hold(p->mutex);
    declare = p->declare_requested != p->declare_done;
    requested = p->declare_requested;
    read = p->read_wanted;
    read_for = p->read_for;
    p->read_wanted = false;
  }
  if (declare) {
    XSetSelectionOwner(p->display, p->clipboard, p->window, CurrentTime);
    // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
    p->owned = XGetSelectionOwner(p->display, p->clipboard) == p->window;
    std::lock_guard<std::mutex> hold(p->mutex);
    // Stores the count seen at the start, not the current one: if 3 was copied and another declare
    // has made it 4 since, 3 != 4 makes the next turn declare again.
    p->declare_done = requested;
    p->declare_failed = !p->owned;
  }
  if (read) {
    XDeleteProperty(p->display, p->window, p->property);
    XConvertSelection(p->display, p->clipboard, p->type, p->property, p->window, CurrentTime);
    XFlush(p->display);
    p->reading = true;
    p->reading_for = read_for;
    p->read_deadline = clock_monotonic_ns() + PASTEBOARD_READ_TIMEOUT_NS;
  }
}

// Drain XPending before calling this: events Xlib has already queued no longer make the socket
// readable, so poll would sleep past them.
void _wait(Pasteboard* p, int timeout_ms) {
  pollfd fds[2] = {{ConnectionNumber(p->display), POLLIN, 0}, {p->wake_fd, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN)) {
    uint64_t count;
    // Resets the eventfd to 0; otherwise each later poll would return at once.
    ssize_t n = ::read(p->wake_fd, &count, sizeof count);
    (void)n;
  }
}

// The promised data goes to a clipboard manager (ICCCM SAVE_TARGETS), which
// asks for it before it answers.
void _hand_over(Pasteboard* p) {
  if (!p->owned || XGetSelectionOwner(p->display, p->manager) == None) return;
  XConvertSelection(p->display, p->manager, p->save_targets, None, p->window, CurrentTime);
  XFlush(p->display);
  int64_t deadline = clock_monotonic_ns() + PASTEBOARD_HANDOVER_TIMEOUT_NS;
  while (clock_monotonic_ns() < deadline) {
    while (XPending(p->display)) {
      XEvent e;
      XNextEvent(p->display, &e);
      if (_event(p, &e)) return;
    }
    _wait(p, 50);
  }
}

void* _thread(void* data) {
  auto* p = (Pasteboard*)data;
  pthread_setname_np(pthread_self(), "pasteboard");
  while (!p->quit.load(std::memory_order_acquire)) {
    _commands(p);
    while (XPending(p->display)) {
      XEvent e;
      XNextEvent(p->display, &e);
      _event(p, &e);
    }
    if (p->reading && clock_monotonic_ns() >= p->read_deadline) _read_finish(p, Pasteboard_Read::none, {});
    // A running read needs its deadline checked, hence the short wait. Without one, an X event or
    // a wake normally ends the poll long before the second is over.
    _wait(p, p->reading ? 50 : 1000);
  }
  _hand_over(p);
  return nullptr;
}

}  // namespace

Pasteboard* pasteboard_open(const char* display_name) {
  // Installed once only: a second XSetErrorHandler would return our own handler as the previous
  // one, which would then call itself without end.
  std::call_once(g_handler_once, [] { g_previous_handler.store(XSetErrorHandler(_error_handler)); });
  Display* display = XOpenDisplay(display_name);
  if (!display) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return nullptr;
  }
  auto* p = new Pasteboard();
  p->display = display;
  _own_display(display, true);
  p->xfixes_event_base = event_base;
  p->window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  p->clipboard = XInternAtom(display, "CLIPBOARD", False);
  p->targets = XInternAtom(display, "TARGETS", False);
  p->type = XInternAtom(display, TARGET_NAME, False);
  p->property = XInternAtom(display, "TARNO_CLIPBOARD_DATA", False);
  p->incr = XInternAtom(display, "INCR", False);
  p->manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  p->save_targets = XInternAtom(display, "SAVE_TARGETS", False);
  long units = XExtendedMaxRequestSize(display);
  if (units == 0) units = XMaxRequestSize(display);
  // Request limits count 4-byte units, and 1024 bytes are kept back for the request's own fields.
  // A limit of 4194303 units gives 16777212 - 1024 = 16776188 bytes, just below the 16777216 cap.
  p->max_property_bytes = std::min<int64_t>(PASTEBOARD_PAYLOAD_MAX, (int64_t)units * 4 - 1024);
  XFixesSelectSelectionInput(display, p->window, p->clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(display);
  p->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p->wake_fd < 0 || pthread_create(&p->thread, nullptr, _thread, p) != 0) {
    if (p->wake_fd >= 0) ::close(p->wake_fd);
    XDestroyWindow(display, p->window);
    _own_display(display, false);
    XCloseDisplay(display);
    delete p;
    return nullptr;
  }
  return p;
}

void pasteboard_close(Pasteboard* p) {
  if (!p) return;
  p->quit.store(true, std::memory_order_release);
  _wake(p);
  // Nothing below may move above the join: the thread uses the window, the connection and the
  // eventfd until it returns, hand-over included.
  pthread_join(p->thread, nullptr);
  ::close(p->wake_fd);
  XDestroyWindow(p->display, p->window);
  XCloseDisplay(p->display);
  // Unlisted only after closing, since XCloseDisplay syncs and can still deliver errors of the
  // last requests.
  _own_display(p->display, false);
  delete p;
}

void pasteboard_declare(Pasteboard* p, Pasteboard_Render render, void* user) {
  {
    std::lock_guard<std::mutex> hold(p->mutex);
    p->render = render;
    p->render_user = user;
    p->declare_requested++;
  }
  _wake(p);
}

Pasteboard_Status pasteboard_status(Pasteboard* p) {
  std::lock_guard<std::mutex> hold(p->mutex);
  bool declaring = p->declare_requested != p->declare_done;
  return {p->change_count, p->owner_is_us || declaring, p->declare_failed};
}

void pasteboard_read_begin(Pasteboard* p, int64_t for_change) {
  {
    std::lock_guard<std::mutex> hold(p->mutex);
    p->read_wanted = true;
    p->read_for = for_change;
    p->read_result = Pasteboard_Read::pending;
    p->read_bytes.clear();
  }
  _wake(p);
}

// Taking an answer sets the state back to `pending`, so a second call reports `pending` until
// another read ends. `out` must not be null once an answer is ready; `for_change` may be.
Pasteboard_Read pasteboard_read_take(Pasteboard* p, std::vector<uint8_t>* out, int64_t* for_change) {
  std::lock_guard<std::mutex> hold(p->mutex);
  Pasteboard_Read r = p->read_result;
  if (r == Pasteboard_Read::pending) return r;
  *out = std::move(p->read_bytes);
  p->read_bytes.clear();
  if (for_change) *for_change = p->read_result_for;
  p->read_result = Pasteboard_Read::pending;
  return r;
}
