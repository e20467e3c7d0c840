#pragma once
// Starting the real editor in tests: a private folder tree through the XDG
// variables, the process's exit status, its log.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_files.h"

extern char** environ;

// The editor's own tests name its binary in TARNO_EXE; other programs' tests
// use the helpers below alone.
#ifdef TARNO_EXE
struct Editor_Sandbox {
  Temp_Folder folder;
  std::string root = folder.path;
  std::string exe = TARNO_EXE;  // another build of the editor for a test that asks for one

  std::string state_dir() const { return root + "/state/tarno"; }
  std::string log_path() const { return state_dir() + "/tarno.log"; }
  std::string stamp_path() const { return state_dir() + "/tarno.running"; }

  pid_t start(const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
      std::string s = *e;
      if (s.rfind("HOME=", 0) == 0 || s.rfind("XDG_", 0) == 0) continue;
      bool overridden = false;
      for (const auto& x : extra_env) {
        overridden |= s.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
      }
      if (!overridden) env.push_back(s);
    }
    env.push_back("HOME=" + root + "/home");
    env.push_back("XDG_CONFIG_HOME=" + root + "/config");
    env.push_back("XDG_DATA_HOME=" + root + "/data");
    env.push_back("XDG_CACHE_HOME=" + root + "/cache");
    env.push_back("XDG_STATE_HOME=" + root + "/state");
    for (const auto& e : extra_env) env.push_back(e);
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
  }
};

#endif

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000,
                       int poll_us = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(poll_us));
  }
  return done();
}

// The exit status, or -1000 - signal when the process was killed; -1 on a
// time-out (the process is then killed).
// Generous: a windowed editor under the leak checker scans its whole heap at
// exit, the software Vulkan driver's gigabytes too; on a loaded two-core
// machine that alone has taken over twenty seconds.
inline int wait_exit(pid_t pid, int timeout_ms = 90000) {
  int status = 0;
  bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  if (WIFSIGNALED(status)) return -1000 - WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Runs a command line through the shell and returns what it printed.
inline std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// The fields ffprobe reports of the first stream of kind `stream` ("v" or
// "a") of a file, frames counted by decoding.
inline std::map<std::string, std::string> ffprobe_stream(const std::string& path, const char* stream) {
  std::string out = run_capture(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                                " -show_entries stream=codec_name,width,height,pix_fmt,nb_read_frames,color_space,"
                                "color_range,sample_rate,channels,duration -of default=nw=1 '" + path + "'");
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// The X window of the editor's main window once it shows (up to 90 s), as
// xdotool names it; empty when none did.
inline std::string editor_x_window() {
  std::string win = run_capture("timeout 90 xdotool search --sync --name '^Tarno$' | head -1");
  while (!win.empty() && win.back() == '\n') win.pop_back();
  return win;
}

// Kills a started editor that a failed assertion left running.
struct Child_Guard {
  pid_t pid;
  ~Child_Guard() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// User plus system time of a process, or of one of its threads
// ("<pid>/task/<tid>"), in clock ticks.
inline long long cpu_ticks(const std::string& proc_path) {
  std::string stat = read_file("/proc/" + proc_path + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}
inline long long cpu_ticks(pid_t pid) { return cpu_ticks(std::to_string(pid)); }

// Each thread's name and ticks so far, by thread id.
inline std::map<std::string, std::pair<std::string, long long>> thread_cpu_ticks(pid_t pid) {
  std::map<std::string, std::pair<std::string, long long>> threads;
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(task.c_str());
  if (!dir) return threads;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string tid = e->d_name;
    std::string name = read_file(task + "/" + tid + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    threads[tid] = {name, cpu_ticks(std::to_string(pid) + "/task/" + tid)};
  }
  closedir(dir);
  return threads;
}
