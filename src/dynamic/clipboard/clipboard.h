#pragma once
// The six clipboard buffers of clips, keyframes and effects, copy and paste
// of clips, and the hand-over of buffer 0 to the system pasteboard.
//
// Buffer 0 is the ordinary clipboard: it is offered on the system pasteboard
// (its bytes rendered on demand by the pasteboard thread) so that another
// running editor can paste it, and once per frame a change of the pasteboard
// brings another editor's copy into it. Buffers 1 to 5 are saved in the
// project. One buffer travels as a CBOR payload (`schema_version` 5), which
// a reader treats like a project file: counts, kinds and handles are never
// trusted, and a payload it cannot read changes nothing.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/cbor/cbor.h"
#include "src/dynamic/effects/effect_clipboard.h"
#include "src/dynamic/timeline/sync.h"

struct Pasteboard;

constexpr int64_t CLIPBOARD_BUFFER_COUNT = 6;
constexpr uint64_t CLIPBOARD_SCHEMA_VERSION = 5;

// What the clipboard uses of the asset registry; any slot may be null.
struct Clipboard_Services {
  void* user;
  // The path of a media file or font the registry knows; false otherwise.
  bool (*asset_path)(void* user, Asset_Hash hash, std::string* path);
  // Starts loading a file the registry does not know yet.
  void (*asset_load)(void* user, const std::string& path);
  // Any thread (the pasteboard thread renders too).
  void (*log_warning)(void* user, const char* line);
};

struct Clipboard_State {
  Clipboard_Buffer buffers[CLIPBOARD_BUFFER_COUNT];
  // Held by every reader and writer of buffer 0: the pasteboard thread
  // renders it while the application thread may be copying into it.
  std::mutex lock;
  // Application thread only.
  int64_t last_change_count;
  bool read_pending;
  bool declare_failed;  // the pasteboard's last answer, logged once when it turns
  Pasteboard* pasteboard;  // null without an X11 display: buffer 0 stays in this process
  Clipboard_Services services;
  Timeline_Document* doc;  // the project's timeline, for publishing
  bool* project_saved;     // cleared by copies into buffers 1 to 5; may be null
};

// ---- the operations themselves, on a clipboard state and a timeline
//
// The editor reaches them through its own thin entry points (main.h); the
// clipboard reaches the editor only through `Clipboard_Services`.

// Readies a zeroed state: `doc` is the timeline copies read and pastes write.
void clipboard_state_init(Clipboard_State* cb, Timeline_Document* doc);
// Closes the pasteboard (handing promised data over) and frees the buffers.
void clipboard_state_fini(Clipboard_State* cb);

// Appends one clip record (nothing when the buffer holds 256 clips).
void clipboard_push_clip(const Timeline_Document* doc, Clipboard_Buffer* buffer, const Clip* clip,
                         int64_t track_index, int64_t timeline_offset, int64_t begin, int64_t end);
bool clipboard_copy_clips(Clipboard_State* cb, int64_t buffer_index);
// `clips`: the selected clips, video before audio, then track order, then start.
// False, with the buffer unchanged, when nothing is selected or more keys
// are selected than a buffer holds.
bool clipboard_copy_keyframes(Clipboard_State* cb, const std::vector<Clip_Handle>& clips, int64_t buffer_index);
// Collects the buffer's assets, marks the project modified for buffers 1 to
// 5 and offers buffer 0 on the pasteboard. The caller holds the lock.
void clipboard_publish(Clipboard_State* cb, int64_t buffer_index);
// `video_cursor`/`audio_cursor`: the track cursor's position in each section.
bool clipboard_paste_clips(Clipboard_State* cb, int64_t buffer_index, int64_t video_cursor, int64_t audio_cursor,
                           const char* message);
void clipboard_sync_pump(Clipboard_State* cb);

// Buffer `index` (0..5); null outside the range.
Clipboard_Buffer* clipboard_buffer_get(Clipboard_State* cb, int64_t index);
// Counts of what a buffer holds (0 for a bad index), read under the lock.
int64_t clipboard_buffer_clip_count(Clipboard_State* cb, int64_t index);
int64_t clipboard_buffer_keyframe_count(Clipboard_State* cb, int64_t index);
// Whether the buffer holds keyframes to paste (read under the lock).
bool clipboard_buffer_holds_keyframes(Clipboard_State* cb, int64_t index);
// Empties one buffer under the lock (nothing for a bad index).
void clipboard_buffer_clear(Clipboard_State* cb, int64_t index);
// The project file's view of buffers 1 to 5: a buffer as a payload, the
// fonts its text clips use, and a stored payload read back into it (its
// assets sent through the load's remap). False for a bad index or a payload
// that cannot be read.
bool clipboard_project_encode(Clipboard_State* cb, int64_t index, std::string_view base, Arena* arena,
                              Cbor_Value* out);
void clipboard_project_text_fonts(Clipboard_State* cb, int64_t index, std::vector<Asset_Hash>* out);
bool clipboard_project_decode(Clipboard_State* cb, int64_t index, const Cbor_Value& payload, std::string_view base,
                              std::unordered_map<Asset_Hash, Asset_Hash>* remap);

// The pasteboard's data provider: buffer 0 as CBOR bytes, empty while it is
// empty (or when it cannot be encoded within the pasteboard's limit).
std::vector<uint8_t> clipboard_render(Clipboard_State* cb);

// ---- the payload

// Builds the payload map in `arena`; with a base folder every asset also
// gets its path relative to it. false when the arena ran out or an effect
// could not be encoded (the value must not be used).
bool clipboard_buffer_encode(const Clipboard_Buffer* buffer, std::string_view base, Arena* arena, Cbor_Value* out);
// Appends a payload's content to `buffer` (callers empty it first). false,
// with the buffer untouched, for a payload of an unknown schema; a schema 4
// payload is upgraded in place first (its nodes are rewritten, new ones
// come from `arena`).
bool clipboard_buffer_decode(Cbor_Value* payload, Clipboard_Buffer* buffer, std::string_view base, Arena* arena);
// Stored hashes are never trusted: a hash the remap knows takes the new
// hash together with the registry's path for it; any other asset gets the
// FNV-1a of its path, so every asset's hash is that of the path it holds.
// The first asset that names a stored hash decides where references to it
// go (recorded in the remap when the hash changed); then every clip's media
// goes through the remap. 0 names no media and is never remapped.
void clipboard_buffer_remap_assets(Clipboard_Buffer* buffer, std::unordered_map<Asset_Hash, Asset_Hash>* remap,
                                   const Clipboard_Services* services);

enum class Clipboard_Bytes_Result : uint8_t { ok, malformed, unknown_schema };
// Decodes pasteboard bytes into `buffer` (emptied first) and re-derives its
// asset hashes; `error` names a decoding failure.
Clipboard_Bytes_Result clipboard_decode_bytes(const uint8_t* data, size_t size, Clipboard_Buffer* buffer,
                                              std::string* error);
