#pragma once
// Gathering media into the project folder: a plan on the application
// thread (names, collisions), the copies on a pool worker, and the switch of
// the project over to the copies on the application thread once they are
// all done. Numbered image sequences are copied frame by frame into a
// folder of their own.
//
// No byte is lost on the way: every file is copied to a temporary name
// beside its target, synced, checked against the source's size and only
// then given its name, never over an existing file; a source is deleted
// only after the switch-over, and only when its copy is there whole.
//
// The plan and the copies work on their own records (`Gather_State`) and run
// without the application; the `Media_Jobs` entry points at the end tie them
// to the registry and the project.
//
// Threads: `state` is the handshake. The copy task reads the jobs and
// writes only their `ok` flags while it is GATHER_COPYING; the application
// thread reads them after it has seen GATHER_COPIED.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/project/document.h"

struct Logger;
struct Media_Jobs;
struct Pool_Task;

enum : int64_t { GATHER_IDLE = 0, GATHER_COPYING = 1, GATHER_COPIED = 2 };

struct Gather_Job {
  Asset_Hash media;
  std::string source;  // the media's path; a sequence's pattern
  std::string target;  // the copy's path; a sequence's pattern
  Media_Sequence sequence;
  bool ok;  // written by the copy task
};

struct Gather_State {
  std::atomic<int64_t> state;  // GATHER_IDLE, GATHER_COPYING, GATHER_COPIED
  std::vector<Gather_Job> jobs;  // in plan order
  // The media whose name was taken (renaming off); kept for the popup until
  // the next plan.
  std::vector<Asset_Hash> collisions;
  bool delete_originals;
  const Logger* logger;  // may be null
};

// What the plan needs to know of one media.
struct Gather_Source {
  Asset_Hash media;
  std::string full_path;  // a sequence's pattern
  Media_Sequence sequence;
};

enum class Gather_Plan_Result : uint8_t { planned, nothing_to_copy, only_collisions, folder_failed };

// Plans the copies of `sources` into `folder` (created when missing): media
// already in it (same real path) are left alone; a taken name becomes
// "name (1).ext", "name (2).ext", ... with `rename_on_collision`, else a
// collision. Fills the state's jobs and collisions.
Gather_Plan_Result gather_plan(Gather_State* gather, const std::vector<Gather_Source>& sources,
                               const std::string& folder, bool rename_on_collision);

// Copies one regular file to `target`, which must not exist, keeping the
// source's mode and times. On failure nothing is left at `target` and
// `error` says why.
bool gather_copy_file(const std::string& source, const std::string& target, std::string* error);

// Runs every job (the copy task's work) and sets the state to GATHER_COPIED.
void gather_run(Gather_State* gather);

// ---- the application's side

// Plans and starts the copy of `media` (empty: every listed media) into
// `folder`; does nothing unless the project was saved, lists media and no
// gather is running. The editor frame's gather popup calls it.
void media_copy_to_project_start(Media_Jobs* jobs, const std::vector<Asset_Hash>& media, const std::string& folder,
                                 bool delete_originals, bool rename_on_collision);
// The copy as a pool task; its data is the `Media_Jobs`.
void media_thread_copy_to_project(Pool_Task* task);
// A frame step: once the copies are done, the project uses the copies
// ("Copy media to project folder", one undo step) and the originals are
// deleted when asked.
void media_threadsync_copy_to_project(Media_Jobs* jobs);
