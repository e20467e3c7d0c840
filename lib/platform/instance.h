#pragma once
// The single-instance lock, the running stamp and the crash log. The first
// instance holds "<name>.lock", writes its launch stamp to "<name>.running"
// and starts a fresh log; a stamp left behind by a run that did not end
// cleanly turns the old log into "crash-<stamp>.log". Later instances only
// append to the log.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

struct Instance_Start {
  bool holds_lock;
  int lock_fd;                     // open and locked for the life of the process, or -1
  int log_fd;                      // -1 when the log could not be opened
  std::string log_path;
  std::string running_stamp_path;  // empty without the lock
  std::string crash_log_path;      // the crash log written now, if any
};

// "%04d%02d%02d-%02d%02d%02d" of local time (UTC when the conversion fails).
std::string launch_stamp_make(time_t now);

// A stamp as launch_stamp_make writes it: 8 digits, "-", 6 digits.
bool launch_stamp_is_valid(std::string_view stamp);

// The crash log's file name for an old stamp; an old stamp that is not a
// stamp (it is used as a file name) gives a name from the new stamp.
std::string crash_log_name(std::string_view old_stamp, std::string_view new_stamp);

// Takes the lock in `folder` (created 0700), writes the stamp and the crash
// log, opens the log (mode 0600). Never fails the start: every failure is
// reflected in `out`.
void instance_start(const std::string& folder, const std::string& name, const std::string& stamp,
                    Instance_Start* out);

// The soft stack limit to set: at least min(hard, 16 MiB); 0 means leave it.
uint64_t stack_limit_target(uint64_t soft, uint64_t hard, uint64_t infinity);
