#pragma once
// A logger into a memory file, for tests that check what was logged.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/platform/log.h"

struct Captured_Log {
  Logger logger{memfd_create("log", 0), LOG_OPTION_LEVEL, LOG_DEBUG, ""};
  // Loader threads write at once; each line is one write at the end.
  Captured_Log() { fcntl(logger.fd, F_SETFL, O_APPEND); }
  Captured_Log(const Captured_Log&) = delete;
  Captured_Log& operator=(const Captured_Log&) = delete;
  ~Captured_Log() { close(logger.fd); }

  std::string text() const {
    std::string text;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(logger.fd, buf, sizeof buf, at)) > 0; at += n) {
      text.append(buf, (size_t)n);
    }
    return text;
  }
  int count(const std::string& needle) const {
    std::string all = text();
    int found = 0;
    for (size_t p = all.find(needle); p != std::string::npos; p = all.find(needle, p + 1)) found++;
    return found;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::stringstream in(text());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
};
