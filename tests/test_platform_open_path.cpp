/*
 * Checks how a path becomes the argument vector for xdg-open, and how the opener process is
 * started and collected. The first test compares vectors without running anything. The second puts
 * a script named xdg-open first on PATH, lets it append its arguments to a file, and polls until
 * the calls are recorded and no ended child remains.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/platform/open_path.h"
#include "tests/test_files.h"

namespace {

using V = std::vector<std::string>;

std::string _cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(OpenPathArgs, AbsoluteSingleArgumentsNeverOptionsOrUrls) {
  std::string cwd = _cwd();
  // At the root the folder already ends in a slash, and adding another would make the expected
  // paths start with two.
  std::string base = cwd == "/" ? "/" : cwd + "/";
  struct Case {
    Open_Path_Kind kind;
    std::string path;
    V expected;
  } cases[] = {
      {Open_Path_Kind::open, "/home/u/my film.mov", V{"xdg-open", "/home/u/my film.mov"}},
      {Open_Path_Kind::open, "-rf", V{"xdg-open", base + "-rf"}},
      {Open_Path_Kind::open, "--help", V{"xdg-open", base + "--help"}},
      {Open_Path_Kind::open, "https://example.com/x", V{"xdg-open", base + "https://example.com/x"}},
      {Open_Path_Kind::open, "a;b $(c)", V{"xdg-open", base + "a;b $(c)"}},
      {Open_Path_Kind::reveal, "/home/u/my film.mov", V{"xdg-open", "/home/u"}},
      {Open_Path_Kind::reveal, "/film.mov", V{"xdg-open", "/"}},
      {Open_Path_Kind::reveal, "/home/u/folder/", V{"xdg-open", "/home/u"}},
      {Open_Path_Kind::reveal, "-x.mov", V{"xdg-open", cwd}},
      {Open_Path_Kind::open, "", V{}},
      {Open_Path_Kind::reveal, "", V{}},
      {Open_Path_Kind::open, std::string("/a\0b", 4), V{}},
  };
  // A relative name gets the working folder in front, so "-rf" starts with a slash and cannot be
  // read as an option. Reveal drops the last component, trailing slash included: "/home/u/folder/"
  // gives "/home/u".
  for (const Case& c : cases) {
    EXPECT_EQ(open_path_argv(c.kind, c.path), c.expected) << c.path;
  }
}

// Children of this process that have ended but were not waited for.
int _zombie_children() {
  int count = 0;
  DIR* proc = opendir("/proc");
  // -1 keeps "could not look" apart from "none found", so the caller's check for 0 fails.
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    // The program name stands in parentheses and may itself contain spaces or parentheses, so the
    // search runs from the end. In "12 (a) b) Z 7" the state is two characters past the last ")"
    // and the parent's id starts at four.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = stat[close + 2];
    long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid == (long)getpid() && state == 'Z') count++;
  }
  closedir(proc);
  return count;
}

int _lines(const std::string& path) {
  std::string s = read_file(path);
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// A stand-in "xdg-open" on PATH records each argument vector on one line.
TEST(OpenPathRun, ReachesTheOpenerUntouchedAndLeavesNoZombies) {
  Temp_Folder root;
  std::string tool = root.path + "/xdg-open";
  std::string log = root.path + "/calls";
  // One write per call, so concurrent openers cannot interleave their lines.
  std::ofstream(tool) << "#!/bin/sh\nline=$(printf '%s|' \"$#\" \"$@\")\nprintf '%s\\n' \"$line\" >> '" << log
                      << "'\n";
  chmod(tool.c_str(), 0700);
  // Copied into a string, because setenv may invalidate the pointer getenv returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (root.path + ":/usr/bin:/bin").c_str(), 1);

  EXPECT_TRUE(platform_open_path("/tmp/my film.mov"));
  EXPECT_TRUE(platform_reveal_path("/tmp/dir with space/clip.mov"));
  EXPECT_FALSE(platform_open_path(""));
  EXPECT_FALSE(platform_reveal_path(""));
  constexpr int MANY = 40;
  for (int i = 0; i < MANY; i++) EXPECT_TRUE(platform_open_path("/tmp/x"));
  EXPECT_TRUE(platform_run_program("/bin/true"));
  EXPECT_FALSE(platform_run_program(""));
  EXPECT_FALSE(platform_run_program("relative/tool"));

  // The reapers run on their own threads: wait until every child has been
  // collected (bounded, so a broken reaper fails instead of hanging).
  int zombies = -1;
  for (int i = 0; i < 500; i++) {
    zombies = _zombie_children();
    // MANY + 2 is 42 lines: the 40 in the loop, one open and one reveal. /bin/true writes none,
    // and the refused calls never reach the script.
    if (_lines(log) == MANY + 2 && zombies == 0) break;
    usleep(10000);
  }
  EXPECT_EQ(zombies, 0);
  std::map<std::string, int> calls;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) calls[line]++;
  // The script writes the argument count first, so "1|/tmp/my film.mov|" shows that the space did
  // not split the path. Counting equal lines leaves the order open, since openers may finish in
  // any order.
  EXPECT_EQ(calls, (std::map<std::string, int>{
                       {"1|/tmp/my film.mov|", 1}, {"1|/tmp/dir with space|", 1}, {"1|/tmp/x|", MANY}}));

  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(platform_open_path("/tmp/x"));
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
