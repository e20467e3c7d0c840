#pragma once
// The one place that knows where Tarno's files live (XDG base directories and
// user folders). No other code derives a folder from HOME.

#include <string>
#include <string_view>

struct Platform_Folders {
  std::string home;
  std::string config;       // settings, layouts, script server file
  std::string data;         // autosaves
  std::string cache;        // media cache
  std::string state;        // lock, running stamp, log, crash logs
  std::string autosave;     // data/autosave
  std::string media_cache;  // cache/media_cache
  std::string layouts;      // config/layouts
  std::string documents;    // the user's documents folder
  std::string videos;
  std::string downloads;
  std::string tmp;          // TMPDIR, "/tmp" when unset
  std::string install;      // the folder of the running executable (resources)
};

// Reads an environment variable; nullptr when unset. Tests pass their own.
using Env_Lookup = const char* (*)(const char* name, void* user);

// Fills every folder from the environment (the process's when `lookup` is
// null). Relative XDG values are ignored, as the XDG rules require. False when
// no home folder can be found.
bool platform_folders_resolve(Platform_Folders* out, Env_Lookup lookup = nullptr,
                              void* user = nullptr);

// XDG_<KEY>_DIR from `user_dirs_file` ("$HOME/..." or absolute paths only);
// empty when the file or the key is missing or the value is not usable.
std::string platform_read_user_dir(const std::string& user_dirs_file, std::string_view key,
                                   const std::string& home);

// Creates a folder and its missing parents, new ones with mode 0700.
bool platform_make_folders(const std::string& path);
