#pragma once
// Autosave: every few minutes of frame time the project is gathered and
// encoded on the application thread, and a worker writes the bytes into the
// project's autosave folder when they differ from the newest autosave there,
// then prunes old autosaves.
//
// Only files named like an autosave (yy-mm-dd_HH-MM-SS.tarno) and, for
// untitled runs, run folders named like a run stem are ever listed or
// deleted; symbolic links are neither followed nor removed, and the autosave
// a project was restored from is never pruned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/file_write.h"
#include "lib/platform/folders.h"
#include "src/dynamic/project_file.h"

// yy-mm-dd_HH-MM-SS of a local time given as nanoseconds (time_now_local_ns).
std::string datetime_stem(int64_t local_ns);
bool datetime_stem_matches(std::string_view name);
// "<stem>.tarno"
bool autosave_name_matches(std::string_view name);

// The per-project folder under the base of `name` ("autosave" or "cache"),
// created (mode 0700) before it returns: the project's stem under the base,
// or "untitled/<run stem>" for a project never saved. nullopt when the base
// folder is not known.
std::optional<std::string> project_subdir_make(std::string_view name, const App_Config* config,
                                               const Platform_Folders* folders, const std::string& project_path,
                                               const std::string& run_stem);

// Inside the configured autosave folder or the default one.
bool path_is_in_autosave_dir(const App_Config* config, const Platform_Folders* folders, const std::string& path);

struct Autosave_Job {
  std::vector<uint8_t> bytes;  // the encoded project, owned by the job
  std::string file_path;       // the new autosave file
  std::string folder;          // this project's autosave folder
  int64_t max_files = 10;
  bool untitled = false;
  std::string run_stem;        // the current run's folder is never pruned
  std::string cache_base;      // base of untitled runs' cache folders; may be empty
  std::string protected_name;  // restored autosave, never pruned; may be empty
  File_Write_Hooks write_hooks = {};
  void* log_user = nullptr;
  void (*log)(void* user, Project_Log_Level level, const char* line) = nullptr;
};

enum class Autosave_Write_Result : uint8_t { written, unchanged, folder_error, write_error };

// The worker's step: compare with the newest autosave, write, prune. Touches
// only the file system and the log.
Autosave_Write_Result autosave_write(const Autosave_Job* job);

struct Worker_Pool;
struct Pool_Task;
// The pool task: its data is an Autosave_Job, which it writes and frees.
void project_thread_write_autosave(Pool_Task* task);
// An `Autosave_State::submit` that hands the job to the pool in `user`.
void autosave_submit_to_pool(void* pool, Autosave_Job* job);

struct Autosave_State {
  int64_t timer_ms;
  std::string run_stem;
  const Platform_Folders* folders;
  // Hands a job to a worker (which frees it with delete); null runs it here.
  void (*submit)(void* user, Autosave_Job* job);
  void* submit_user;
};

// The frame step: counts frame time and, once the interval has passed,
// gathers and encodes the project and hands the write to a worker.
void project_process_autosave(Autosave_State* autosave, Project_Files* files, int64_t frame_ns);
