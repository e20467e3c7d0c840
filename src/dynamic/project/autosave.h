#pragma once
// Autosave: every few minutes of frame time the project is gathered into a
// CBOR tree on the application thread; a pool worker encodes it, writes the
// bytes into the project's autosave folder when they differ from the newest
// autosave there, then prunes old autosaves.
//
// Only files named like an autosave (yy-mm-dd_HH-MM-SS.tarno), stale
// temporary files of killed writers and, for untitled runs, run folders named
// like a run stem are ever listed or deleted; symbolic links are neither
// followed nor removed, and the autosave a project was restored from is never
// pruned.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/file_write.h"
#include "lib/platform/folders.h"
#include "src/dynamic/project/file.h"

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
  // The project as gathered on the application thread. It lives in `arena`:
  // the frame's own arena lent to this job (`arena_lent` then points at the
  // flag to clear once the tree is encoded) or `own_arena` when the frame's
  // was still lent to an earlier job. A job made with `bytes` alone has no
  // tree and is written as it is.
  Cbor_Value tree = {};
  Arena* arena = nullptr;
  Arena own_arena = {};
  std::atomic<bool>* arena_lent = nullptr;
  // The encode's part buffers, lent with the frame's arena; may be null.
  std::vector<std::vector<uint8_t>>* encode_parts = nullptr;
  // Receives the size of the encoding, from which the next job reserves its
  // buffer; may be null.
  std::atomic<uint64_t>* encoded_bytes = nullptr;
  size_t encode_reserve = 0;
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

enum class Autosave_Write_Result : uint8_t { written, unchanged, folder_error, write_error, encode_error };

// The worker's whole step: encodes the tree into `bytes` (the project
// file's encoding), gives the arena back, then writes as autosave_write.
Autosave_Write_Result autosave_run(Autosave_Job* job);
// Compares `bytes` with the newest autosave, writes, prunes. Touches only the
// file system and the log.
Autosave_Write_Result autosave_write(const Autosave_Job* job);
// Frees the job and gives its arena back.
void autosave_job_free(Autosave_Job* job);

struct Worker_Pool;
struct Pool_Task;
// The pool task: its data is an Autosave_Job, which it runs and frees.
void project_thread_write_autosave(Pool_Task* task);
// An `Autosave_State::submit` that hands the job to the pool in `user`.
void autosave_submit_to_pool(void* pool, Autosave_Job* job);

struct Autosave_State {
  int64_t timer_ms;
  std::string run_stem;
  const Platform_Folders* folders;
  // Hands a job to a worker (which frees it with autosave_job_free); null
  // runs it here.
  void (*submit)(void* user, Autosave_Job* job);
  void* submit_user;
  // The gather's memory, kept between autosaves so the frame does not pay
  // for first-touch page faults each time, and lent to one job at a time.
  // `arena_lent` is set by the frame when it lends the arena and cleared by
  // the job's worker once the tree is encoded (release; the frame acquires).
  Arena arena;
  std::vector<std::vector<uint8_t>> encode_parts;  // lent with the arena
  std::atomic<bool> arena_lent;
  // The size of the last autosave's encoding (stored by the worker).
  std::atomic<uint64_t> encoded_bytes;
};

// The frame step: counts frame time and, once the interval has passed,
// gathers the project and hands it to a worker.
void project_process_autosave(Autosave_State* autosave, Project_Files* files, int64_t frame_ns);
// Milliseconds until the next autosave is due (0 when due now).
int64_t autosave_due_in_ms(const Autosave_State* autosave, const Project_Files* files);
// Releases the frame's arena; no job may hold it any more (pools stopped).
void autosave_fini(Autosave_State* autosave);
