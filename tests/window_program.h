/*
 * Runs a program with pipes on its stdin and stdout, hands back its output as lines under a time
 * limit, and reads the X root window into an RGB buffer. The caller writes to the child through
 * `to`, while `from` feeds `pending`, which keeps bytes past the current line for the next call.
 * The process object owns the child and both pipe ends, and its destructor ends all three.
 */
#pragma once
// The window tests' side of a test program in a real window under
// xvfb-run: the program started with its state in the test's folder, its
// output read line by line, and the X screen as a user's screenshot tool
// takes it.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_files.h"

extern char** environ;

struct Screen_Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Rows are packed at three bytes a pixel and the position is not checked: at width 640, (2, 1)
  // starts at byte (640 + 2) * 3 = 1926.
  const uint8_t* at(int x, int y) const { return &rgb[((size_t)y * (size_t)width + (size_t)x) * 3]; }
};

// The whole X screen.
inline bool screenshot(const std::string& folder, Screen_Image* out) {
  std::string path = folder + "/screen.ppm";
  if (system(("import -window root -depth 8 ppm:" + path + " 2>/dev/null").c_str()) != 0) return false;
  std::string bytes = read_file(path);
  std::istringstream in(bytes);
  std::string magic;
  int max = 0;
  in >> magic >> out->width >> out->height >> max;
  // Exactly one whitespace byte separates the header from the pixels; skipping more could swallow
  // pixel bytes that look like whitespace.
  in.get();
  if (magic != "P6" || max != 255 || out->width <= 0 || out->height <= 0) return false;
  size_t size = (size_t)out->width * (size_t)out->height * 3;
  size_t start = (size_t)in.tellg();
  if (bytes.size() < start + size) return false;
  out->rgb.assign(bytes.begin() + (long)start, bytes.begin() + (long)(start + size));
  return true;
}

struct Window_Program_Process {
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string pending;

  bool start(const char* program, const std::vector<std::string>& arguments, const std::string& folder) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // If the child kept the write end of its own stdin, it would never see end of file when the
    // parent closes `to`.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
      std::string s = *e;
      if (s.rfind("XDG_STATE_HOME=", 0) != 0) env.push_back(s);
    }
    env.push_back("XDG_STATE_HOME=" + folder + "/state");  // its log and lock stay in the test's folder
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers reach into the strings of `args` and `env`, so neither vector may change
    // until the spawn returns.
    std::vector<char*> argv, envp;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    int r = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; while it held out[1] open, reads from `from` could not
    // report end of file after the child exits.
    close(in[0]);
    close(out[1]);
    to = in[1];
    from = out[0];
    return r == 0;
  }
  ~Window_Program_Process() {
    if (to >= 0) close(to);
    if (from >= 0) close(from);
    // A result of 0 means the child is still running, so it is killed, then waited for to leave no
    // zombie.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // The next line of output, or false at its end or after the time-out.
  bool line(std::string* out, int timeout_ms = 60000) {
    // One deadline covers the whole call, however many reads a line takes. Buffered lines are
    // served before the clock is checked: after reading "a\nb\nc", two calls return "a" and "b" at
    // once, and "c" waits for its newline.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        *out = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                     .count();
      if (left <= 0) return false;
      pollfd fd = {from, POLLIN, 0};
      if (poll(&fd, 1, left) <= 0) return false;
      char buffer[4096];
      ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending.append(buffer, (size_t)n);
    }
  }
};
