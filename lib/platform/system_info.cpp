/*
 * Collects operating system, kernel, processor and memory facts by scanning small text sources
 * line by line. system_info_read first gives each field a default, then overwrites it as a
 * matching key turns up, so a source that cannot be opened simply leaves its defaults. The
 * processor count is the exception: without "processor" lines it comes from
 * system_logical_processor_count, which asks the scheduler and then sysconf.
 */
#include "lib/platform/system_info.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace {

// For text of white space alone both searches give npos, hence the separate empty result. For " ab
// " a is 1 and b is 2, so two characters are taken.
std::string _trim(std::string s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  size_t b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Strips one matching pair of quotes, then drops each backslash and keeps the character after it:
// "a\$b" in quotes becomes a$b. A backslash at the very end has nothing to escape and stays.
std::string _unquote(std::string s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    s = s.substr(1, s.size() - 2);
  }
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) i++;
    out += s[i];
  }
  return out;
}

}  // namespace

int32_t system_logical_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // Reached when the affinity mask cannot be read or is empty; this counts the processors online,
  // whatever this process is bound to.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int32_t)n : 1;
}

void system_info_read(System_Info* out, const System_Info_Sources& src) {
  *out = {};
  out->os_name = out->os_version = out->kernel_release = out->kernel_build = "Unknown";
  out->cpu_brand = "Unknown";

  std::ifstream os(src.os_release);
  for (std::string line; std::getline(os, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = _trim(line.substr(0, eq)), value = _unquote(_trim(line.substr(eq + 1)));
    if (key == "PRETTY_NAME" && !value.empty()) out->os_name = value;
    if (key == "VERSION_ID" && !value.empty()) out->os_version = value;
  }

  if (src.use_uname) {
    utsname u{};
    if (uname(&u) == 0) {
      out->kernel_release = u.release;
      out->kernel_build = u.version;
    }
  }

  static const char* const notable[] = {"sse2",   "sse4_1", "sse4_2", "avx",  "avx2", "fma",
                                        "f16c",   "avx512f", "aes",   "sha_ni", "asimd", "neon",
                                        "sve",    "sha2"};
  std::ifstream cpu(src.cpuinfo);
  // Core ids repeat from one package to the next, so a core is the pair of both ids. Two threads
  // of one core insert the same pair and count once; core 0 of two packages counts twice.
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical_id, flags;
  int processors = 0;
  for (std::string line; std::getline(cpu, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = _trim(line.substr(0, colon)), value = _trim(line.substr(colon + 1));
    if (key == "processor") processors++;
    if (key == "model name" && out->cpu_brand == "Unknown") out->cpu_brand = value;
    if (key == "physical id") physical_id = value;
    if (key == "core id") cores.insert({physical_id, value});
    // The spaces at both ends let the first and last flag match as whole words below, so "avx" is
    // not found inside "avx2".
    if ((key == "flags" || key == "Features") && flags.empty()) flags = " " + value + " ";
  }
  for (const char* f : notable) {
    if (flags.find(std::string(" ") + f + " ") == std::string::npos) continue;
    if (!out->cpu_features.empty()) out->cpu_features += ' ';
    out->cpu_features += f;
  }
  out->logical_processors = processors > 0 ? processors : system_logical_processor_count();
  out->physical_cores = cores.empty() ? out->logical_processors : (int32_t)cores.size();

  std::ifstream mem(src.meminfo);
  for (std::string line; std::getline(mem, line);) {
    std::istringstream in(line);
    std::string key;
    uint64_t kib = 0;
    // Lines whose second word is no number are skipped. The values are in units of 1024 bytes.
    if (!(in >> key >> kib)) continue;
    uint64_t bytes = kib * 1024;
    if (key == "MemTotal:") out->ram_total = bytes;
    if (key == "MemAvailable:") out->ram_free = bytes;
    if (key == "SwapTotal:") out->swap_total = bytes;
    if (key == "SwapFree:") out->swap_free = bytes;
  }
}
