#pragma once
// The application core's entry points (`app_init`, `app_loop`, `app_fini`),
// the one state block they share, and the start-up pieces that run before
// the editor does.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/cache/memory_cache.h"
#include "lib/memory/arena.h"
#include "lib/platform/folders.h"
#include "lib/platform/log.h"
#include "lib/platform/platform.h"
#include "lib/platform/pool.h"
#include "lib/platform/system_info.h"
#include "lib/ui/tiling.h"
#include "lib/ui/ui.h"
#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/action/project.h"
#include "src/dynamic/action/table.h"
#include "src/dynamic/audio/audio.h"
#include "src/dynamic/audio/mixer.h"
#include "src/dynamic/project/autosave.h"
#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/common.h"
#include "src/dynamic/decoder/frame_pool.h"
#include "src/dynamic/encoder/encoder.h"
#include "src/dynamic/frontend/font_list.h"
#include "src/dynamic/frontend/fonts.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/graphics/gpu_data.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/input.h"
#include "src/dynamic/frontend/layout_presets.h"
#include "src/dynamic/frontend_timeline/trim.h"
#include "src/dynamic/playback/clip_texture.h"
#include "src/dynamic/playback/monitor_player.h"
#include "src/dynamic/playback/layers.h"
#include "src/dynamic/playback/screenshot.h"
#include "src/dynamic/playback/snapshot.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/project/load.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/settings/settings.h"
#include "src/dynamic/playback/text_clip.h"
#include "src/dynamic/playback/transport.h"
#include "src/dynamic/playback/update.h"
#include "src/dynamic/encoder/transcode.h"
#include "src/dynamic/network/update.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/xmeml/xmeml.h"

struct AVBufferRef;

// The report "System information:" with one labelled line per fact.
std::string system_report_format(const System_Info& info, const char* toolchain);

// Logs the report of this machine at Info.
void log_system_info(const Logger* logger);

constexpr int32_t APP_POOL_WORKERS = 32;
constexpr int64_t PROJECT_LOAD_PATH_MAX = 1024;
constexpr int64_t SETTINGS_SNAPSHOT_INTERVAL_MS = 500;
constexpr int64_t LAYOUT_CHECK_INTERVAL_MS = 500;
constexpr int64_t LOW_FRAME_RATE_NS = 41666666;  // 1/24 s
constexpr double UI_DT_MAX = 1.0 / 30.0;
constexpr int64_t SHUTTLE_RAMP_DELAY_NS = 500000000;
constexpr float SHUTTLE_RATE_MAX = 32.0f;
constexpr float SHUTTLE_RATE_MIN = 0.125f;
// The theme's smallest track row height, in whole logical pixels.
constexpr int64_t TRACK_HEIGHT_MIN = 23;

// A project the next frame opens. Writers: project actions, file drops and
// the script server (all on the application thread).
struct Project_Load_Request {
  bool pending;
  bool from_autosave;
  int64_t path_length;
  char path[PROJECT_LOAD_PATH_MAX];
};

// Queues a project load for the next frame; false (nothing queued) for a
// path that does not fit the request.
bool project_load_request_set(Project_Load_Request* request, const std::string& path,
                              bool from_autosave);

// The UI toolkit's hooks into the application, in block order.
struct UI_App_Hooks {
  bool (*read_pixel)(void* app, uint64_t window, const int32_t pixel[2], uint8_t color[4]);
  const char* (*translate)(const char* english);
  bool (*action_available)(void* app, int64_t action);
  void (*push_action_with_path)(void* app, int64_t action, const char* path);
};

// The wanted text-input state of a window, as last sent to the main thread.
struct Text_Input_Request {
  Window_Handle window;
  bool active;
  int32_t caret_rectangle[4];
};

// The last viewport composition: when any of the three changes, the monitor
// is composed again for `MONITOR_REDRAW_FRAMES` frames.
struct Composite_Key {
  int64_t document_revision;
  int64_t frame_time;
  uint32_t layers_crc;
};

// The application core's single state block. It lives in one zeroed mapping
// made by app_init; members are only constructed where they need it (strings,
// lists), everything else starts as zero. Application thread only, except
// where a member says otherwise.
struct App_State {
  // Placement-made over zeroed memory: the user-provided constructor leaves
  // the plain members as the mapping gives them (zero) and keeps the union
  // member unconstructed (project_state_init readies it).
  App_State() {}
  ~App_State() {}

  Platform_State* platform;
  const Logger* logger;  // the platform's source logger
  UI_App_Hooks ui_hooks;
  Worker_Pool* app_pool;  // 32 workers for video decode requests
  // Set (release) as the last step of shutdown; background tasks test it.
  std::atomic<bool> shutting_down;
  int64_t pool_stop_wait_ns;  // the quit's wait for busy workers
  // Background tasks started by the frame, until they end (any thread).
  std::atomic<int32_t> pending_jobs;

  App_Config config;
  Config_Snapshot_State settings_snapshot;
  Platform_Folders folders;
  bool folders_ok;  // false: no home folder; settings are neither read nor written
  std::string user_data_dir;

  // The action table: titles, current and default chords per action.
  Action_Info actions[ACTION_TYPE_COUNT];
  int unregistered_actions;  // warned about at start
  // Input: the toolkit's record, its windows, and the editor's part of input
  // (file drags, and the paths to open, which start-up fills with the
  // existing paths of the command line or the last project).
  UI_Input input;
  Input_Window_Set input_windows;
  Input_App_State input_app;
  Input_Services input_services;
  Project_Load_Request project_load_request;
  Layout_Preset_Request layout_preset_request;
  // The selected layout preset's bytes as last saved or loaded (empty: no
  // base to compare with), and whether the arrangement now differs.
  std::vector<uint8_t> layout_preset_saved_bytes;
  bool layout_preset_modified;
  // Set with a new `config.language`: the next frame loads its catalogue.
  bool language_reload;

  Update_Info update_info;
  int theme_scheme;  // the scheme applied, 0..5
  Status_Message status_message;

  std::string session_stem;  // the start's local date and time, yy-mm-dd_HH-MM-SS
  Memory_Cache* memory_cache;
  AVBufferRef* hw_device_ctx;
  bool hw_decoding_available;

  float playback_speed;
  Playback_Transport transport;  // the playhead itself is the timeline document's
  Audio_State audio;
  Mixer_State mixer;  // the timeline update thread's
  Shuttle_State shuttle;

  // Frame state.
  double wall_time;
  int64_t open_popup;  // 0 = none
  bool animations_enabled;
  bool popup_open;
  bool low_frame_rate_debug;
  bool vsync_disabled;
  bool crosshair_cursor;
  int64_t settings_timer_ms;
  int64_t layout_timer_ms;
  int64_t pacing_stamp_ns;
  int64_t frame_time;  // the timeline time this frame shows
  bool frame_ready;
  Arena frame_arena;  // the frame's temporary memory, dropped at its end
  Scheduled_Updates scheduled_updates;
  std::vector<Clip_Handle> clips_under_playhead;
  Text_Clips text_clips;
  // Video frames at the playhead: the update thread's shared record, the
  // decoders' view of the application, the texture each track shows and
  // the shown-frame times of the last lookup.
  Timeline_Update timeline_update;
  Decoder_Services decoder_services;
  Video_Frame_Pools frame_pools;  // the decoders', released after the pools stop
  Clip_Textures clip_textures;
  Shown_Frames shown_frames;
  Composite_Element_List frame_elements;  // at `frame_time`, when `frame_ready`
  std::vector<Media_File*> frame_media;   // the loaded project media, per frame
  int64_t decoder_reap_ns;                // monotonic time of the last idle-decoder pass
  Monitor_Players monitor_players;
  Cursor cursor_wanted;
  Cursor cursor_sent;
  Text_Input_Request text_input_wanted;
  Text_Input_Request text_input_sent;
  // composition
  GFX_Texture composition_target;
  GFX_Texture composition_target_published;
  int64_t viewport_layer_count;
  Composite_Key composite_key;
  Composite_Layers viewport_layers;  // of this frame's viewport composition
  Screenshot_Capture screenshot;
  GFX_Composite_Request encoder_requests[GFX_MAX_ENCODER_SLOTS];
  int64_t encoder_request_count;
  GFX_Render_Parameters render_parameters;
  std::atomic<bool> waveform_changed;        // set by waveform tasks
  std::atomic<bool> video_gradient_changed;  // set by colour-strip tasks
  // The streams of the GPU data buffers, in layout order, and the colours
  // handed in when the colour strips changed (gpu_data.h); rebuilt by the
  // frame, kept here so their storage is reused.
  std::vector<GFX_Waveform_Stream> gpu_waveform_streams;
  uint32_t gpu_waveform_layout;  // of the last frame, to see the list change
  std::vector<GFX_Video_Gradient_Stream> gpu_video_gradient_streams;
  std::vector<Video_Gradient_State*> gpu_video_gradient_states;
  std::vector<GFX_Video_Gradient_Frame> gpu_video_gradient_colours;

  Export_State export_state;
  Encoder_Composite_Ring encoder_ring;
  Transcode_Queue transcodes;

  // The revision other threads read, published by the frame after changes.
  Document_Snapshots document_snapshots;

  // Timeline update thread: woken by counting `timeline_thread_wake` up.
  uint64_t timeline_thread;
  bool timeline_thread_started;
  Wait_Word timeline_thread_wake;
  std::atomic<bool> timeline_thread_quit;

  // Actions queued for the next drain, and whether a nudge burst is open.
  std::vector<Queued_Action> action_queue;
  // Key chords of a frame with a mouse press, held until the frame's
  // interface shows whether a text field took those keys.
  std::vector<Queued_Action> chord_actions_held;
  bool nudge_burst;
  Action_Body_Table action_bodies;  // built once by app_init
  Project_Actions_State project_actions;
  Editor_State editor;

  Script_Server script_server;
  Script_Context script_ctx;
  // The input a script plays (development builds); zero while none owns it.
  Script_Input_State script_input;
  std::vector<Platform_Event> script_input_events;  // the merged events, storage kept
  // Height of each track row in whole logical pixels, made on first use;
  // saved with the project.
  std::unordered_map<Track_Handle, int64_t> track_heights;
  // Row heights set while the interface is built, written after it.
  std::vector<Track_Height_Update> track_height_updates;
  // The edge gesture of the timeline panels (one pointer, one at a time).
  Timeline_Trim_State trim;

  // The UI toolkit's state and the style record `ui_style` points at.
  UI_Context ui;
  // The docked panels' tiles of every window.
  UI_Tile_Tree tiles;
  UI_Widget_Theme* ui_style;
  UI_Widget_Theme ui_style_record;
  // The interface fonts: published once by the start-up font task, then
  // installed into the style by the frame; null until then.
  Interface_Fonts_Handoff fonts_handoff;
  Interface_Fonts* fonts;
  // The widgets' context: their copy of the style, the input they read this
  // frame and their per-ID store.
  UI_Widgets widgets;
  // The toolkit's shaping context and paragraph layouts (heap records: they
  // are large); null when they could not be made, and text then draws no
  // glyphs.
  struct Text_State* ui_text;
  struct Text_Layout_Cache* ui_layouts;
  // What the painter gets of each toolkit window this frame.
  GFX_Window_Frame window_frames[UI_WINDOWS_MAX];
  // Platform windows the graphics backend has a swapchain for.
  Window_Handle swapchain_windows[PLATFORM_MAX_WINDOWS];
  int32_t swapchain_window_count;
  // Relative mouse mode as last asked of the platform: released by the
  // frame in which no widget asserted it.
  bool relative_mouse_on;
  Asset_Cache* asset_registry;
  Media_Registry_Context media_registry;  // the registry procedures' user
  // The font files text clips can use; filled by a start-up task.
  Font_List font_list;
  Media_Jobs media_jobs;  // background media work the frame starts and collects
  Xml_State xml;  // the XML timeline import and export

  union {
    Project_State project;
  };
  // Saving, loading and autosaving the project (files, scratch memory,
  // pending proxy links).
  Project_Files project_files;
  // The frame's autosave timer and where its jobs go (the platform pool).
  Autosave_State autosave;
  // The six clipboard buffers, their lock and the system pasteboard.
  Clipboard_State clipboard;

  GFX_Context* gfx;
};

// The block of the running core; null before app_init and after app_fini.
extern std::atomic<App_State*> g_app_state;

// What a caller may change of the start-up (tests); null means the process's.
struct App_Init_Options {
  Env_Lookup env;  // where the folders and HOME are read from
  void* env_user;
  bool no_home;  // start as if no home folder could be found
  // How long the quit waits for busy workers; 0 is the default. A process
  // that goes on after the quit (the test harness) waits them out, since a
  // task left running keeps what it uses, the audio device among them.
  int64_t pool_stop_wait_ns;
  bool no_update_check;  // no update check, whatever the settings say
  // No encoder probe: exports stay refused as not ready. Most tests never
  // export, and the probe's encoder opens are most of a test start's work.
  bool no_encoder_probe;
};

// The registry's procedures, wired to the application.
Asset_Procedures app_asset_procedures(App_State* app);
// Sets every slot of the project, project file, timeline, media job,
// clipboard and export services tables to the core's own procedures, and
// hands the subsystems the logger.
void app_services_install(App_State* app);
// What the text clips read this frame through `view` (main_services.cpp).
Text_Clip_Context app_text_clip_context(App_State* app, const Document_View* view);
// The audio recording's slots of the audio services (main_recording.cpp).
void app_recording_services_install(App_State* app);
// Wakes the timeline update thread once (any thread). `app` is the
// App_State, untyped so that services tables take the procedure as it is.
void timeline_thread_post(void* app);

// The clipboard's entry points for the actions and the frame
// (main_clipboard.cpp): thin adapters over the clipboard's own calls.
// Buffer `index` (0..5); null outside the range.
Clipboard_Buffer* clipboard_buffer_get(App_State* app, int64_t index);
// Counts of what a buffer holds (0 for a bad index).
int64_t clipboard_buffer_clip_count(App_State* app, int64_t index);
int64_t clipboard_buffer_keyframe_count(App_State* app, int64_t index);
bool clipboard_holds_keyframes(App_State* app, int64_t index);
// Copies the selected clips (or the time ranges) into the buffer; false when
// nothing was copied.
bool clipboard_copy_clips(App_State* app, int64_t buffer_index);
// Copies the selected keyframes, times relative to the earliest.
bool clipboard_copy_keyframes(App_State* app, int64_t buffer_index);
// Pastes the buffer's clips at the playhead; stores one checkpoint named
// `message` (English) when anything was pasted.
bool clipboard_paste_clips_at_playhead(App_State* app, int64_t buffer_index, const char* message);
// One frame's look at the system pasteboard.
void clipboard_sync_pump(App_State* app);
// Start-up (services, lock hooks of the timeline, the pasteboard when a
// display is there) and shutdown (promised data handed over, buffers freed).
void clipboard_app_init(App_State* app);
void clipboard_app_fini(App_State* app);

// The main thread's part of start-up, before any other thread runs: the
// program arguments (logged when asked for help or wrong) and what the
// platform reads of them (`no_graphics`, `no_focus`).
void app_prepare(Platform_State* platform);

// Brings the core up; the block is published in `platform->app_state`.
void app_init(Platform_State* platform);
void app_init_with(Platform_State* platform, const App_Init_Options* options);
// One frame.
void app_loop(Platform_State* platform);
// Saves what must survive, stops the threads of the core and releases the
// block; nothing when the platform holds no block.
void app_fini(Platform_State* platform);

// Frame steps with their own rules, exposed for tests.
// The settings snapshot: every 500 ms of frame time, written when it changed.
void config_process_save(App_State* app, int64_t frame_ms);
// The live clips whose span holds the playhead, in slot order.
void clips_under_playhead_collect(App_State* app);
// The media jobs' turn at the proxy link requests of the project actions and
// at the deferred media removals.
void media_process_link_and_remove_requests(App_State* app);
// The export's compositions: frames from the encoder's ring (at most 8, oldest first),
// then one composition per monitor player with a picture while fewer than 8
// are taken: in the frames the monitors are redrawn (`monitors_redraw`), or
// for a player whose screenshot waits.
void encoder_and_monitor_compositions(App_State* app, bool monitors_redraw);
// Shuttle hold, one frame: `held` tells whether a chord of the shuttle's
// direction is down; `now` is the monotonic time in ns.
void shuttle_hold_update(App_State* app, bool held, int64_t now);
// Whether a chord of shuttle_forward (direction > 0) or shuttle_backward is
// held with all its modifiers.
bool shuttle_key_held(const App_State* app);
// ui_scale bounds from the first window's backing scale.
float ui_scale_bounded(float ui_scale, float backing_scale);
