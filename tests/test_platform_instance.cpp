/*
 * Checks how an instance claims its state folder, what it makes of files left by an earlier run,
 * and how stamps and the stack limit are judged. The folder tests start an instance under a
 * temporary folder, compare the files found there and close the descriptors handed back. The other
 * tests call plain functions and touch no files.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/platform/instance.h"
#include "tests/test_files.h"

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before anything reads it.
void _write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

void _close(Instance_Start* s) {
  if (s->lock_fd >= 0) close(s->lock_fd);
  if (s->log_fd >= 0) close(s->log_fd);
}

TEST(Instance, FreshStartMakesPrivateFilesAndNoCrashLog) {
  Temp_Folder tmp;
  std::string folder = tmp.path + "/state/tarno";
  Instance_Start s;
  instance_start(folder, "tarno", "20250301-090405", &s);
  EXPECT_TRUE(s.holds_lock);
  EXPECT_TRUE(s.crash_log_path.empty());
  EXPECT_EQ(read_file(folder + "/tarno.running"), "20250301-090405");
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder + "/tarno.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder + "/tarno.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  _close(&s);
}

TEST(Instance, LeftoverStampTurnsOldLogIntoCrashLog) {
  struct Case {
    const char* old_stamp;
    const char* expected_crash_name;  // empty: none
  } cases[] = {
      {"20250301-090405", "crash-20250301-090405.log"},
      {"", ""},
      // Not a stamp: never used as a path.
      {"../../escaped", "crash-20260101-000000.log"},
      {"2025030-1090405", "crash-20260101-000000.log"},
  };
  // The last stamp has the right 15 characters but its dash sits one place early, so length alone
  // does not make a stamp valid. The crash log then takes the new launch's stamp.
  for (const Case& c : cases) {
    Temp_Folder tmp;
    std::string folder = tmp.path + "/tarno";
    mkdir(folder.c_str(), 0700);
    _write(folder + "/tarno.running", c.old_stamp);
    _write(folder + "/tarno.log", "old log line\n");
    Instance_Start s;
    instance_start(folder, "tarno", "20260101-000000", &s);
    if (c.expected_crash_name[0]) {
      EXPECT_EQ(s.crash_log_path, folder + "/" + c.expected_crash_name);
      EXPECT_EQ(read_file(s.crash_log_path), "old log line\n");
    } else {
      EXPECT_TRUE(s.crash_log_path.empty());
    }
    EXPECT_EQ(read_file(folder + "/tarno.log"), "") << "the first instance starts a fresh log";
    EXPECT_EQ(read_file(folder + "/tarno.running"), "20260101-000000");
    EXPECT_NE(access((tmp.path + "/escaped").c_str(), F_OK), 0);
    _close(&s);
  }
}

TEST(Instance, StampFormat) {
  EXPECT_TRUE(launch_stamp_is_valid(launch_stamp_make(time(nullptr))));
  EXPECT_FALSE(launch_stamp_is_valid("20250301-09040"));
  EXPECT_FALSE(launch_stamp_is_valid("20250301/090405"));
  EXPECT_FALSE(launch_stamp_is_valid("2025030a-090405"));
}

TEST(Instance, StackLimitTarget) {
  const uint64_t MiB = 1024 * 1024, inf = RLIM_INFINITY;
  struct Case {
    uint64_t soft, hard, expected;
  } cases[] = {
      {8 * MiB, 64 * MiB, 16 * MiB},
      {32 * MiB, 64 * MiB, 0},
      {1 * MiB, 4 * MiB, 4 * MiB},
      {8 * MiB, inf, 16 * MiB},
      {inf, inf, 0},
      {16 * MiB, 16 * MiB, 0},
  };
  for (const Case& c : cases) {
    // Soft limits of 16 MiB or more give 0. A 1 MiB soft limit under a 4 MiB hard one gives 4 MiB,
    // because the hard limit caps the target.
    EXPECT_EQ(stack_limit_target(c.soft, c.hard, inf), c.expected) << c.soft << " " << c.hard;
  }
}

}  // namespace

