/*
 * Sends and receives script-server frames over TCP: a 64-byte header with little-endian numbers,
 * followed by a body whose length and CRC-32 the header carries. A connection starts with a token
 * read from a file, then connect, then the handshake, and commands follow on the same socket.
 * test_script_call numbers its request from the client's counter and reads replies until one
 * carries that number. Reads go through one helper with an absolute deadline, so a reply arriving
 * in pieces cannot stretch the wait.
 */
#include "tests/script_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void _put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would not
// fit when shifted by 24.
uint32_t _get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The monotonic clock keeps deadlines right when the wall clock is changed.
int64_t _now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly `size` bytes before the deadline; 1 done, 0 closed, -1 timeout/error.
int _read_exact(int fd, uint8_t* out, size_t size, int64_t deadline_ms) {
  size_t got = 0;
  // A size of 0, as for an empty body, returns 1 at once, even past the deadline.
  while (got < size) {
    int64_t left = deadline_ms - _now_ms();
    if (left <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, (int)left);
    // A poll timeout and an interrupted poll both go round again; the deadline check above ends
    // the loop.
    if (r <= 0) continue;
    ssize_t n = recv(fd, out + got, size - got, 0);
    if (n == 0) return 0;
    // A reset counts as closed, since a peer that closes with unread input can send a reset
    // instead of an orderly end.
    if (n < 0) return errno == ECONNRESET ? 0 : -1;
    got += (size_t)n;
  }
  return 1;
}

}  // namespace

uint32_t test_script_crc32(const std::string& bytes) {
  return (uint32_t)crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
}

// The result points into tree, so it is valid only while tree lives unchanged.
const nlohmann::json* test_script_tree_block_by_key(const nlohmann::json& tree, const std::string& key) {
  if (!tree.contains("blocks")) return nullptr;
  for (const nlohmann::json& b : tree["blocks"])
    if (b.value("key", "") == key) return &b;
  return nullptr;
}

// A block without an id reads as 0, so asking for 0 finds the first such block.
const nlohmann::json* test_script_tree_block_by_id(const nlohmann::json& tree, int64_t id) {
  if (!tree.contains("blocks")) return nullptr;
  for (const nlohmann::json& b : tree["blocks"])
    if (b.value("id", (int64_t)0) == id) return &b;
  return nullptr;
}

// Matches the exact text layout instead of parsing JSON, so a half-written file is refused. The
// outputs are written only once everything has matched.
bool test_script_read_token_file(const std::string& path, int* port, std::string* token) {
  std::ifstream f(path);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  const std::string head = "{\"port\": ";
  if (text.rfind(head, 0) != 0) return false;
  size_t i = head.size();
  size_t digits = 0;
  while (i + digits < text.size() && text[i + digits] >= '0' && text[i + digits] <= '9') digits++;
  // Five digits at most also keeps stoi below from overflowing.
  if (digits == 0 || digits > 5) return false;
  int p = std::stoi(text.substr(i, digits));
  std::string rest = text.substr(i + digits);
  const std::string middle = ", \"token\": \"";
  // The size is compared exactly: 12 characters of middle, 64 of token and the closing 2 make 78,
  // so even a trailing newline is refused.
  if (rest.size() != middle.size() + 64 + 2 || rest.rfind(middle, 0) != 0 ||
      rest.substr(rest.size() - 2) != "\"}") {
    return false;
  }
  std::string t = rest.substr(middle.size(), 64);
  for (char ch : t) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  *port = p;
  *token = t;
  return true;
}

// Overwrites c->fd, so the client must not hold an open socket. On a failed connect the socket is
// closed and fd is -1 again.
bool test_script_connect(Test_Script_Client* c, int port, const char* address) {
  c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->fd < 0) return false;
  int one = 1;
  // Sends small frames at once instead of letting the kernel hold them back to merge them.
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (connect(c->fd, (sockaddr*)&a, sizeof a) != 0) {
    test_script_close(c);
    return false;
  }
  return true;
}

// Resetting fd to -1 makes a second call harmless.
void test_script_close(Test_Script_Client* c) {
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
}

bool test_script_send_bytes(Test_Script_Client* c, const void* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into a false return instead of a SIGPIPE that would end the test program.
    ssize_t n = send(c->fd, (const uint8_t*)data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += (size_t)n;
  }
  return true;
}

// The optional fields replace only what the header claims; the body goes out as it is. A method of
// 40 characters is cut to 32 in its field while the length byte still says 40.
bool test_script_send(Test_Script_Client* c, const Test_Script_Frame& f) {
  std::string bytes(64, '\0');
  auto* h = (uint8_t*)bytes.data();
  memcpy(h, f.magic.data(), f.magic.size() < 8 ? f.magic.size() : 8);
  h[8] = f.version_major;
  h[9] = f.version_minor;
  h[10] = f.kind;
  h[11] = f.method_length ? *f.method_length : (uint8_t)f.method.size();
  // The fill goes in first and the name over it, so only the bytes after the name keep the fill.
  memset(h + 12, f.method_fill, 32);
  memcpy(h + 12, f.method.data(), f.method.size() < 32 ? f.method.size() : 32);
  _put_u32(h + 44, f.body_length ? *f.body_length : (uint32_t)f.body.size());
  _put_u32(h + 48, f.crc ? *f.crc : test_script_crc32(f.body));
  _put_u32(h + 52, f.request_id);
  // Appending may move the buffer and leave h dangling, so the header has to be complete by now.
  bytes += f.body;
  return test_script_send_bytes(c, bytes.data(), bytes.size());
}

// Header and body share one deadline. Magic, version and CRC are stored without being checked,
// which leaves the comparison to the test.
bool test_script_receive(Test_Script_Client* c, Test_Script_Reply* out, int timeout_ms) {
  int64_t deadline = _now_ms() + timeout_ms;
  uint8_t h[64];
  if (_read_exact(c->fd, h, 64, deadline) != 1) return false;
  out->magic.assign((const char*)h, 8);
  out->version_major = h[8];
  out->version_minor = h[9];
  out->kind = h[10];
  out->method_length = h[11];
  out->method_field.assign((const char*)h + 12, 32);
  out->body_length = _get_u32(h + 44);
  out->body_crc32 = _get_u32(h + 48);
  out->request_id = _get_u32(h + 52);
  out->timestamp_ns = (int64_t)((uint64_t)_get_u32(h + 56) | (uint64_t)_get_u32(h + 60) << 32);
  out->body.assign(out->body_length, '\0');
  return _read_exact(c->fd, (uint8_t*)out->body.data(), out->body.size(), deadline) == 1;
}

// Only an orderly end or a reset gives true; a byte that arrives or a timeout gives false.
bool test_script_closed_without_reply(Test_Script_Client* c, int timeout_ms) {
  uint8_t byte;
  return _read_exact(c->fd, &byte, 1, _now_ms() + timeout_ms) == 0;
}

// A closed peer makes the socket readable too, so poll returning 0 means neither data nor an end.
// Nothing is read, so a reply that did arrive is still there for the next receive.
bool test_script_silent_for(Test_Script_Client* c, int ms) {
  pollfd p{c->fd, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

bool test_script_handshake(Test_Script_Client* c, const std::string& token) {
  Test_Script_Frame f;
  f.kind = 1;
  f.body = token;
  f.request_id = c->next_request_id++;
  Test_Script_Reply r;
  if (!test_script_send(c, f) || !test_script_receive(c, &r)) return false;
  // With exceptions turned off, bad JSON yields a discarded value, which is no object and so
  // counts as a refusal.
  nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
  return body.is_object() && body.contains("result");
}

std::optional<nlohmann::json> test_script_call(Test_Script_Client* c, const std::string& method,
                                               const std::string& params_text, int timeout_ms, std::string* why) {
  Test_Script_Frame f;
  f.method = method;
  f.body = params_text;
  f.request_id = c->next_request_id++;
  Test_Script_Reply r;
  std::string ignored;
  // Gives why a target in any case, so the error paths can write to it without a null check.
  if (!why) why = &ignored;
  if (!test_script_send(c, f)) {
    *why = "the request could not be sent";
    return std::nullopt;
  }
  // A late reply to a call that gave up waiting comes first: passed over.
  int64_t deadline = _now_ms() + timeout_ms;
  // Each round gets only the time still left, so passing over old replies does not extend
  // timeout_ms.
  do {
    int64_t left = deadline - _now_ms();
    if (left <= 0 || !test_script_receive(c, &r, (int)left)) {
      *why = "no reply within " + std::to_string(timeout_ms) + " ms, or the connection closed";
      return std::nullopt;
    }
  } while (r.request_id != f.request_id);
  nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
  if (body.is_discarded()) {
    *why = "a reply that is no JSON: " + r.body.substr(0, 500);
    return std::nullopt;
  }
  // A reply that reports an error is returned like any other; the caller has to look inside it.
  return body;
}

bool test_script_connect_from_token_file(Test_Script_Client* c, const std::string& token_path) {
  int port = 0;
  std::string token;
  if (!test_script_read_token_file(token_path, &port, &token)) return false;
  // Success leaves the connection open. A failed connect has already closed the socket, so the
  // close below matters for a refused handshake.
  if (test_script_connect(c, port) && test_script_handshake(c, token)) return true;
  test_script_close(c);
  return false;
}
