#pragma once
// The open project: the timeline document (pools and the values the timeline
// edits), the rest of the document block, the undo history, and the values
// that stay outside undo (path, saved flag). One `Project_State` sits inside
// the application state; every operation takes a pointer to it.
//
// Who owns what:
// - `Timeline_Document` owns the four pools, the clip texts, the video and
//   audio track lists, the clip selection and focused item, the time ranges,
//   the sequence frame size and frame rate, the export in and out frames
//   (`encode_begin`/`encode_end`, since a frame-rate change rescales them),
//   the change counter (`timeline_revision`) and the playhead.
// - `Project_Document` owns everything else that undo restores: the media
//   list, audio and export values, `Render_Settings`, proxy suffixes, image
//   sequence rates, markers and bins.
// - `Project_State` owns both, the history, the project path and the saved
//   flag.

#include <cstdint>
#include <string>

#include "src/dynamic/common.h"
#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/settings/settings.h"

constexpr int64_t ACTIVE_MEDIA_MAX = 36864;
constexpr int64_t SEQUENCE_RATES_MAX = 1024;
constexpr int64_t MARKERS_MAX = 256;
constexpr int64_t MARKER_COMMENT_MAX = 64;
constexpr int64_t BINS_MAX = 256;
constexpr int64_t BIN_NAME_MAX = 64;

using Bin_ID = int32_t;

// From the settings (settings.h); declared here so the document does not
// pull the whole settings header into every user of the project.

struct Active_Media {
  Asset_Hash hash;
  Bin_ID bin;  // 0 = top level
};

struct Sequence_Rate {
  Asset_Hash media;
  int32_t frame_rate;
};

struct Marker {
  int64_t time;  // ns, >= 0
  int64_t comment_length;
  uint8_t comment[MARKER_COMMENT_MAX];
  uint32_t color;
};

struct Media_Bin {
  Bin_ID id;
  Bin_ID parent;
  int64_t name_length;
  char name[BIN_NAME_MAX];
};

enum class Encoder_Rate_Method : uint8_t { cqp, crf, capped_crf, qvbr, cbr, abr };
enum class Encoder_Preset : uint8_t { fast, balanced, high_quality, max_quality };
enum class Encoder_Speed : uint8_t { fast, balanced, high_quality, max_quality };
enum class Encoder_Multipass : uint8_t { off, quarter, full };
// Linux kinds are appended, so stored values keep their meaning.
enum class Encoder_Kind : uint8_t { auto_, nvenc, amf, qsv, vulkan, media_foundation, videotoolbox, software, vaapi };
enum class Encoder_Bit_Depth : uint8_t { eight, ten };
enum class Encoder_ProRes_Profile : uint8_t { proxy, lt, standard, hq };

struct Encoder_Advanced {
  Encoder_Speed speed;
  int32_t keyframe_seconds;
  bool scene_cut_keyframes;
  int32_t b_frame_count;
  bool b_frames_as_refs;
  int32_t lookahead_frames;
  Encoder_Multipass multipass;
  bool spatial_aq;
  bool temporal_aq;
  int32_t aq_strength;
  bool weighted_prediction;
  bool nonref_p_frames;
};

// The export settings. The export in and out frames are the timeline
// document's `encode_begin`/`encode_end` (see above).
struct Render_Settings {
  Encoder_Rate_Method rate_method;
  int32_t quality_qp;
  bool two_pass;
  Encoder_Preset preset;
  Encoder_Advanced advanced;
  Encoder_Kind encoder;
  Encoder_Codec codec;
  Encoder_Bit_Depth bit_depth;
  Encoder_ProRes_Profile prores_profile;
};

struct Project_Document {
  Active_Media active_media[ACTIVE_MEDIA_MAX];
  int64_t active_media_count;
  // Counted up at every change of the media list or the bins that comes
  // without an undo step (loads, removals, relinks, a new or loaded
  // project); undo steps count `timeline_revision`. Never restored by undo,
  // so it only grows.
  int64_t media_list_revision;
  int64_t audio_sample_rate;
  int64_t audio_bitrate;
  float bits_per_pixel;
  Render_Settings render_settings;
  Fixed_List16 proxy_suffixes;
  Sequence_Rate sequence_rates[SEQUENCE_RATES_MAX];
  int64_t sequence_rate_count;
  Marker markers[MARKERS_MAX];  // ascending time, no two alike
  int64_t marker_count;
  Media_Bin bins[BINS_MAX];
  int64_t bin_count;
  Bin_ID next_bin_id;  // last id handed out
};

// What the project code needs of the other subsystems; any slot may be null.
struct Project_Services {
  void* user;
  void (*status_message)(void* user, const char* message);
  void (*log_info)(void* user, const char* line);
  // project clear, in the order it calls them
  void (*audio_recording_stop)(void* user);
  void (*xml_import_reset)(void* user);
  void (*media_jobs_wait)(void* user);
  void (*media_deinit_all)(void* user);
  void (*track_heights_clear)(void* user);
  void (*monitor_players_close_all)(void* user);
  void (*panels_reset)(void* user);
  void (*export_state_reset)(void* user);
  void (*clipboard_clear)(void* user, int64_t buffer_index);
  void (*frame_lists_reset)(void* user);  // clips under the playhead
  // undo history: the registry's view of one listed media file (false when
  // the hash is not a known media file; the path must stay readable until
  // the next call), writing a snapshot's entry back (reloading a file the
  // registry lost), and re-resolving every clip's stream afterwards
  bool (*media_entry)(void* user, Asset_Hash hash, History_Media* out);
  void (*media_restore)(void* user, const History_Media* entry);
  void (*clips_resolve_stream_ids)(void* user);
  // marker_delete of `index`: when its comment is being edited, the edit
  // ends (focus released, editing flags cleared)
  void (*marker_edit_end)(void* user, int64_t index);
};

struct Project_State {
  Timeline_Document* timeline;
  Project_Document document;
  History history;
  std::string project_path;  // empty: never saved or loaded
  bool saved;
  Project_Services services;
};

// Readies a zeroed state in place (the application state embeds one):
// creates the timeline document and installs the timeline services; false
// when out of memory. No project is open until project_clear.
bool project_state_init(Project_State* state);
// Shows `message` (already translated) in the status bar.
void project_status(Project_State* state, const char* message);
void project_state_fini(Project_State* state);
// The same on the heap; nullptr when out of memory.
Project_State* project_state_create();
void project_state_destroy(Project_State* state);
// Points the timeline's checkpoint, status and log services at this state.
void project_state_install_timeline_services(Project_State* state);

// Turns whatever is open into an empty project with one video and one audio
// track, sequence values from `defaults`, and the single undo step
// "New project".
void project_clear(Project_State* state, const New_Project_Defaults* defaults);
Render_Settings render_settings_new_project();
// The same without tracks, undo step or message, keeping the clipboard
// buffers: the start of an XML import.
void project_empty_for_import(Project_State* state, const New_Project_Defaults* defaults);

struct Marker_Add_Result {
  int64_t index;
  bool added;
};
// Stores no checkpoint; the caller does.
Marker_Add_Result marker_add(Project_State* state, int64_t time, const uint8_t* comment, int64_t comment_length);
void marker_delete(Project_State* state, int64_t index);
void markers_sort_by_time(Project_Document* document);
