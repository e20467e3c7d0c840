/*
 * The constructor does all the setup in order: a temporary folder, a key and certificate from
 * `openssl req`, a free port, then the server process, which it polls until a connection succeeds.
 * A step that fails leaves its reason in `why`, so a test checks that before using url(). Files
 * passed to serve() land in the same folder the server runs in. The destructor stops the process
 * and removes the folder.
 */
#pragma once
// An https server on 127.0.0.1 for tests and benchmarks: `openssl s_server
// -WWW` serving the files of a private folder, with a certificate for
// 127.0.0.1 made at start. Clients trust it only through `cert`.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/http_loopback.h"

extern char** environ;

// Starts `argv` in `folder` with its output in `out_path`; its pid, or -1.
inline pid_t https_spawn(const std::vector<std::string>& argv, const std::string& folder, const std::string& out_path) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back((char*)a.c_str());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder changes in the child only, so the relative names key.pem and cert.pem resolve there
  // while the test keeps its own working directory.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly, and pid means nothing unless that is 0.
  return rc == 0 ? pid : -1;
}

// Runs `argv` to its end; its exit status, or -1.
inline int https_run(const std::vector<std::string>& argv, const std::string& folder, const std::string& out_path) {
  pid_t pid = https_spawn(argv, folder, out_path);
  if (pid < 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave status at 0, which reads as a
  // successful exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Https_Loopback {
  std::string root, cert;
  std::string why;  // empty once serving
  int port = 0;
  // Stays -1 when the constructor returns early, and the destructor relies on that: kill with pid
  // -1 would signal every process it may.
  pid_t server = -1;

  Https_Loopback() {
    char dir[] = "/tmp/tarno-https-XXXXXX";
    if (!mkdtemp(dir)) {
      why = "no temporary folder";
      return;
    }
    root = dir;
    cert = root + "/cert.pem";
    if (https_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout",
                   "key.pem", "-out", "cert.pem"},
                  root, root + "/req.log") != 0) {
      why = "openssl made no certificate";
      return;
    }
    // Closing the socket releases the port for s_server to bind, while `port` keeps the number.
    close(loopback_socket_bound(&port));  // a free port for the server
    server = https_spawn({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                          "cert.pem", "-key", "key.pem", "-WWW"},
                         root, "/dev/null");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server needs a moment before it listens, so this tries every 20 ms for up to 10 seconds.
    while (server > 0 && !_connectable() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (server < 0 || !_connectable()) why = "openssl s_server does not answer";
  }
  ~Https_Loopback() {
    if (server > 0) {
      kill(server, SIGTERM);
      // Reaping the child leaves no zombie and makes sure it has ended before its folder is
      // deleted.
      waitpid(server, nullptr, 0);
    }
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  // Serves `bytes` as /`name`.
  void serve(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the file is written out before
    // serve() returns.
    std::ofstream(root + "/" + name, std::ios::binary) << bytes;
  }
  std::string url(const std::string& name) const { return "https://127.0.0.1:" + std::to_string(port) + "/" + name; }

  bool _connectable() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    // A plain TCP connect without a TLS handshake: it shows that the port accepts connections, not
    // that the certificate works.
    bool ok = connect(fd, (sockaddr*)&a, sizeof a) == 0;
    close(fd);
    return ok;
  }
};
