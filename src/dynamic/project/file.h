#pragma once
// Project files (".tarno"): one CBOR map of 53 keys holding the whole
// project document. This module builds that tree from the live project
// (`project_save_gather`), writes it safely (`project_save`) and keeps the
// recent-projects list and the media paths shown to the user in step with
// the project's folder. Reading is in project_load.h.
//
// Services that live in other subsystems (asset registry, system font list,
// clipboard buffers, the timeline's track heights, media loading) are
// reached through `Project_File_Services`; any slot may be null.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/cbor/cbor.h"
#include "lib/memory/arena.h"
#include "lib/platform/file_write.h"
#include "src/dynamic/common.h"
#include "src/dynamic/project/document.h"

constexpr uint64_t PROJECT_SCHEMA_VERSION = 12;
constexpr const char* PROJECT_MIN_READER_VERSION = "0.5.0";
constexpr int64_t PROJECT_ROOT_KEY_COUNT = 53;
constexpr int64_t PROJECT_CLIPBOARD_BUFFERS = 5;
constexpr int64_t RECENT_PROJECTS_MAX = 30;
// Larger files are refused before they are read.
constexpr int64_t PROJECT_FILE_MAX_BYTES = int64_t(1) << 30;
// Paths that pass this are refused rather than cut.
constexpr int64_t PROJECT_PATH_MAX = 4096;
// A temporary file that a killed writer left in a project or autosave
// folder is removed once no writer holds it and it is this old.
constexpr int64_t PROJECT_STALE_TEMPORARY_NS = int64_t(60) * 1'000'000'000;

// The keys of the root map in file order.
extern const char* const PROJECT_ROOT_KEYS[PROJECT_ROOT_KEY_COUNT];

enum class Asset_Lookup : uint8_t { none, media, font, other };
enum class Project_Log_Level : uint8_t { info, warning, error };

using Hash_Remap = std::unordered_map<Asset_Hash, Asset_Hash>;

// A media file's proxy link as stored in the file, waiting until the media
// has been loaded by the registry.
struct Pending_Proxy {
  Asset_Hash media;
  Proxy_Role role;
  Asset_Hash proxy;
  bool use_proxy;
};

struct Project_File_Services {
  void* user;
  void (*log)(void* user, Project_Log_Level level, const char* line);
  // The registry's record of a hash; for a font asset its path.
  Asset_Lookup (*asset_lookup)(void* user, Asset_Hash hash, std::string* font_path);
  // The system font list (font files found in the system font folders).
  bool (*system_font_by_hash)(void* user, Asset_Hash hash, std::string* path);
  bool (*system_font_by_name)(void* user, std::string_view name, std::string* path);
  // The timeline's track-height table.
  bool (*track_height_get)(void* user, Track_Handle track, int64_t* height);
  void (*track_height_set)(void* user, Track_Handle track, int64_t height);
  // Clipboard buffers 1 to 5: the payload map, the font hashes of their
  // copied text clips, and reading a stored payload back (false: dropped).
  bool (*clipboard_encode)(void* user, int64_t buffer, std::string_view base, Arena* arena, Cbor_Value* out);
  void (*clipboard_text_fonts)(void* user, int64_t buffer, std::vector<Asset_Hash>* out);
  bool (*clipboard_decode)(void* user, int64_t buffer, const Cbor_Value& payload, std::string_view base,
                           Hash_Remap* remap);
  // Registers and queues a file; its Asset_Hash (the FNV-1a of the path).
  Asset_Hash (*asset_load)(void* user, const std::string& path, const Media_Sequence* sequence);
  bool (*media_loaded)(void* user, Asset_Hash hash);
  // Gives a registered media its stored proxy link (a media that is still
  // loading or failed to load keeps it too, so no save loses it); false
  // while the hash is not registered.
  bool (*proxy_link_set)(void* user, const Pending_Proxy* link);
  void (*stream_tasks_wanted)(void* user, Asset_Hash media);
  // The file of frame `frame` of the image sequence named by `path`.
  std::string (*sequence_frame_path)(void* user, const std::string& path, const Media_Sequence* sequence,
                                     int32_t frame);
  // The XML timeline import; false when it refused the file.
  bool (*xml_load)(void* user, const std::string& path);
  void (*stop_recording)(void* user);
  void (*display_path_set)(void* user, Asset_Hash media, const std::string& display_path);
  // Relinking: registers and queues the new file, moves the old media's
  // proxy link to it and, under the clipboard lock, points the six
  // clipboard buffers' references at it.
  void (*relink_load)(void* user, Asset_Hash old_hash, const std::string& path, Asset_Hash new_hash);
  // Enters a project font the font list does not know yet.
  void (*font_list_add)(void* user, const std::string& path, Asset_Hash hash);
};

// Everything project files read and write besides the document itself.
struct Project_Files {
  Project_State* state;
  App_Config* config;  // recent projects and autosave settings; may be null
  Project_File_Services services;
  std::string render_filename;  // the export's file name and folder
  std::string render_dir;
  // Proxy links of the last load whose media were not registered yet;
  // project_apply_pending_proxies hands them over once they are.
  std::vector<Pending_Proxy> pending_proxies;
  // A restored autosave: the next save must ask for a target, never write
  // into the autosave folder on its own.
  bool save_needs_target;
  // The autosave file the open project was restored from; pruning spares it.
  std::string restored_autosave;
  File_Write_Hooks write_hooks;
  // Scratch memory of saves and loads, kept between them: a large project
  // touches tens of MiB of tree nodes, and first-touch page faults would
  // otherwise cost more than the work itself. Beyond
  // PROJECT_SCRATCH_KEEP_BYTES it goes back to the system after each use.
  Arena scratch;
  std::vector<uint8_t> encoded;
  std::vector<std::vector<uint8_t>> encode_parts;
  // Bytes of the last project file saved or loaded: the next encode
  // reserves its output from it instead of growing it step by step.
  size_t encoded_size_hint;
};

// Scratch memory (arena pages, the save's output buffer) kept between saves
// and loads; a larger use gives the rest back afterwards, so one huge file
// does not hold its memory for the rest of the session.
constexpr size_t PROJECT_SCRATCH_KEEP_BYTES = size_t(64) << 20;

// Releases the scratch memory (the struct may be used again afterwards).
void project_files_fini(Project_Files* files);
// The scratch arena, emptied; nullptr when it cannot be reserved.
Arena* project_files_scratch(Project_Files* files);
// Empties the scratch arena after a save or load and gives back what lies
// beyond PROJECT_SCRATCH_KEEP_BYTES (of the arena, and of the encode's part
// buffers).
void project_files_scratch_done(Project_Files* files);
// What an encode reserves for its output, so the buffer is not grown (and
// copied) step by step: the last encode's size (`last_bytes`) with some
// room, or, when larger or there was none, twice the gathered tree's arena
// bytes (`tree_bytes`), which a file has not been seen to pass. Pages that
// are reserved but never written cost nothing.
size_t project_encode_reserve(size_t last_bytes, size_t tree_bytes);

void project_files_log(Project_Files* files, Project_Log_Level level, const char* line);

// The folder that relative media paths of a save to `target` are relative
// to: the project path's folder, or the target's when the project has none.
std::string project_save_base_folder(const std::string& target, const std::string& project_path);
// `path` made relative to `base` (lexically); `path` itself when there is no
// base or no relative form.
std::string path_relative_to(const std::string& path, const std::string& base);
std::string normalize_path_separators(std::string_view path);
// The last component of `path` without its last extension.
std::string path_stem(std::string_view path);

// Builds the root map in `arena`. false when the tree is incomplete (the
// arena ran out or a record could not be encoded): it must not be written.
bool project_save_gather(Project_Files* files, std::string_view base, Arena* arena, Cbor_Value* out);
// Encodes a gathered tree as a project file, its long record lists on
// several threads (the caller's among them), into buffers kept in
// `part_buffers` between encodes (may be null); what saves and autosaves
// write.
bool project_encode_tree(const Cbor_Value& root, std::vector<uint8_t>* out,
                         std::vector<std::vector<uint8_t>>* part_buffers);
// Gathers and encodes; false (nothing written) as for the gather or when the
// encoder refuses the tree.
bool project_encode(Project_Files* files, std::string_view base, std::vector<uint8_t>* out);

// Writes the project to `target` (temporary file, flush, rename), gathered
// as the project at that place: media paths relative to its folder and the
// target as the stored project path. On success the target (made absolute)
// becomes the project path, the saved flag is set, the path becomes the last
// and most recent project and the status bar says "Project saved to: %s.";
// otherwise "Failed to save project to: %s." and nothing else changes.
bool project_save(Project_Files* files, const std::string& target);

// `path` made absolute against the working folder, "." and ".." resolved.
std::string project_path_absolute(const std::string& path);
// The project path and what follows from it (a project with a path keeps
// its frame rate when the first video clip arrives).
void project_path_set(Project_State* state, const std::string& path);
// Records a saved or loaded project file in the settings: first of the
// recent projects and the last project.
void project_remember_file(Project_Files* files, const std::string& path);

void recent_projects_push(App_Config* config, const std::string& path);
void refresh_media_display_paths(Project_Files* files);
// Points every use of `old_hash` at the file `new_path`.
void media_relink(Project_Files* files, Asset_Hash old_hash, const std::string& new_path);
