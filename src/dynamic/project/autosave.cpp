/*
 * Saves the project on a frame timer as time-stamped files and keeps their number down.
 * project_process_autosave gathers the tree into an arena, fills an Autosave_Job and submits it or
 * runs it in place; autosave_run then encodes the tree, releases the arena and lets autosave_write
 * compare, write and prune. The frame and the worker share one arena and its encode buffers,
 * guarded by arena_lent: the frame sets the flag before lending, and the job clears it when it has
 * finished with both.
 */
#include "src/dynamic/project/autosave.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "lib/platform/pool.h"
#include "src/dynamic/common.h"
#include "src/dynamic/translate.h"

namespace {

// The line is a temporary string, so a log callback that wants to keep it must copy it.
void _log(const Autosave_Job* job, Project_Log_Level level, const std::string& line) {
  if (job->log) job->log(job->log_user, level, ("[project] " + line).c_str());
}

// Reads s[at] and s[at + 1] without a bounds check; the caller checks the length first.
bool _digits(std::string_view s, size_t at) { return s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9'; }

// Names (not links, not folders) of the regular files in `dir` that look
// like autosaves, oldest first (the names sort by time).
std::vector<std::string> _list_autosaves(int dir) {
  std::vector<std::string> names;
  // closedir also closes the descriptor it was given, so it gets a duplicate and the caller's
  // `dir` stays open. Duplicates share one read position, hence the rewind before reading.
  int fd = ::dup(dir);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    if (!autosave_name_matches(e->d_name)) continue;
    struct stat st;
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The gather's arena: reserved address space, committed as the tree grows.
constexpr size_t AUTOSAVE_ARENA_RESERVE = size_t(64) << 30;
constexpr size_t AUTOSAVE_ARENA_FIRST_COMMIT = size_t(1) << 20;

// Done with the tree: a lent arena goes back to the frame (what a huge
// project committed beyond the project files' keep goes to the system), a
// job's own arena is destroyed.
void _release_arena(Autosave_Job* job) {
  // Makes a second call harmless: autosave_job_free calls this again after autosave_run, when the
  // flag may already stand for a later job's loan.
  if (!job->arena) return;
  if (job->arena_lent) {
    arena_reset(job->arena);
    arena_decommit(job->arena, PROJECT_SCRATCH_KEEP_BYTES);
    // Counts capacity rather than size, since that is the memory held. Above the limit all the
    // part buffers are freed, not just the excess.
    size_t parts = 0;
    for (const std::vector<uint8_t>& p : *job->encode_parts) parts += p.capacity();
    if (parts > PROJECT_SCRATCH_KEEP_BYTES) *job->encode_parts = {};
    job->encode_parts = nullptr;
    // Must follow the last use of the arena and the part buffers: from here on the frame may lend
    // both to another job. The release pairs with the acquire in project_process_autosave.
    job->arena_lent->store(false, std::memory_order_release);
    job->arena_lent = nullptr;
  } else {
    arena_destroy(&job->own_arena);
  }
  job->arena = nullptr;
  job->tree = {};
}

// On a failed read `out` may hold part of the file, so it counts only when this returns true.
bool _read_at(int dir, const std::string& name, std::string* out) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buffer, (size_t)n);
  }
  ::close(fd);
  return true;
}

// Returning 0 keeps the walk going past an entry that could not be removed.
int _remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);  // a link is removed itself, never what it points at
  return 0;
}

// FTW_DEPTH visits the contents before their folder, which remove() needs because it fails on a
// folder that is not empty. FTW_PHYS keeps the walk from following links, and FTW_MOUNT keeps it
// on one file system.
void _remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::nftw(path.c_str(), _remove_entry, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}

// Untitled runs: when the folder of run folders holds max_files or more, the
// oldest run folder other than the current one goes, with its cache folder.
void _prune_runs(const Autosave_Job* job) {
  size_t slash = job->folder.rfind('/');
  if (slash == std::string::npos) return;
  std::string parent = slash == 0 ? "/" : job->folder.substr(0, slash);
  int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return;
  }
  std::vector<std::string> runs;
  while (dirent* e = ::readdir(d)) {
    if (!datetime_stem_matches(e->d_name)) continue;
    struct stat st;
    if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    runs.push_back(e->d_name);
  }
  ::closedir(d);
  // The current run is counted too: with max_files 10 and ten run folders, one goes and nine stay.
  if ((int64_t)runs.size() < job->max_files) return;
  std::sort(runs.begin(), runs.end());
  for (const std::string& run : runs) {
    if (run == job->run_stem) continue;
    _remove_tree(parent + "/" + run);
    if (!job->cache_base.empty()) _remove_tree(job->cache_base + "/untitled/" + run);
    break;
  }
}

}  // namespace

std::string datetime_stem(int64_t local_ns) {
  int64_t seconds = local_ns / 1'000'000'000;
  // Division truncates toward zero, so times before 1970 are rounded down by hand: -1 ns gives 0,
  // then second -1.
  if (local_ns % 1'000'000'000 < 0) seconds--;
  time_t t = (time_t)seconds;
  // The input is already local time, so it is split as if it were UTC; localtime_r would apply the
  // zone offset a second time.
  struct tm parts = {};
  if (!::gmtime_r(&t, &parts)) return "00-01-01_00-00-00";
  char text[32];
  // The double modulo keeps the year within 0 to 99 even when negative, so the text keeps the 17
  // characters that datetime_stem_matches requires. 2024 gives 24.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d_%02d-%02d-%02d", ((parts.tm_year + 1900) % 100 + 100) % 100,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

bool datetime_stem_matches(std::string_view s) {
  if (s.size() != 17) return false;
  // Checks only the shape: a month of 99 passes.
  for (size_t at : {0, 3, 6, 9, 12, 15}) {
    if (!_digits(s, at)) return false;
  }
  return s[2] == '-' && s[5] == '-' && s[8] == '_' && s[11] == '-' && s[14] == '-';
}

bool autosave_name_matches(std::string_view name) {
  // 17 characters of stem and 6 of extension make 23. The size test comes first because substr(17)
  // throws on a shorter name.
  return name.size() == 23 && name.substr(17) == ".tarno" && datetime_stem_matches(name.substr(0, 17));
}

std::optional<std::string> project_subdir_make(std::string_view name, const App_Config* config,
                                               const Platform_Folders* folders, const std::string& project_path,
                                               const std::string& run_stem) {
  std::string base;
  // The configured folder replaces the default for autosaves only; the cache keeps its platform
  // folder.
  if (name == "autosave" && config && !config->autosave_dir.empty()) base = config->autosave_dir;
  else if (name == "autosave") base = folders->autosave;
  else if (name == "cache") base = folders->cache.empty() ? "" : folders->cache + "/projects";
  else base = folders->data.empty() ? "" : folders->data + "/" + std::string(name);
  if (base.empty()) return std::nullopt;
  std::string folder = project_path.empty() ? base + "/untitled/" + run_stem : base + "/" + path_stem(project_path);
  platform_make_folders(folder);
  return folder;
}

bool path_is_in_autosave_dir(const App_Config* config, const Platform_Folders* folders, const std::string& path) {
  std::string absolute = path;
  // realpath fails for a path that does not exist; the path is then compared as given.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    absolute = real;
    std::free(real);
  }
  auto inside = [&](const std::string& dir) {
    if (dir.empty()) return false;
    std::string base = dir;
    if (char* real = ::realpath(dir.c_str(), nullptr)) {
      base = real;
      std::free(real);
    }
    // The comparison is purely textual, which is why links are resolved on both sides first. For
    // base /s/auto, /s/auto/film/a gives "film/a" and is inside, /s/other gives "../other" and is
    // outside, and the base itself gives "." and counts as inside.
    std::filesystem::path rel = std::filesystem::path(absolute).lexically_relative(base);
    if (rel.empty()) return false;
    std::string r = rel.generic_string();
    return r.size() <= 1 || r.compare(0, 2, "..") != 0;
  };
  return inside(config ? config->autosave_dir : std::string()) || inside(folders ? folders->autosave : std::string());
}

Autosave_Write_Result autosave_write(const Autosave_Job* job) {
  int dir = ::open(job->folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    _log(job, Project_Log_Level::error, "autosave: cannot open dir: " + job->folder + " (" + std::strerror(errno) + ")");
    return Autosave_Write_Result::folder_error;
  }
  std::vector<std::string> files = _list_autosaves(dir);
  if (!files.empty()) {
    std::string newest;
    // A newest autosave that cannot be read counts as different, so the project is still written.
    if (_read_at(dir, files.back(), &newest) && newest.size() == job->bytes.size() &&
        std::memcmp(newest.data(), job->bytes.data(), newest.size()) == 0) {
      _log(job, Project_Log_Level::info, "autosave: no changes since " + files.back() + ", skipped");
      ::close(dir);
      return Autosave_Write_Result::unchanged;
    }
  }
  std::string error;
  if (!file_write_replace(job->file_path, job->bytes.data(), job->bytes.size(), 0644, &error, &job->write_hooks)) {
    _log(job, Project_Log_Level::error, "autosave: write failed: " + job->file_path + " (" + error + ")");
    ::close(dir);
    return Autosave_Write_Result::write_error;
  }
  _log(job, Project_Log_Level::info,
       "autosave: wrote: " + job->file_path + " (" + std::to_string(job->bytes.size()) + " bytes)");
  // one file goes per write, the oldest that is neither the new one nor the
  // autosave the project was restored from
  std::string written = job->file_path.substr(job->file_path.rfind('/') + 1);
  // `files` was listed before the write, so the new file is added here: with max_files 10 and nine
  // older files, 9 + 1 reaches the limit and one is removed.
  if ((int64_t)files.size() + 1 >= job->max_files) {
    for (const std::string& name : files) {
      if (name == written || name == job->protected_name) continue;
      ::unlinkat(dir, name.c_str(), 0);
      break;
    }
  }
  ::close(dir);
  file_write_remove_stale(job->folder, ".tarno", PROJECT_STALE_TEMPORARY_NS);
  if (job->untitled) _prune_runs(job);
  return Autosave_Write_Result::written;
}

Autosave_Write_Result autosave_run(Autosave_Job* job) {
  if (job->arena) {
    job->bytes.clear();
    // Reserving comes before the advice so that the advice covers the whole buffer the encoder
    // will fill.
    job->bytes.reserve(job->encode_reserve);
    memory_advise_large_pages(job->bytes.data(), job->bytes.capacity());
    bool encoded = project_encode_tree(job->tree, &job->bytes, job->encode_parts);
    // Released before the disk work, and on a failed encode too, so a slow write does not keep the
    // frame from reusing its arena.
    _release_arena(job);
    if (!encoded) {
      _log(job, Project_Log_Level::error, "autosave: cbor encode failed: the tree holds a value that cannot be encoded");
      return Autosave_Write_Result::encode_error;
    }
    if (job->encoded_bytes) job->encoded_bytes->store(job->bytes.size(), std::memory_order_relaxed);
  }
  return autosave_write(job);
}

void autosave_job_free(Autosave_Job* job) {
  if (!job) return;
  // Matters for a job freed without running: its loan would otherwise stay marked and later
  // autosaves would each need their own arena.
  _release_arena(job);
  delete job;
}

void project_thread_write_autosave(Pool_Task* task) {
  Autosave_Job* job = (Autosave_Job*)task->data;
  autosave_run(job);
  autosave_job_free(job);
}

void autosave_submit_to_pool(void* pool, Autosave_Job* job) {
  // a stopping pool drops the task; the job is then written here rather than lost
  if (pool_stopping((Worker_Pool*)pool)) {
    autosave_run(job);
    autosave_job_free(job);
    return;
  }
  pool_add_task((Worker_Pool*)pool, nullptr, project_thread_write_autosave, job, 0);
}

namespace {
int64_t _autosave_interval_ms(const Project_Files* files) {
  const App_Config* config = files->config;
  // The setting is held to 1 to 120 minutes, with 3 when there is no config: 5 minutes gives
  // 300'000 ms.
  return (config ? std::clamp<int64_t>(config->autosave_interval_minutes, 1, 120) : 3) * 60'000;
}
}  // namespace

int64_t autosave_due_in_ms(const Autosave_State* autosave, const Project_Files* files) {
  return std::max<int64_t>(_autosave_interval_ms(files) - autosave->timer_ms, 0);
}

void project_process_autosave(Autosave_State* autosave, Project_Files* files, int64_t frame_ns) {
  // Counts whole milliseconds: a frame of 16'666'667 ns adds 16.
  autosave->timer_ms += frame_ns / 1'000'000;
  const App_Config* config = files->config;
  if (autosave->timer_ms < _autosave_interval_ms(files)) return;
  Project_State* state = files->state;
  std::optional<std::string> folder =
      project_subdir_make("autosave", config, autosave->folders, state->project_path, autosave->run_stem);
  if (!folder) return;  // tried again next frame
  // The frame's arena keeps its pages between autosaves; while a slow job
  // still holds it, this job gets one of its own.
  Autosave_Job* job = new Autosave_Job{};
  // The acquire makes sure the previous job's use of the arena is over before it is reset below.
  // The address space is reserved on first use; later autosaves find `base` set and skip that.
  if (!autosave->arena_lent.load(std::memory_order_acquire) &&
      (autosave->arena.base ||
       arena_init_large(&autosave->arena, AUTOSAVE_ARENA_RESERVE, AUTOSAVE_ARENA_FIRST_COMMIT))) {
    autosave->arena_lent.store(true, std::memory_order_relaxed);
    job->arena = &autosave->arena;
    job->arena_lent = &autosave->arena_lent;
    job->encode_parts = &autosave->encode_parts;
    arena_reset(job->arena);
  } else if (arena_init_large(&job->own_arena, AUTOSAVE_ARENA_RESERVE, AUTOSAVE_ARENA_FIRST_COMMIT)) {
    job->arena = &job->own_arena;
  } else {
    delete job;
    return;  // tried again next frame
  }
  job->folder = *folder;
  job->file_path = *folder + "/" + datetime_stem(time_now_local_ns()) + ".tarno";
  std::string base;
  const std::string& from = state->project_path.empty() ? job->file_path : state->project_path;
  size_t slash = from.rfind('/');
  // Keeps the root slash: "/film.tarno" has its slash at 0 and gives "/", not an empty folder.
  if (slash != std::string::npos) base = from.substr(0, std::max<size_t>(slash, 1));
  if (!project_save_gather(files, base, job->arena, &job->tree)) {
    project_files_log(files, Project_Log_Level::error, "autosave: the project could not be gathered");
    autosave_job_free(job);
    // A failed gather waits a full interval, unlike the early returns above, which leave the timer
    // as it is and so retry on the next frame.
    autosave->timer_ms = 0;
    return;
  }
  uint64_t last = std::max<uint64_t>(autosave->encoded_bytes.load(std::memory_order_relaxed), files->encoded_size_hint);
  job->encoded_bytes = &autosave->encoded_bytes;
  job->encode_reserve = project_encode_reserve((size_t)last, job->arena->position);
  job->max_files = config ? std::clamp<int64_t>(config->autosave_max_files, 1, 100) : 10;
  job->untitled = state->project_path.empty();
  job->run_stem = autosave->run_stem;
  job->cache_base = autosave->folders->cache.empty() ? "" : autosave->folders->cache + "/projects";
  const std::string& restored = files->restored_autosave;
  // The slash is part of the compared prefix, so a folder ".../film" does not match a file in
  // ".../film2". Only the bare file name is kept, as autosave_write compares it with directory
  // entries.
  if (!restored.empty() && restored.compare(0, job->folder.size() + 1, job->folder + "/") == 0) {
    job->protected_name = restored.substr(job->folder.size() + 1);
  }
  job->write_hooks = files->write_hooks;
  job->log = files->services.log;
  job->log_user = files->services.user;
  project_files_log(files, Project_Log_Level::info, ("Autosaving project: " + job->file_path).c_str());
  Project_Services& s = state->services;
  if (s.status_message) {
    s.status_message(s.user, tr_format("Project autosave to: %s.", job->file_path).c_str());
  }
  autosave->timer_ms = 0;
  // After submit the job belongs to the worker and may already be freed, so nothing here may touch
  // it afterwards.
  if (autosave->submit) {
    autosave->submit(autosave->submit_user, job);
  } else {
    autosave_run(job);
    autosave_job_free(job);
  }
}

void autosave_fini(Autosave_State* autosave) {
  arena_destroy(&autosave->arena);
  autosave->encode_parts = {};
  autosave->arena_lent.store(false, std::memory_order_relaxed);
}
