#pragma once
// Facts about the machine and the operating system for the log's system
// report, read from /etc/os-release, /proc and uname. Unknown texts stay
// "Unknown", unknown counts 0.

#include <cstdint>
#include <string>

struct System_Info {
  std::string os_name;          // PRETTY_NAME
  std::string os_version;       // VERSION_ID
  std::string kernel_release;   // uname release, e.g. "6.1.0-18-amd64"
  std::string kernel_build;     // uname version
  std::string cpu_brand;
  std::string cpu_features;     // the notable optional features, space separated
  int32_t physical_cores;
  int32_t logical_processors;
  uint64_t ram_free, ram_total;
  uint64_t swap_free, swap_total;
};

// Where the facts are read; tests point these at their own files.
struct System_Info_Sources {
  std::string os_release = "/etc/os-release";
  std::string cpuinfo = "/proc/cpuinfo";
  std::string meminfo = "/proc/meminfo";
  bool use_uname = true;
};

void system_info_read(System_Info* out, const System_Info_Sources& sources = {});

// Logical processors this process may run on (1 when unknown).
int32_t system_logical_processor_count();
