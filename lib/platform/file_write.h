#pragma once
// Replacing a file so that readers only ever see the old or the new content:
// the bytes go to a unique temporary file in the same folder
// ("<target name>.tmp." and six letters or digits), are flushed to the disk,
// and the temporary file is renamed over the target; then the folder itself
// is flushed so the rename survives a power cut. The writer holds a lock on
// its temporary file until the rename, so a file nobody holds was left by a
// writer that was killed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct File_Write_Hooks {
  void* user;
  // Runs after the temporary file is complete and flushed, before the
  // rename (tests stop the writer here).
  void (*before_rename)(void* user, const char* temp_path);
};

// true when the target now holds exactly `data`. On failure the target is
// untouched, the temporary file is removed and `error` names the failed step
// and the system's reason.
bool file_write_replace(const std::string& path, const uint8_t* data, size_t size, int mode,
                        std::string* error, const File_Write_Hooks* hooks = nullptr);

// Whether `name` is a temporary file of file_write_replace for a target
// whose name ends in `target_suffix` (and has more before it).
bool file_write_is_temporary_name(std::string_view name, std::string_view target_suffix);

// Removes the temporary files in `folder` (see file_write_is_temporary_name)
// that no writer holds and that have not changed for `min_age_ns`: what
// killed writers left. Links and other kinds of files stay. Returns how
// many were removed.
int64_t file_write_remove_stale(const std::string& folder, std::string_view target_suffix, int64_t min_age_ns);

// Reads a whole regular file of at most `max_bytes`; false with `error` set
// otherwise (a larger file is refused before anything is read).
bool file_read_all(const std::string& path, int64_t max_bytes, std::string* out, std::string* error);
