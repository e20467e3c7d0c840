/*
 * Constructing an Http_Loopback binds a port, listens and starts the thread, so clients can
 * connect as soon as the constructor returns. The thread waits in run(), hands an accepted
 * connection to serve() and closes it afterwards. It shares the routes with the test's thread
 * under the mutex, and the stop flag and counters as atomics.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread, one request
// per connection, answers from a table of routes by path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// A TCP socket bound to a free port of 127.0.0.1, not yet listening.
inline int loopback_socket_bound(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, so the kernel picks the port and getsockname has to ask which one it
  // was.
  bind(fd, (sockaddr*)&a, sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, (sockaddr*)&a, &n);
  *port = ntohs(a.sin_port);
  return fd;
}

struct Http_Route {
  int status = 200;
  std::string body;
  std::string location;    // sent as Location when set
  bool stream_past = false;  // keeps sending after the body, without a length
};

struct Http_Loopback {
  int listen_fd = -1;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0};
  std::atomic<int64_t> streamed_past{0};
  std::mutex mutex;
  std::map<std::string, Http_Route> routes;

  Http_Loopback() {
    listen_fd = loopback_socket_bound(&port);
    listen(listen_fd, 16);
    thread = std::thread([this] { run(); });
  }
  ~Http_Loopback() {
    // The thread must have ended before its listening socket is closed; when idle it sees the flag
    // within about 50 ms.
    stop = true;
    thread.join();
    close(listen_fd);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  void route(const std::string& path, Http_Route r) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[path] = std::move(r);
  }

  static bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL makes a client's early close a failed send instead of a SIGPIPE, which would
      // by default end the test process.
      ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= (size_t)w;
    }
    return true;
  }

  void serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p = {fd, POLLIN, 0};
      // A client silent for two seconds is dropped, uncounted, so it can't hold up the only
      // thread.
      if (poll(&p, 1, 2000) <= 0) return;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, (size_t)n);
    }
    requests++;
    size_t sp = request.find(' '), sp2 = request.find(' ', sp + 1);
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the 2 characters from 4, "/a".
    std::string path = request.substr(sp + 1, sp2 - sp - 1);
    Http_Route r;
    {
      // The route is copied so the lock is not held during slow sends.
      std::lock_guard<std::mutex> lock(mutex);
      auto it = routes.find(path);
      if (it == routes.end()) r.status = 404;
      else r = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    if (!r.stream_past) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "\r\n";
    if (!send_all(fd, head.data(), head.size()) || !send_all(fd, r.body.data(), r.body.size())) return;
    if (r.stream_past) {
      std::string more(65536, 'x');
      // At most 4096 chunks of 64 KiB, 256 MiB in all; a closed connection or the stop flag ends
      // it sooner.
      for (int i = 0; i < 4096 && !stop; i++) {
        if (!send_all(fd, more.data(), more.size())) break;
        streamed_past += (int64_t)more.size();
      }
    }
  }

  void run() {
    while (!stop) {
      pollfd p = {listen_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      close(fd);
    }
  }
};
