#pragma once
// Media import: a request on the application thread, a scan on a pool
// worker that walks the chosen folders and groups numbered stills into image
// sequences, and a finish on the application thread that registers what the
// scan found and lists it in the project. Also the project's table of
// sequence frame rates and what changing one does to the clips.
//
// The scan works on its own record only (`Import_Scan`): it can run without
// the application, which is how the tests drive it. The `Media_Jobs` entry
// points at the end tie it to the registry and the project.
//
// Threads: the request, the finish, the reset and `media_add_path` run on
// the application thread, the scan on one pool worker (or the script
// server's thread). `state` is the only handshake: the scan owns the result
// lists while it is 1, the application thread once it has seen 2.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/dynamic/project/document.h"

struct Logger;
struct Media_Jobs;
struct Pool_Task;

enum class Import_Run_Action : uint8_t { sequence, images, skip };

// One run of numbered files the scan found.
struct Import_Sequence {
  // printf-style path of the frames ("%04d" or "%d"; every "%" of the folder
  // and the name written "%%").
  std::string pattern;
  std::string name;  // prefix, first number, "-", last number, suffix
  Media_Sequence sequence;  // its frame_rate stays 0; rates live in `sequence_rates`
  Import_Run_Action action;
  int64_t frame_rate;  // the timeline's rate when the import was asked for
};

// A numbered file as the scan reads its name.
struct Import_Candidate {
  std::string folder, prefix, suffix;  // suffix: after the digits, extension included
  int64_t number;
  int32_t digit_count;
  bool padded;  // at least 2 digits and a leading "0"
  std::string path;
};

enum : int64_t { IMPORT_IDLE = 0, IMPORT_SCANNING = 1, IMPORT_SCANNED = 2 };

// The last finished import: the paths it was asked for and what it
// registered for them, in the order it registered them (the sequences by
// name, then the files), each once. A drop on the timeline places these.
struct Import_Result {
  std::vector<std::string> paths;
  std::vector<Asset_Hash> hashes;
};

struct Import_Scan {
  std::atomic<int64_t> state;  // IMPORT_IDLE, IMPORT_SCANNING, IMPORT_SCANNED
  std::vector<std::string> paths;
  // Asked for by the image-sequence import: only the runs holding a chosen
  // file count, and the chosen file's folder is listed one level only.
  bool sequence_mode;
  int64_t frame_rate;
  Bin_ID bin;
  std::vector<Import_Sequence> sequences;  // sorted by name
  std::vector<std::string> files;
  // Assets loaded while files were dragged over the editor; those the import
  // did not list are removed by the reset.
  std::vector<Asset_Hash> previews;
  int64_t skipped;  // entries of listed folders that are not media
  const Logger* logger;  // may be null
  Import_Result finished;  // the application thread's only; the reset keeps it
};

// 20 still-image extensions a sequence may have, and 73 further media
// extensions a folder walk accepts; `extension` includes its "." and is
// compared without regard to letter case.
bool import_is_sequence_extension(std::string_view extension);
bool import_is_media_extension(std::string_view extension);

// Reads a file name as a frame of a sequence: the last run of at most 9
// digits of a name with a sequence extension. False when it is not one.
bool import_split_numbered(const std::string& path, Import_Candidate* out);

// Appends the paths of `folder`'s entries to `out`, entering subfolders
// while `depth` > 0. With `skipped` given, only media and font files are
// kept and the others counted. Entries that are neither files nor folders
// (FIFOs, sockets, devices) and links leading nowhere are never opened: they
// are logged and counted as skipped. A folder that cannot be opened adds
// nothing.
void list_directory(const std::string& folder, std::vector<std::string>* out, int32_t depth, int64_t* skipped,
                    const Logger* logger = nullptr);

// The scan over the request stored in `scan` (paths, sequence_mode,
// frame_rate): fills sequences, files and skipped, then sets the state to
// IMPORT_SCANNED.
void media_import_scan_run(Import_Scan* scan);
// The scan as a pool task; its data is the `Media_Jobs`.
void media_thread_scan_import(Pool_Task* task);

// `number` in decimal, left-padded with "0" to `digits`.
void media_sequence_write_number(std::string* out, int64_t number, int32_t digits);

// The frame rate of a sequence in the project's table, and its clips made to
// show the same frames over the same timeline span at the new rate. A full
// table changes nothing. With `checkpoint`, an actual change (or a new entry)
// stores the undo step "Sequence frame rate changed".
void media_sequence_set_frame_rate(Project_State* project, Asset_Hash media, int32_t rate, bool checkpoint);

// ---- the application's side (application thread)

// Starts a scan of `paths` on the pool; refused with a status message while
// one is still waiting to be finished.
void media_import_scan_request(Media_Jobs* jobs, const std::vector<std::string>& paths, bool sequence_mode,
                               Bin_ID bin);
// A frame step: a finished scan is finished with the actions it proposed
// (the dialog that lets the user change them is not part of the editor yet).
void media_import_poll(Media_Jobs* jobs);
// Registers the scan's sequences and files, lists them with the scan's bin,
// stores "Media imported", says what was imported, and resets the scan.
void media_import_finish(Media_Jobs* jobs);
void media_import_scan_reset(Media_Jobs* jobs);
// Registers one path (unless it is registered and usable already) and lists
// it with `bin`; its hash.
Asset_Hash media_add_path(Media_Jobs* jobs, const std::string& path, Bin_ID bin);
// A frame step: loaded sequences (and their proxies) take the rates of the
// project's table; their frames keep their numbers, each just lasts longer
// or shorter.
void media_sequence_apply_frame_rates(Media_Jobs* jobs);
// Adds `hash` to the project's media list unless it is there or the list is
// full; true when it was added.
bool media_list_add(Project_Document* document, Asset_Hash hash, Bin_ID bin);
