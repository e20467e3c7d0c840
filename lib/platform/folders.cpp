/*
 * Computes the program's folder paths from environment variables, the account database and the
 * desktop's user-dirs.dirs file, and creates folders on request. The home folder is settled first,
 * because the XDG bases and the user folders fall back to it, and the config base then locates
 * user-dirs.dirs. Resolving only builds strings; nothing is created on disk until
 * platform_make_folders is called. Variables are read through the lookup function, so a caller can
 * supply its own environment.
 */
#include "lib/platform/folders.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char* _process_env(const char* name, void*) { return std::getenv(name); }

std::string _base_dir(Env_Lookup lookup, void* user, const char* var, const std::string& home,
                      const char* fallback) {
  const char* v = lookup(var, user);
  if (v && v[0] == '/') return v;
  return home + "/" + fallback;
}

std::string _home(Env_Lookup lookup, void* user) {
  const char* h = lookup("HOME", user);
  if (h && h[0] == '/') return h;
  // No usable HOME (a service or a stripped environment): the account's home.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size. Too small a buffer
  // makes getpwuid_r fail, which ends in an empty home.
  std::vector<char> buf(size > 0 ? (size_t)size : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/') {
    // pw_dir points into buf, so it has to be copied into the returned string before buf goes
    // away.
    return pw.pw_dir;
  }
  return {};
}

// The size test keeps the root folder: "/home/u//" becomes "/home/u", but "/" stays "/".
std::string _strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

// Later lines override earlier ones, so the last line for the key decides the result.
std::string platform_read_user_dir(const std::string& user_dirs_file, std::string_view key,
                                   const std::string& home) {
  FILE* f = std::fopen(user_dirs_file.c_str(), "r");
  if (!f) return {};
  std::string wanted = "XDG_" + std::string(key) + "_DIR=";
  std::string result;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string_view s(line);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (s.substr(0, wanted.size()) != wanted) continue;
    s.remove_prefix(wanted.size());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    // The size test also rejects a lone quote, which would otherwise pass as both the opening and
    // the closing one.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') continue;
    s = s.substr(1, s.size() - 2);
    std::string value;
    for (size_t i = 0; i < s.size(); i++) {
      // An escaped character is taken literally without its backslash; a backslash at the very end
      // has nothing to escape and is kept.
      if (s[i] == '\\' && i + 1 < s.size()) i++;
      value += s[i];
    }
    // The character after $HOME must be a slash or the end, so "$HOMEX/a" is refused. With home
    // "/home/u", "$HOME/Videos" gives "/home/u/Videos".
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      result = home + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      result = value;
    } else {
      // An unusable value also discards what an earlier line for the same key had set.
      result.clear();
    }
  }
  std::fclose(f);
  return _strip_trailing_slashes(result);
}

bool platform_folders_resolve(Platform_Folders* out, Env_Lookup lookup, void* user) {
  if (!lookup) lookup = _process_env;
  *out = {};
  out->home = _strip_trailing_slashes(_home(lookup, user));
  if (out->home.empty()) return false;
  const std::string& home = out->home;
  std::string config_home = _base_dir(lookup, user, "XDG_CONFIG_HOME", home, ".config");
  out->config = config_home + "/tarno";
  out->data = _base_dir(lookup, user, "XDG_DATA_HOME", home, ".local/share") + "/tarno";
  out->cache = _base_dir(lookup, user, "XDG_CACHE_HOME", home, ".cache") + "/tarno";
  out->state = _base_dir(lookup, user, "XDG_STATE_HOME", home, ".local/state") + "/tarno";
  out->autosave = out->data + "/autosave";
  out->media_cache = out->cache + "/media_cache";
  out->layouts = out->config + "/layouts";

  std::string user_dirs = config_home + "/user-dirs.dirs";
  struct {
    std::string* field;
    const char* key;
    const char* fallback;
  } user_folders[] = {
      {&out->documents, "DOCUMENTS", "Documents"},
      {&out->videos, "VIDEOS", "Videos"},
      {&out->downloads, "DOWNLOAD", "Downloads"},
  };
  for (auto& u : user_folders) {
    *u.field = platform_read_user_dir(user_dirs, u.key, home);
    if (u.field->empty()) *u.field = home + "/" + u.fallback;
  }

  // The program never changes its working folder; what ships beside the
  // executable is found from here.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    // readlink does not terminate its result, so the string is built from the returned length.
    std::string path(exe, (size_t)n);
    size_t slash = path.rfind('/');
    // "/opt/x/prog" gives "/opt/x"; a program directly in the root gives "/" instead of an empty
    // string.
    out->install = slash == 0 ? "/" : path.substr(0, slash);
  }

  const char* tmp = lookup("TMPDIR", user);
  out->tmp = tmp && tmp[0] == '/' ? _strip_trailing_slashes(tmp) : "/tmp";
  return true;
}

bool platform_make_folders(const std::string& path) {
  if (path.empty()) return false;
  // Starting at 1 skips the leading slash. "/a/b" creates "/a" at i = 2 and "/a/b" at i = 4,
  // parents first.
  for (size_t i = 1; i <= path.size(); i++) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  // mkdir reports EEXIST for a plain file too, so only this check proves that the path is a
  // folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
