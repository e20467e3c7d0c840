// Script server transport: the listener, the token file, the receive threads
// and the hand-over of requests to the frame loop.

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "lib/hash/hash.h"
#include "lib/platform/folders.h"
#include "src/dynamic/scripting/scripting.h"

namespace {

// Both directions start with these eight bytes: script_event_header_framing_ok demands them of a
// request, and script_client_serve puts them in each reply.
constexpr uint8_t MAGIC[8] = {'O', 'S', 'T', 'R', 'E', 'V', 'I', 'N'};
// How long a stop lets replies that are already made reach their clients
// (the reply to app.quit above all).
constexpr int64_t STOP_DRAIN_NS = 1000000000;

int64_t _monotonic_ns() {
  // The monotonic clock does not jump when the wall clock is set, so deadlines made from it keep
  // their length.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t _realtime_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

uint32_t _load_u32(const uint8_t* p) {
  // The bytes are joined by shifts, least significant first, so the result does not depend on the
  // host's byte order or on the alignment of `p`.
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void _store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

bool _stopping(const Script_Server* s) { return s->stopping.load(std::memory_order_acquire) != 0; }

// Waits until `fd` is ready for `events`; false when the server stops, the
// deadline (0: none) passes or the socket fails. The stop event wakes every
// waiting thread at once, so an idle server costs no wake-ups.
bool _wait_ready(const Script_Server* s, int fd, short events, int64_t deadline_ns) {
  for (;;) {
    // The flag is tested before each poll. _signal_stop sets it before it writes the event, so a
    // thread woken by the event finds it set here.
    if (_stopping(s)) return false;
    int timeout = -1;
    if (deadline_ns) {
      int64_t left = deadline_ns - _monotonic_ns();
      if (left <= 0) return false;
      // The milliseconds are rounded up: 1500000 ns left gives a timeout of 2. Rounding down would
      // turn the last fraction of a millisecond into a timeout of 0 and a busy loop.
      timeout = (int)((left + 999999) / 1000000);
    }
    pollfd p[2] = {{fd, events, 0}, {s->stop_event, POLLIN, 0}};
    int r = poll(p, 2, timeout);
    // Errors and hang-ups also show in revents, so they count as ready; the caller's next recv,
    // sendmsg or accept then reports what happened.
    if (r > 0 && p[0].revents) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Receives exactly `length` bytes; false on a receive error, an early end of
// the stream, a passed deadline or a stop.
bool _socket_recv_all(const Script_Server* s, int fd, uint8_t* buffer, size_t length,
                      int64_t deadline_ns) {
  // A length of 0 succeeds without touching the socket, which is how a frame with an empty body
  // passes.
  size_t got = 0;
  while (got < length) {
    // MSG_DONTWAIT moves all waiting into _wait_ready, where a stop or the deadline can end it.
    // The deadline is absolute, so a peer that sends single bytes does not extend it.
    ssize_t r = recv(fd, buffer + got, length - got, MSG_DONTWAIT);
    if (r > 0) {
      got += (size_t)r;
    } else if (r == 0) {
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!_wait_ready(s, fd, POLLIN, deadline_ns)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Sends the header and the body completely, as one write where the socket
// takes it: two small writes would meet the peer's delayed acknowledgement.
bool _socket_send_all(const Script_Server* s, int fd, const uint8_t* header, size_t header_size,
                      const uint8_t* body, size_t body_size) {
  size_t total = header_size + body_size;
  size_t sent = 0;
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    // After a partial write the parts are rebuilt from `sent`. With a 64-byte header, a 100-byte
    // body and 80 bytes sent, the header part is left out and the body resumes at 16 with 84 bytes
    // to go.
    if (sent < header_size) parts[count++] = {(void*)(header + sent), header_size - sent};
    size_t body_sent = sent > header_size ? sent - header_size : 0;
    size_t body_left = body_size - body_sent;
    if (body_left > 2147483647u) body_left = 2147483647u;
    if (body_left) parts[count++] = {(void*)(body + body_sent), body_left};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = (size_t)count;
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise the default
    // action of SIGPIPE would end the whole process.
    ssize_t r = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) {
      sent += (size_t)r;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The send is tried before this wait, so a reply made just before a stop still goes out if
      // the socket has room for it. Once the server is stopping, a full socket gives up here.
      if (!_wait_ready(s, fd, POLLOUT, 0)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

int _default_accept(int listener, sockaddr* address, socklen_t* length) {
  return accept4(listener, address, length, SOCK_CLOEXEC);
}

void _close_connection(Script_Client* c) {
  // The exchange lets one caller alone see the 1, so the descriptor is closed once even if this
  // runs again. A second close could hit a number the process has reused.
  if (c->connected.exchange(0) == 1) close(c->socket);
}

void _serve_connection(Script_Server* s, Script_Client* c) {
  // One deadline covers everything up to a successful handshake, so heartbeats sent before it gain
  // no time. A timeout of zero or less becomes 1 ms, because a deadline of 0 would mean none.
  int64_t handshake_deadline =
      _monotonic_ns() +
      (s->options.handshake_timeout_ms > 0 ? s->options.handshake_timeout_ms : 1) * 1000000;
  uint8_t header[SCRIPT_HEADER_SIZE];
  while (!_stopping(s)) {
    // `authenticated` was last written by the application thread before the
    // reply we waited for, so this read is ordered after it.
    int64_t deadline = c->authenticated ? 0 : handshake_deadline;
    if (!_socket_recv_all(s, c->socket, header, sizeof header, deadline)) return;
    script_event_header_decode(header, &c->request_header);
    // Anything that is not one of our frames (a browser's "POST / HTTP/1.1"
    // included) ends here, before any body is read or parsed.
    if (!script_event_header_framing_ok(c->request_header)) return;
    // The framing check has already limited body_length to SCRIPT_BODY_MAX, so a header cannot ask
    // for more memory than that.
    c->request_body.resize(c->request_header.body_length);
    if (!_socket_recv_all(s, c->socket, c->request_body.data(), c->request_body.size(), deadline)) {
      return;
    }
    // Heartbeat and close are settled on this thread, with no reply and no checksum test. The
    // other kinds, unknown ones included, go to the application thread.
    auto kind = (Script_Event_Kind)c->request_header.kind;
    if (kind == Script_Event_Kind::heartbeat) continue;
    if (kind == Script_Event_Kind::close) return;

    // This release store hands the request and reply fields to the application thread, which reads
    // the flag with acquire in script_server_pump. This thread leaves them alone until it has
    // taken a wake-up.
    c->pending.store(1, std::memory_order_release);
    // The redraw request gets a frame going, since requests are served only when the frame loop
    // calls script_server_pump. It is called on this receive thread.
    if (s->request_redraw) s->request_redraw(s->redraw_user);
    for (;;) {
      // wake_count works as a semaphore: wait for a value above 0, then take one. The weak
      // exchange may fail without cause, so the loop loads the count again and retries.
      uint32_t n = c->wake_count.load(std::memory_order_acquire);
      if (n == 0) {
        c->wake_count.wait(0, std::memory_order_acquire);
        continue;
      }
      if (c->wake_count.compare_exchange_weak(n, n - 1, std::memory_order_acquire)) break;
    }
    // During a stop the wake-up may come from _join_threads with no reply made. `sending` tells
    // the two apart: it is set only when script_client_serve has filled in a reply.
    if (_stopping(s) && !c->sending.load(std::memory_order_acquire)) return;
    uint8_t reply_header[SCRIPT_HEADER_SIZE];
    script_event_header_encode(c->reply_header, reply_header);
    bool sent = _socket_send_all(s, c->socket, reply_header, sizeof reply_header,
                                 (const uint8_t*)c->reply_body.data(), c->reply_body.size());
    // script_server_stop polls this flag, so it is cleared on failure too; otherwise a broken
    // connection would use up the drain time.
    c->sending.store(0, std::memory_order_release);
    if (!sent || c->close_after_reply) return;
  }
}

// Each thread owns one Script_Client and serves one connection at a time, so the number of clients
// limits how many connections are served at once. Further connections wait in the listen queue.
void* _script_thread_serve(void* arg) {
  auto* c = (Script_Client*)arg;
  Script_Server* s = c->server;
  Script_Accept_Proc accept_proc =
      s->options.accept_proc ? s->options.accept_proc : _default_accept;
  while (!_stopping(s)) {
    if (!_wait_ready(s, s->listener, POLLIN, 0)) {
      // Outside a stop, a false result means that poll failed. The 10 ms pause keeps a lasting
      // failure from spinning the thread.
      timespec pause{0, 10000000};
      if (!_stopping(s)) nanosleep(&pause, nullptr);
      continue;
    }
    // One connection can wake several threads. The listener is non-blocking, so those that lose
    // the race get EAGAIN and return to the poll, where they can still see a stop.
    int fd = accept_proc(s->listener, nullptr, nullptr);
    if (fd < 0) {
      // Another thread took the connection, or a transient failure (an
      // aborted connection, no descriptors left): keep serving either way.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);
      }
      continue;
    }
    // A stop may have begun between the poll and the accept, so the flag is tested again before
    // the connection is served.
    if (_stopping(s)) {
      close(fd);
      break;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The flags of the previous connection must go before this one is served, or a new client
    // would inherit its authentication.
    c->authenticated = false;
    c->close_after_reply = false;
    c->socket = fd;
    c->connected.store(1, std::memory_order_release);
    _serve_connection(s, c);
    c->sending.store(0, std::memory_order_release);
    _close_connection(c);
  }
  return nullptr;
}

// The file is built under a temporary name in the same folder and then renamed, so a reader finds
// either the old file or a complete new one.
bool _write_token_file(const std::string& path, const std::string& folder, int64_t port,
                       const char* token) {
  if (!platform_make_folders(folder)) return false;
  std::string temp = path + ".XXXXXX";
  // mkostemp creates a new file (O_EXCL, mode 0600), so it never writes
  // through a link someone placed there; the rename then replaces the name.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  // The token has no terminating zero, so the precision of 64 is what ends the read. With a
  // five-digit port the text is 9 + 5 + 12 + 64 + 2 = 92 characters, which fits the 128.
  int n =
      snprintf(text, sizeof text, "{\"port\": %lld, \"token\": \"%.64s\"}", (long long)port, token);
  bool ok = fchmod(fd, 0600) == 0 && n > 0 && write(fd, text, (size_t)n) == n && fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed; its own failure also
  // counts as a failed write.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

void _reset_client(Script_Client* c) {
  c->thread_started = false;
  c->socket = -1;
  c->connected.store(0);
  c->pending.store(0);
  c->sending.store(0);
  c->wake_count.store(0);
  c->authenticated = false;
  c->close_after_reply = false;
  c->request_header = {};
  c->reply_header = {};
  // Swapping with an empty vector releases the memory of a large request, which clear() would
  // keep.
  std::vector<uint8_t>().swap(c->request_body);
  Script_Text().swap(c->reply_body);
}

// The threads must be joined before this runs, because it clears plain fields that they read. The
// options are left alone, so a later start uses them again.
void _reset_server(Script_Server* s) {
  s->started = false;
  s->stopping.store(0);
  s->listener = -1;
  s->stop_event = -1;
  s->port = 0;
  memset(s->token, 0, sizeof s->token);
  for (Script_Client& c : s->clients) _reset_client(&c);
  s->request_redraw = nullptr;
  s->redraw_user = nullptr;
}

void _signal_stop(Script_Server* s) {
  s->stopping.store(1, std::memory_order_release);
  uint64_t one = 1;
  // Never read back: the descriptor stays readable and wakes every poll. Only
  // a full counter makes the write fail, and that one is readable already.
  ssize_t written = write(s->stop_event, &one, sizeof one);
  (void)written;
}

void _join_threads(Script_Server* s) {
  // All clients are woken before the first join. The stop event reaches threads in poll, while
  // those waiting for a reply sleep on wake_count and need this increment.
  for (Script_Client& c : s->clients) {
    c.wake_count.fetch_add(1, std::memory_order_release);
    c.wake_count.notify_one();
  }
  for (Script_Client& c : s->clients) {
    if (c.thread_started) pthread_join(c.thread, nullptr);
    c.thread_started = false;
  }
}

// Each failure undoes the steps before it, so the caller can simply see "not started". The socket
// listens before the token file names its port, so a client that reads the file early is queued
// until the threads accept.
bool _start(Script_Server* s, Script_Context* ctx) {
  std::string path;
  if (!script_server_json_path(s->options, &path)) return false;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return false;
  int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Binding to the loopback address keeps the port off the network interfaces. Port 0 lets the
  // system choose a free one, which getsockname reads back for the token file.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 1000) != 0) {
    close(listener);
    return false;
  }
  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  int64_t port = 0;
  if (getsockname(listener, (sockaddr*)&bound, &bound_length) == 0) port = ntohs(bound.sin_port);

  uint8_t random[32];
  if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) {
    close(listener);
    return false;
  }
  static const char digits[] = "0123456789abcdef";
  char token[SCRIPT_TOKEN_LENGTH];
  for (int i = 0; i < 32; i++) {
    // Each random byte becomes two hex digits, high half first: 0xA7 gives "a7". The 32 bytes fill
    // 64 characters.
    token[2 * i] = digits[random[i] >> 4];
    token[2 * i + 1] = digits[random[i] & 15];
  }
  sodium_memzero(random, sizeof random);
  if (!_write_token_file(path, s->options.config_dir, port, token)) {
    close(listener);
    return false;
  }

  int stop_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_event < 0) {
    close(listener);
    unlink(path.c_str());
    return false;
  }
  // These fields are set before any thread exists; pthread_create makes them visible to the new
  // thread, which reads them without a lock.
  s->stop_event = stop_event;
  s->listener = listener;
  s->port = port;
  memcpy(s->token, token, sizeof token);
  s->request_redraw = ctx->procs.request_redraw;
  s->redraw_user = ctx->user;
  s->stopping.store(0);
  for (Script_Client& c : s->clients) {
    c.server = s;
    if (pthread_create(&c.thread, nullptr, _script_thread_serve, &c) != 0) {
      // Threads made in earlier rounds may already be polling both descriptors, so they are
      // stopped and joined before anything is closed.
      _signal_stop(s);
      _join_threads(s);
      close(listener);
      close(stop_event);
      unlink(path.c_str());
      _reset_server(s);
      return false;
    }
    c.thread_started = true;
  }
  s->started = true;
  return true;
}

// Pass 1 takes the commands whose row has end_of_frame, any other pass takes the rest. Handshakes
// and unknown commands have no such row, so their answers come from the other pass.
bool _belongs_to_pass(const Script_Context* ctx, const Script_Client* c, int pass) {
  const Script_Event_Header& h = c->request_header;
  bool end_of_frame = false;
  if (h.kind == (uint8_t)Script_Event_Kind::client_command) {
    const Script_Command* row = script_command_find(
        ctx, std::string_view((const char*)h.method, h.method_length));
    end_of_frame = row && row->end_of_frame;
  }
  return end_of_frame == (pass == 1);
}

}  // namespace

// The fields are read at fixed offsets, numbers in little-endian order, so padding in the struct
// plays no part. Nothing is checked here; the caller must test the framing before it uses the
// lengths.
void script_event_header_decode(const uint8_t bytes[64], Script_Event_Header* out) {
  memcpy(out->magic, bytes, 8);
  out->version_major = bytes[8];
  out->version_minor = bytes[9];
  out->kind = bytes[10];
  out->method_length = bytes[11];
  memcpy(out->method, bytes + 12, 32);
  out->body_length = _load_u32(bytes + 44);
  out->body_crc32 = _load_u32(bytes + 48);
  out->request_id = _load_u32(bytes + 52);
  uint64_t t = (uint64_t)_load_u32(bytes + 56) | (uint64_t)_load_u32(bytes + 60) << 32;
  out->timestamp_ns = (int64_t)t;
}

void script_event_header_encode(const Script_Event_Header& h, uint8_t bytes[64]) {
  memcpy(bytes, h.magic, 8);
  bytes[8] = h.version_major;
  bytes[9] = h.version_minor;
  bytes[10] = h.kind;
  bytes[11] = h.method_length;
  memcpy(bytes + 12, h.method, 32);
  _store_u32(bytes + 44, h.body_length);
  _store_u32(bytes + 48, h.body_crc32);
  _store_u32(bytes + 52, h.request_id);
  // The timestamp becomes unsigned before it is split, so a negative value keeps its bit pattern
  // and decodes to the same number.
  _store_u32(bytes + 56, (uint32_t)(uint64_t)h.timestamp_ns);
  _store_u32(bytes + 60, (uint32_t)((uint64_t)h.timestamp_ns >> 32));
}

// The limit on method_length keeps later views of the name inside the method field. Version and
// checksum are left to script_client_serve, which can answer with an error instead of a silent
// close.
bool script_event_header_framing_ok(const Script_Event_Header& h) {
  return memcmp(h.magic, MAGIC, 8) == 0 && h.method_length <= SCRIPT_METHOD_CAPACITY &&
         h.body_length <= SCRIPT_BODY_MAX;
}

bool script_server_json_path(const Script_Server_Options& options, std::string* out) {
  // Without a folder there is no place for the token, so _start fails and the server stays off.
  if (options.config_dir.empty()) return false;
  *out = options.config_dir + "/script_server.json";
  return true;
}

bool script_token_equal(const Script_Server* server, const uint8_t* candidate, size_t length) {
  // The length is compared first because sodium_memcmp reads a fixed number of bytes. Its running
  // time does not tell where the first difference lies.
  if (length != SCRIPT_TOKEN_LENGTH) return false;
  return sodium_memcmp(server->token, candidate, SCRIPT_TOKEN_LENGTH) == 0;
}

// Runs on the application thread while the receive thread waits for its wake-up, so it may use the
// client's buffers without a lock. It must end by waking that thread exactly once.
void script_client_serve(Script_Server* s, Script_Context* ctx, Script_Client* c) {
  Script_Text& out = c->reply_body;
  out.clear();
  out.push_back('{');
  // Closing is the default; only a correct handshake and a command on an authenticated connection
  // clear it. Malformed parameters therefore get an error but keep the connection.
  c->close_after_reply = true;
  const Script_Event_Header& h = c->request_header;
  std::string_view body((const char*)c->request_body.data(), c->request_body.size());
  auto kind = (Script_Event_Kind)h.kind;
  if (h.version_major != 0) {
    script_error_write(&out, "bad_version", "This Tarno uses the event version 0.1");
  } else if (hash_crc32(body.data(), body.size()) != h.body_crc32) {
    script_error_write(&out, "bad_checksum", "The checksum is not the CRC-32 of the body");
  } else if (kind == Script_Event_Kind::handshake) {
    if (script_token_equal(s, (const uint8_t*)body.data(), body.size())) {
      c->authenticated = true;
      c->close_after_reply = false;
      out.append("\"result\":{\"version\":");
      script_write_string(&out, APP_VERSION);
      out.push_back('}');
    } else {
      script_error_write(&out, "bad_token",
                         "The body of the handshake must be the token from script_server.json");
    }
  } else if (kind == Script_Event_Kind::client_command) {
    if (!c->authenticated) {
      script_error_write(&out, "bad_token",
                         "The first event must be a handshake with the token from "
                         "script_server.json");
    } else {
      c->close_after_reply = false;
      Script_Params params;
      std::string message;
      if (!script_params_parse(body, &params, &message)) {
        script_error_write(&out, "bad_json", message);
      } else {
        std::string_view method((const char*)h.method, h.method_length);
        script_command_run(ctx, method, params, &out);
      }
    }
  } else {
    script_error_write(&out, "bad_kind",
                       "Tarno accepts the kinds handshake, heartbeat, client_command, and close");
  }
  out.push_back('}');

  Script_Event_Header& r = c->reply_header;
  memcpy(r.magic, MAGIC, 8);
  r.version_major = 0;
  r.version_minor = 1;
  r.kind = (uint8_t)Script_Event_Kind::reply;
  r.method_length = h.method_length;
  memcpy(r.method, h.method, sizeof r.method);
  // Length and checksum are taken after the closing brace is added, since they must cover the
  // whole body. Method and request_id are copied from the request so that the client can match the
  // reply.
  r.body_length = (uint32_t)out.size();
  r.body_crc32 = hash_crc32(out.data(), out.size());
  r.request_id = h.request_id;
  r.timestamp_ns = _realtime_ns();

  // The order matters. `sending` is set before the wake-up because the receive thread clears it
  // after the send, and `pending` is cleared before it because that thread may soon set it for the
  // next request.
  c->sending.store(1, std::memory_order_relaxed);
  c->pending.store(0, std::memory_order_release);
  c->wake_count.fetch_add(1, std::memory_order_release);
  c->wake_count.notify_one();
}

void script_server_pump(Script_Server* s, Script_Context* ctx, bool* enabled, int pass) {
  if (!*enabled) {
    script_server_stop(s);
    return;
  }
  if (!s->started && !_start(s, ctx)) {
    if (ctx->procs.log_error) ctx->procs.log_error(ctx->user, "[scripting] the script server could not start");
    *enabled = false;
    return;
  }
  for (Script_Client& c : s->clients) {
    if (c.pending.load(std::memory_order_acquire) == 1 && _belongs_to_pass(ctx, &c, pass)) {
      script_client_serve(s, ctx, &c);
    }
  }
}

void script_server_stop(Script_Server* s) {
  // script_server_pump calls this whenever the server is disabled, so a server that is not running
  // must cost nothing.
  if (!s->started) return;
  // The clients share one deadline, so the drain takes about a second at most, however many
  // replies are still on their way.
  int64_t drain_until = _monotonic_ns() + STOP_DRAIN_NS;
  for (Script_Client& c : s->clients) {
    while (c.sending.load(std::memory_order_acquire) && _monotonic_ns() < drain_until) {
      timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  // The receive threads wake, see `stopping` and close their own sockets, so
  // no descriptor is closed under a thread still using it.
  _signal_stop(s);
  _join_threads(s);
  // The descriptors are closed only after the join, because the threads poll both of them until
  // they end.
  close(s->listener);
  close(s->stop_event);
  std::string path;
  if (script_server_json_path(s->options, &path)) unlink(path.c_str());
  _reset_server(s);
}
