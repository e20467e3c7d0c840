/*
 * Checks what the editor learns at start-up from its command line and from the system's
 * description files. A table feeds argument lists to the parser and compares the filled record,
 * the error text and the leftover arguments. The system tests write small os-release, cpuinfo and
 * meminfo files, or name a path that does not exist, and read them into one record. A report is
 * then formatted from that record and searched for the expected lines.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/platform/system_info.h"
#include "src/dynamic/main.h"
#include "src/dynamic/program_arguments.h"

namespace {

const Logger g_quiet{-1, 0, 0, ""};

TEST(ProgramArguments, ParseTable) {
  // Parsing stops at the first bad argument but keeps what came before: in the row with "-",
  // vsync_off is set and the later -no_graphics is not. A flag without a value means true, which
  // suits a bool and fails for window_x. A relative file name is joined to /home/u, while absolute
  // and empty ones stay as they are.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string error;
    bool vsync_off, no_graphics;
    int64_t window_x, window_y;
    std::vector<std::string> overflow;
  } cases[] = {
      {{"-vsync_off"}, true, "", true, false, 0, 0, {}},
      {{"-window_x=120", "-window_y:80"}, true, "", false, false, 120, 80, {}},
      {{"-no_graphics", "film.tarno", "/abs/b.tarno", ""}, true, "", false, true, 0, 0,
       {"/home/u/film.tarno", "/abs/b.tarno", ""}},
      {{"-vsync_off=false"}, true, "", false, false, 0, 0, {}},
      {{"-bogus", "-vsync_off"}, false, "Unable to find any flag named `bogus`.", false, false, 0,
       0, {}},
      {{"-vsync_off", "-", "-no_graphics"}, false, "No flag was given.", true, false, 0, 0, {}},
      {{"-window_x"}, false, "Unable to set `window_x` of type i64 to true.", false, false, 0, 0,
       {}},
      {{"-window_x=12px"}, false, "Unable to set `window_x` of type i64 to `12px`.", false, false,
       0, 0, {}},
      {{"-help", "-no_graphics"}, true, "", false, true, 0, 0, {}},
  };
  for (const Case& c : cases) {
    Program_Arguments a{};
    std::vector<std::string> argv = {"/usr/bin/tarno"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Program_Arguments_Result r = init_program_arguments(&a, argv, &g_quiet, "/home/u");
    std::string name = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(r.ok, c.ok) << name;
    EXPECT_EQ(r.error, c.error) << name;
    EXPECT_EQ(a.vsync_off, c.vsync_off) << name;
    EXPECT_EQ(a.no_graphics, c.no_graphics) << name;
    EXPECT_EQ(a.window_x, c.window_x) << name;
    EXPECT_EQ(a.window_y, c.window_y) << name;
    EXPECT_EQ(a.overflow, c.overflow) << name;
  }
}

TEST(SystemInfo, ReadsOsReleaseCpuinfoAndMeminfo) {
  char dir[] = "/tmp/tarno_sysinfo_XXXXXX";
  std::string root = mkdtemp(dir);
  System_Info_Sources src;
  src.os_release = root + "/os-release";
  src.cpuinfo = root + "/cpuinfo";
  src.meminfo = root + "/meminfo";
  // With uname off, the kernel release reads "Unknown" on whatever machine runs the test.
  src.use_uname = false;
  FILE* f = std::fopen(src.os_release.c_str(), "w");
  std::fputs("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", f);
  std::fclose(f);
  f = std::fopen(src.cpuinfo.c_str(), "w");
  for (int p = 0; p < 4; p++) {
    // p / 2 gives the core ids 0, 0, 1, 1 under one physical id, so four processors share two
    // cores and the report says 2c/4t.
    std::fprintf(f, "processor\t: %d\nmodel name\t: Test CPU 9000\nphysical id\t: 0\ncore id\t\t: %d\n"
                    "flags\t\t: fpu sse2 avx2 fma\n\n", p, p / 2);
  }
  std::fclose(f);
  f = std::fopen(src.meminfo.c_str(), "w");
  std::fputs("MemTotal:       16384000 kB\nMemAvailable:    8192000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n", f);
  std::fclose(f);
  System_Info info;
  system_info_read(&info, src);
  std::system(("rm -rf '" + root + "'").c_str());
  EXPECT_EQ(info.os_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info.os_version, "12");
  EXPECT_EQ(info.kernel_release, "Unknown");
  EXPECT_EQ(info.cpu_brand, "Test CPU 9000");
  EXPECT_EQ(info.cpu_features, "sse2 avx2 fma");
  EXPECT_EQ(info.physical_cores, 2);
  EXPECT_EQ(info.logical_processors, 4);
  // The file counts in units of 1024 bytes: 16384000 of them are 15.625 GiB, printed as 15.6, and
  // 8192000 are 7.8125 GiB, printed as 7.8.
  EXPECT_EQ(info.ram_total, 16384000ull * 1024);
  EXPECT_EQ(info.ram_free, 8192000ull * 1024);

  std::string report = system_report_format(info, "GCC 12");
  EXPECT_NE(report.find("System information:\n  Toolchain:    GCC 12\n  OS:           Debian"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n  CPU cores:    2c/4t"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  RAM:          7.8 GiB free / 15.6 GiB total"), std::string::npos)
      << report;
}

TEST(SystemInfo, MissingSourcesReadAsUnknown) {
  System_Info_Sources src;
  src.os_release = src.cpuinfo = src.meminfo = "/nonexistent/x";
  src.use_uname = false;
  System_Info info;
  system_info_read(&info, src);
  EXPECT_EQ(info.os_name, "Unknown");
  EXPECT_EQ(info.cpu_brand, "Unknown");
  // The count has a floor of one even with no cpuinfo to read, while the texts fall back to a
  // word.
  EXPECT_GE(info.logical_processors, 1);
}

}  // namespace
