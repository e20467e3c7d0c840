#include "src/dynamic/main.h"

#include <cstdio>

namespace {

std::string _memory(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = (double)bytes;
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    u++;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

void _line(std::string* out, const char* label, const std::string& text) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\n  %-14s", label);
  *out += buf;
  *out += text;
}

}  // namespace

std::string system_report_format(const System_Info& i, const char* toolchain) {
  std::string s = "System information:";
  _line(&s, "Toolchain:", toolchain);
  _line(&s, "OS:", i.os_name + " (kernel " + i.kernel_release + ")");
  _line(&s, "OS release:", i.kernel_build);
  _line(&s, "OS version:", i.os_version);
  _line(&s, "Kernel:", i.kernel_release);
  _line(&s, "CPU:", i.cpu_brand);
  _line(&s, "CPU features:", i.cpu_features.empty() ? std::string("none") : i.cpu_features);
  char cores[64];
  std::snprintf(cores, sizeof cores, "%dc/%dt", i.physical_cores, i.logical_processors);
  _line(&s, "CPU cores:", cores);
  _line(&s, "RAM:", _memory(i.ram_free) + " free / " + _memory(i.ram_total) + " total");
  _line(&s, "Swap:", _memory(i.swap_free) + " free / " + _memory(i.swap_total) + " total");
  return s;
}

void log_system_info(const Logger* logger) {
  System_Info info;
  system_info_read(&info);
#if defined(__clang__)
  const char* toolchain = "Clang " __clang_version__;
#elif defined(__GNUC__)
  const char* toolchain = "GCC " __VERSION__;
#else
  const char* toolchain = "Unknown";
#endif
  LOG_INFOF(logger, "%s", system_report_format(info, toolchain).c_str());
}
