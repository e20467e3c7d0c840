/*
 * Starts xdg-open or another program as a child process without waiting for it on the calling
 * thread. A path is first made absolute and turned into an argument vector, where an empty vector
 * stands for an unusable path and makes _spawn return false. After a successful spawn, a detached
 * thread collects the child's exit status.
 */
#include "lib/platform/open_path.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

extern char** environ;

namespace {

void* _reap(void* data) {
  // The process id travels inside the pointer value itself, so there is no allocation to free.
  pid_t pid = (pid_t)(intptr_t)data;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// A detached waiter per child: the opener may live as long as the program it
// started, and a global SIGCHLD policy would break waiting for dialog tools.
void _reap_later(pid_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  bool started = pthread_create(&thread, &attr, _reap, (void*)(intptr_t)pid) == 0;
  pthread_attr_destroy(&attr);
  // If no thread can be created, the caller waits itself: it blocks until the child exits, but
  // leaves no zombie.
  if (!started) _reap((void*)(intptr_t)pid);
}

bool _spawn(const std::vector<std::string>& args, bool search_path) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn call
  // returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end-of-file on standard input instead of sharing this process's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int r = search_path ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                      : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return false;
  _reap_later(pid);
  return true;
}

}  // namespace

std::string open_path_absolute(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return {};
  std::string base = cwd;
  // Only the root folder already ends in a slash. In "/home/u", "a.txt" becomes "/home/u/a.txt";
  // ".." parts are left as they are.
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

std::vector<std::string> open_path_argv(Open_Path_Kind kind, const std::string& path) {
  std::string target = open_path_absolute(path);
  if (target.empty()) return {};
  if (kind == Open_Path_Kind::reveal) {
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    size_t slash = target.rfind('/');
    // The target is absolute, so a slash is always found. "/home/u/a/" is trimmed to "/home/u/a"
    // and gives "/home/u", while "/home" gives "/".
    target = slash == 0 ? "/" : target.substr(0, slash);
  }
  return {"xdg-open", target};
}

bool platform_open_path(const std::string& path) {
  return _spawn(open_path_argv(Open_Path_Kind::open, path), true);
}

bool platform_reveal_path(const std::string& path) {
  return _spawn(open_path_argv(Open_Path_Kind::reveal, path), true);
}

bool platform_run_program(const std::string& path) {
  // An embedded NUL would cut the path short when passed as a C string and so start a different
  // file.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  return _spawn({path}, false);
}
