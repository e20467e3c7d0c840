#include "src/dynamic/main.h"

#include "src/dynamic/frontend/ui_build.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

std::string _memory(uint64_t bytes) { return bytes_text((int64_t)std::min<uint64_t>(bytes, INT64_MAX)); }

void _line(std::string* out, const char* label, const std::string& text) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\n  %-14s", label);
  *out += buf;
  *out += text;
}

}  // namespace

std::string system_report_format(const System_Info& i, const char* toolchain) {
  std::string s = "System information:";
  _line(&s, "Toolchain:", toolchain);
  _line(&s, "OS:", i.os_name + " (kernel " + i.kernel_release + ")");
  _line(&s, "OS release:", i.kernel_build);
  _line(&s, "OS version:", i.os_version);
  _line(&s, "Kernel:", i.kernel_release);
  _line(&s, "CPU:", i.cpu_brand);
  _line(&s, "CPU features:", i.cpu_features.empty() ? std::string("none") : i.cpu_features);
  char cores[64];
  std::snprintf(cores, sizeof cores, "%dc/%dt", i.physical_cores, i.logical_processors);
  _line(&s, "CPU cores:", cores);
  _line(&s, "RAM:", _memory(i.ram_free) + " free / " + _memory(i.ram_total) + " total");
  _line(&s, "Swap:", _memory(i.swap_free) + " free / " + _memory(i.swap_total) + " total");
  return s;
}

void log_system_info(const Logger* logger) {
  System_Info info;
  system_info_read(&info);
#if defined(__clang__)
  const char* toolchain = "Clang " __clang_version__;
#elif defined(__GNUC__)
  const char* toolchain = "GCC " __VERSION__;
#else
  const char* toolchain = "Unknown";
#endif
  LOG_INFOF(logger, "[core] %s", system_report_format(info, toolchain).c_str());
}

// ---------------------------------------------------------------------------
// Core start-up and shutdown

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "lib/ffmpeg/io.h"
#include "lib/text/layout_cache.h"
#include "lib/text/shape.h"
#include "lib/platform/ffmpeg_log.h"
#include "src/dynamic/audio/devices.h"
#include "src/dynamic/frontend/theme.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/program_arguments.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/translate.h"

// The toolkit names the cursors in the platform's order; the frame hands them over by value.
static_assert((int)UI_Cursor::arrow == (int)Cursor::arrow && (int)UI_Cursor::crosshair == (int)Cursor::crosshair &&
              (int)UI_Cursor::size_nesw == (int)Cursor::size_nesw && CURSOR_COUNT == (int)UI_Cursor::crosshair + 1);

#ifndef TARNO_BUILD_ID
#define TARNO_BUILD_ID "dev"
#endif

std::atomic<App_State*> g_app_state{nullptr};

namespace {

constexpr int64_t POOL_STOP_WAIT_NS = 2000000000ll;
// One encoder open under a sanitizer on a busy machine can take seconds.
constexpr int64_t ENCODER_PROBE_QUIT_WAIT_NS = 30000000000ll;
constexpr size_t FRAME_ARENA_RESERVE = (size_t)1 << 30;
constexpr size_t FRAME_ARENA_COMMIT = (size_t)1 << 20;

bool _exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// The block is far larger than what a fresh project touches; the mapping
// only costs the pages that are written.
App_State* _app_state_allocate() {
  void* memory = mmap(nullptr, sizeof(App_State), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  return new (memory) App_State();
}

void _app_state_release(App_State* app) {
  app->~App_State();
  munmap(app, sizeof(App_State));
}

// Script server procedures.
void _script_request_redraw(void* user) {
  platform_request_redraw(((App_State*)user)->platform);
}
bool _script_queue_quit(void* user) {
  platform_request_quit(((App_State*)user)->platform);
  return true;
}
// During a batch the history itself is suspended (see _script_history_batch),
// so edits that store their steps directly are folded into the batch too.
void _script_history_checkpoint(void* user, bool modified, const char* message) {
  _history_checkpoint(&((App_State*)user)->project, modified, message);
}
void _script_history_batch(void* user, bool begin) {
  App_State* app = (App_State*)user;
  if (begin) history_suspend(&app->project);
  else history_end_suspension(&app->project);
}
bool _script_encoders_ready(void* user) {
  return ((App_State*)user)->export_state.encoder_probe_done.load(std::memory_order_acquire);
}
void _script_clip_time_index_sync(void* user) {
  clip_time_index_sync(((App_State*)user)->project.timeline);
}
bool _script_clip_is_live(void* user, uint64_t clip) {
  return fixed_slot_map_get(&((App_State*)user)->project.timeline->clips, clip) != nullptr;
}
void _script_log_error(void* user, const char* text) {
  LOG_ERRORF(((App_State*)user)->logger, "%s", text);
}

// The graphics module's lines, tagged with the area they came from.
void _gfx_log(void* user, GFX_Log_Level level, const char* area, const char* line) {
  int at = level == GFX_Log_Level::error     ? LOG_ERROR
           : level == GFX_Log_Level::warning ? LOG_WARNING
                                             : LOG_INFO;
  LOG_AT((const Logger*)user, at, "[%s] %s", area, line);
}

void _input_project_load(void* user, const std::string& path, bool autosave) {
  project_load_request_checked((App_State*)user, path, autosave);
}

void _input_push_action(void* user, Action_Type type, const std::string& path) {
  push_action_with_path((App_State*)user, type, path.data(), (int64_t)path.size());
}

bool _ui_action_available(void* user, int64_t action) {
  if (action <= 0 || action >= ACTION_TYPE_COUNT) return false;
  return action_is_available((App_State*)user, (Action_Type)action, action_params_none());
}

void _ui_push_action_with_path(void* user, int64_t action, const char* path) {
  if (action <= 0 || action >= ACTION_TYPE_COUNT) return;
  push_action_with_path((App_State*)user, (Action_Type)action, path, path ? (int64_t)std::strlen(path) : 0);
}

// The UI toolkit's hooks into the application.
bool _ui_read_pixel(void* user, uint64_t window, const int32_t pixel[2], uint8_t color[4]) {
  GFX_Context* gfx = ((App_State*)user)->gfx;
  return gfx && gfx->read_pixel && gfx->read_pixel(gfx, window, pixel, color);
}

void _user_data_folders(App_State* app, const App_Init_Options* options) {
  Env_Lookup env = options ? options->env : nullptr;
  void* user = options ? options->env_user : nullptr;
  app->folders_ok = !(options && options->no_home) &&
                    platform_folders_resolve(&app->folders, env, user);
  if (!app->folders_ok) {
    LOG_WARNF(app->logger, "[core] USER DATA FOLDER NOT FOUND!");
    return;
  }
  app->user_data_dir = app->folders.data;
  LOG_INFOF(app->logger, "[core] user data folder at: %s", app->user_data_dir.c_str());
  platform_make_folders(app->folders.data);
  platform_make_folders(app->folders.config);
  platform_make_folders(app->folders.media_cache);
}

// The installed fonts, read once at start-up on a worker.
void _font_list_scan(Pool_Task* task) {
  App_State* app = (App_State*)task->data;
  int64_t start = clock_monotonic_ns();
  font_list_scan(&app->font_list, font_system_folders(app->folders_ok ? &app->folders : nullptr),
                 &app->shutting_down);
  size_t count = 0;
  {
    std::lock_guard<std::mutex> hold(app->font_list.lock);
    count = app->font_list.entries.size();
  }
  LOG_INFOF(app->logger, "[core] %zu installed font files found in %lld ms", count,
            (long long)((clock_monotonic_ns() - start) / 1000000));
}

// Wake 10 ms after the output ring would fall to 100 ms (2 ms at least).
int64_t _audio_wait_ns(App_State* app, bool audio_tracks) {
  const Audio_State* a = &app->audio;
  int32_t rate = a->sample_rate.load(std::memory_order_acquire);
  if (!a->output_ready.load(std::memory_order_acquire) || a->playback_device == 0 || rate <= 0 ||
      app->transport.frozen || !audio_tracks) {
    return INT64_MAX;
  }
  int64_t over = (audio_ring_frames(&a->output_ring) - rate / MIXER_TARGET_DIVISOR) * 1'000'000'000 / rate;
  return std::max<int64_t>(over, -8'000'000) + 10'000'000;
}

Mixer_Input _mixer_input(App_State* app, const Document_View* view) {
  int64_t fps = view->sequence_timebase;
  Mixer_Input in = {};
  in.audio = &app->audio;
  in.transport = &app->transport;
  in.playhead_ns = app->project.timeline->playhead.load(std::memory_order_acquire);
  // the track being recorded onto is heard from the input, not from the timeline
  Track_Handle recorded = app->audio.recording_active.load(std::memory_order_acquire) ? app->audio.recording.track : 0;
  in.source = {view, app->asset_registry, recorded};
  in.frame_duration_ns = fps >= 1 ? sequence_frame_start(1, fps) : 0;
  in.stretch_mode = std::atomic_ref(app->config.playback_stretch_mode).load(std::memory_order_relaxed);
  in.debug = std::atomic_ref(app->editor.view.clip_sync_debug).load(std::memory_order_relaxed);
  in.logger = app->logger;
  return in;
}

// While recording the playhead follows the input's frames, not the wall
// clock: the clip placed at the stop ends where the playhead stands.
void _recording_playhead(App_State* app, std::atomic<int64_t>* playhead, int64_t fps) {
  const Audio_State* a = &app->audio;
  if (!a->recording_active.load(std::memory_order_acquire) || a->recording.capture_rate <= 0) return;
  int64_t frames = a->recording.frames_captured.load(std::memory_order_acquire);
  int64_t pos = a->recording.start_ns + (int64_t)((double)frames * 1e9 / a->recording.capture_rate);
  playhead->store(fps >= 1 ? timeline_snap_to_frame(pos, fps) : pos, std::memory_order_release);
  app->transport.clock_base_pos_ns = pos;
}

// Woken by each frame; while the timeline or a player plays, also after a
// frame's time at most, so the clock runs on whatever the frames do.
void* _timeline_update_thread(void* data) {
  App_State* app = (App_State*)data;
  Timeline_Update* u = &app->timeline_update;
  Playback_Transport* tr = &app->transport;
  std::atomic<int64_t>* playhead = &app->project.timeline->playhead;
  // the sequence's frame rate and whether it has audio tracks, at the last wake
  int64_t fps = 0;
  bool audio_tracks = false;
  for (;;) {
    bool players_playing;
    {
      std::lock_guard hold(app->monitor_players.lock);
      players_playing = monitor_players_any_playing(&app->monitor_players);
    }
    if (tr->playing.load(std::memory_order_acquire) || players_playing) {
      semaphore_wait_for(&app->timeline_thread_wake, std::min(transport_wait_ns(tr, fps), _audio_wait_ns(app, audio_tracks)));
    } else {
      semaphore_wait(&app->timeline_thread_wake);
    }
    if (app->timeline_thread_quit.load(std::memory_order_acquire)) return nullptr;
    if (app->shutting_down.load(std::memory_order_acquire)) continue;
    if (audio_pause_point(&app->audio)) continue;
    aux_update(&app->audio, clock_monotonic_ns());
    const Document_Snapshot* snapshot = document_snapshot_acquire(&app->document_snapshots);
    if (!snapshot) continue;
    u->playhead.store(playhead->load(std::memory_order_acquire), std::memory_order_release);
    u->playing.store(tr->playing.load(std::memory_order_acquire), std::memory_order_release);
    u->rate.store(tr->rate.load(std::memory_order_relaxed), std::memory_order_relaxed);
    {
      // the timeline's requests read the players' clips too (queued jobs of theirs)
      std::lock_guard hold(app->monitor_players.lock);
      timeline_update_video(u, &snapshot->view);
      monitor_players_step(&app->monitor_players, &u->requests, &snapshot->view,
                           u->frame_counter.load(std::memory_order_relaxed), clock_monotonic_ns());
    }
    fps = snapshot->view.sequence_timebase;
    audio_tracks = snapshot->view.audio_track_count > 0;
    bool shown = u->ready_time.load(std::memory_order_acquire) == u->requested_time.load(std::memory_order_acquire);
    // a recording runs on past the timeline's end
    int64_t end = app->audio.recording_active.load(std::memory_order_acquire) ? 0 : timeline_end_time(&snapshot->view);
    Transport_Clock_Input clock = {clock_monotonic_ns(), fps, end, shown,
                                   u->ahead_ready.load(std::memory_order_acquire)};
    bool was_frozen = tr->frozen, was_running = tr->clock_running;
    transport_clock_update(tr, playhead, clock);
    _recording_playhead(app, playhead, fps);
    Mixer_Input mix = _mixer_input(app, &snapshot->view);
    if (was_frozen && !tr->frozen) {
      audio_resync(&app->mixer, &mix);  // the clock runs again: so does the mix, from there
    } else if (was_running && !was_frozen && tr->frozen) {
      app->audio.flush_request.store(true, std::memory_order_release);  // frames lag: the sound stops too
    }
    if (app->audio.resync_request.exchange(false, std::memory_order_acq_rel)) {
      audio_resync(&app->mixer, &mix);
      std::lock_guard hold(app->monitor_players.lock);
      monitor_players_audio_resync(&app->monitor_players);
    }
    // the players' sound and the timeline's take turns; a recording hears the timeline
    bool players_heard = false;
    if (!app->audio.recording_active.load(std::memory_order_acquire)) {
      std::lock_guard hold(app->monitor_players.lock);
      players_heard = monitor_players_mix(&app->monitor_players, &app->audio);
    }
    if (!players_heard) mixer_fill_buffer(&app->mixer, &mix);
    document_snapshot_release(&app->document_snapshots, snapshot);
  }
}

const Clip* _player_clip(void* user, int32_t slot) {
  return monitor_player_clip(&((App_State*)user)->monitor_players, slot);
}

// A decode job whose clip was deleted, or whose player closed, since it was
// queued does no work. Jobs run on workers, so the clip is looked up in the
// newest snapshot, never in the live document.
bool _clip_resolves(void* user, uint64_t clip) {
  App_State* app = (App_State*)user;
  if (handle_index(clip) >= MONITOR_PLAYER_CLIP_BASE) return monitor_player_clip_open(&app->monitor_players, clip);
  const Document_Snapshot* snapshot = document_snapshot_acquire(&app->document_snapshots);
  if (!snapshot) return true;  // nothing published yet to say otherwise
  bool live = clip_get(&snapshot->view, clip) != nullptr;
  document_snapshot_release(&app->document_snapshots, snapshot);
  return live;
}

void _timeline_stop(void* user) { playback_set_active((App_State*)user, false); }

void _queue_decode(void* user, Decode_Work_Unit* unit) {
  pool_add_task(((App_State*)user)->app_pool, nullptr, [](Pool_Task* t) { decode_work((Decode_Work_Unit*)t->data); },
                unit, 0);
}

// A decoded frame: the update thread takes it, and an editor asleep for
// want of it wakes to show it.
void _decoded_frame_arrived(void* user) {
  timeline_thread_post(user);
  if (Platform_State* platform = ((App_State*)user)->platform) platform_request_redraw(platform);
}

// Decoders, frame requests and track lanes, once the graphics and the VAAPI
// device are there.
void _video_playback_init(App_State* app, bool no_hwaccel) {
  Decoder_Services& d = app->decoder_services;
  d.user = app;
  d.logger = app->logger;
  d.hw_device = app->hw_device_ctx;
  d.hw_available = app->hw_decoding_available;
  d.no_hwaccel = no_hwaccel;
  d.cpus = app->platform->logical_processor_count;
  d.frame_pools = &app->frame_pools;
  d.wake_update_thread = _decoded_frame_arrived;
  d.clip_resolves = _clip_resolves;
  Frame_Requests& r = app->timeline_update.requests;
  r.decoder = &d;
  r.media = &app->media_jobs.services;
  r.logger = app->logger;
  r.services = {app, _queue_decode, _player_clip};
  app->clip_textures.gfx = app->gfx;
  app->clip_textures.logger = app->logger;
  Monitor_Players* players = &app->monitor_players;
  players->media = &app->media_jobs.services;
  players->textures = &app->clip_textures;
  players->gfx = app->gfx;
  players->logger = app->logger;
  players->services = {app, _timeline_stop, timeline_thread_post};
}

Worker_Pool* _pool_make(const Logger* logger, int32_t workers, const char* name) {
  auto* pool = new Worker_Pool();
  if (!pool_init(pool, workers, name, pool_worker_init, nullptr, pool_worker_fini, nullptr)) {
    LOG_ERRORF(logger, "[core] Cannot start the %s pool", name);
  }
  return pool;
}

// Cooperative stop: idle workers leave, a task still running after the wait
// keeps its pool alive (the process ends right after).
bool _pool_stop(const Logger* logger, Worker_Pool** pool, int64_t wait_ns, const char* name) {
  if (!*pool) return true;
  int32_t busy = pool_stop(*pool, wait_ns);
  if (busy == 0) delete *pool;
  else LOG_WARNF(logger, "[core] %d %s worker(s) still busy at quit; their resources stay", (int)busy, name);
  *pool = nullptr;
  return busy == 0;
}

}  // namespace

bool project_load_request_set(Project_Load_Request* request, const std::string& path,
                              bool from_autosave) {
  if (path.empty() || path.size() >= (size_t)PROJECT_LOAD_PATH_MAX) return false;
  std::memcpy(request->path, path.data(), path.size());
  request->path[path.size()] = 0;
  request->path_length = (int64_t)path.size();
  request->from_autosave = from_autosave;
  request->pending = true;
  return true;
}

void app_prepare(Platform_State* platform) {
  char cwd[PATH_MAX];
  std::string working_folder = getcwd(cwd, sizeof cwd) ? cwd : "";
  if (!platform->args.empty()) {
    // Help requests and errors are logged by the parser; start-up goes on.
    init_program_arguments(&program_arguments, platform->args, &platform->source_logger,
                           working_folder);
  }
  platform->no_graphics = program_arguments.no_graphics;
  platform->no_focus = program_arguments.no_focus;
}

void app_init(Platform_State* platform) { app_init_with(platform, nullptr); }

void timeline_thread_post(void* user) {
  App_State* app = (App_State*)user;
  app->timeline_thread_wake.fetch_add(1, std::memory_order_acq_rel);
  futex_wake(&app->timeline_thread_wake, 1);
}

void app_init_with(Platform_State* platform, const App_Init_Options* options) {
  g_platform_state.store(platform);
  const Logger* logger = &platform->source_logger;
  LOG_INFOF(logger, "[core] Initializing tarno.");
  log_system_info(logger);
  // first, so that a broken effect table is logged before any lookup builds it silently
  init_keyframe_schemas(logger);
  // Every loaded media file keeps its descriptor open for its readers.
  LOG_INFOF(logger, "[core] Open file limit: %lld", (long long)media_raise_open_file_limit());

  App_State* app = _app_state_allocate();
  if (!app) {
    LOG_AT(logger, LOG_FATAL, "[core] The application state could not be allocated");
    std::_Exit(255);
  }
  app->logger = logger;
  app->platform = platform;
  app->playback_speed = 1.0f;
  app->transport.rate = app->transport.target_rate = 1.0f;
  if (options) app->pool_stop_wait_ns = options->pool_stop_wait_ns;
  g_app_state.store(app);
  platform->app_state = app;

  app->unregistered_actions = action_infos_make(app->actions, logger);
  app->input_windows.current = -1;
  app->input_services.data = app;
  app->input_services.project_load = _input_project_load;
  app->input_services.push_action = _input_push_action;
  app->ui_hooks.action_available = _ui_action_available;
  app->ui_hooks.push_action_with_path = _ui_push_action_with_path;
  action_bodies_make(app->action_bodies);
  tab_panel_pool_clear(&app->editor.panels);
  app->editor.focused_panel = 0;
  app->editor.focused_panel_type = Panel_Type::none;
  for (const std::string& path : program_arguments.overflow) {
    if (_exists(path)) app->input_app.pending_open_paths.push_back(path);
  }

  int32_t cpus = platform->logical_processor_count;
  if (cpus < 1) cpus = system_logical_processor_count();
  if (cpus < 1) cpus = 1;
  platform->logical_processor_count = cpus;
  platform->pool = _pool_make(logger, platform_pool_worker_count(cpus), "worker");
  app->app_pool = _pool_make(logger, APP_POOL_WORKERS, "app");

  // The default style: the Default scheme over its base palette.
  app->ui_style_record = ui_widget_theme_make(theme_default_palette());
  app->ui_hooks.read_pixel = _ui_read_pixel;
  app->ui_hooks.translate = ui_translate_callback;
  app->ui_style = &app->ui_style_record;
  app->fonts_handoff.logger = logger;
  app->fonts_handoff.platform = platform;
  pool_add_task(platform->pool, nullptr, ui_thread_init_fonts, &app->fonts_handoff, 0);

  GFX_Backend backend = platform->no_graphics ? GFX_Backend::Null : GFX_Backend::Vulkan;
  GFX_Context* gfx = gfx_start(backend, gfx_default_allocator, {(void*)logger, _gfx_log});
  if (!gfx) {
    LOG_AT(logger, LOG_FATAL, "[core] No graphics interface could be made");
    std::_Exit(255);
  }
  app->gfx = gfx;

  _user_data_folders(app, options);
  pool_add_task(platform->pool, nullptr, _font_list_scan, app, 0);
  arena_init(&app->frame_arena, FRAME_ARENA_RESERVE, FRAME_ARENA_COMMIT);
  app->ui.logger = logger;
  if (!ui_init(&app->ui)) LOG_ERRORF(logger, "[core] The UI toolkit's scratch memory could not be reserved");
  // The toolkit's own texts (hints of its widgets) go through the catalogue too.
  app->ui.text_hook = app->ui_hooks.translate;
  if (!ui_widgets_init(&app->widgets, &app->ui, *app->ui_style)) {
    LOG_ERRORF(logger, "[core] The widgets' memory could not be reserved");
  }
  app->ui_text = new Text_State();
  if (!text_init(app->ui_text, logger)) {  // it gave back what it had made
    delete app->ui_text;
    app->ui_text = nullptr;
  }
  app->ui_layouts = new Text_Layout_Cache();
  text_layout_cache_init(app->ui_layouts);
  ui_tile_tree_init(&app->tiles);

  app->asset_registry = create_asset_cache(app_asset_procedures(app), logger);
  if (!app->asset_registry) {
    LOG_AT(logger, LOG_FATAL, "[core] The asset registry could not be allocated");
    std::_Exit(255);
  }
  if (!asset_cache_start(app->asset_registry, ASSET_LOADER_THREADS)) {
    LOG_ERRORF(logger, "[core] Not every asset loader thread could be started");
  }

  if (!project_state_init(&app->project)) {
    LOG_AT(logger, LOG_FATAL, "[core] The project document could not be allocated");
    std::_Exit(255);
  }
  app_services_install(app);
  // The probe reads the export's logger, set with the services above.
  if (!(options && options->no_encoder_probe)) {
    pool_add_task(platform->pool, nullptr, encoder_thread_probe_support, &app->export_state, 0);
  }
  document_snapshots_init(&app->document_snapshots, logger);

  app->config = settings_config_load(logger, app->folders_ok ? &app->folders : nullptr);
  config_recent_projects_from_last(&app->config);
  language_catalogue_load(app->config.language.c_str(), logger);
  // The new project takes its sequence values from the settings and stores
  // the first undo step, "New project".
  project_clear(&app->project, &app->config.new_project);
  action_infos_apply_overrides(app->actions, &app->config);
  config_scroll_bindings_check(&app->config);
  frame_docking_services_install(app);
  media_panel_services_install(app);
  clipboard_app_init(app);

  {
    Env_Lookup env = options ? options->env : nullptr;
    void* user = options ? options->env_user : nullptr;
    const Platform_Folders& f = app->folders;
    bool ok = app->folders_ok;
    update_setup(&app->update_info.setup, env, user, ok ? f.cache : "", ok ? f.downloads : "", ok ? f.state : "",
                 logger, platform, platform->pool);
    update_remove_leftovers(app->update_info.setup);
  }
  if (!app->config.disable_update_check && !(options && options->no_update_check)) {
    app->update_info.status.store(Update_Status::checking, std::memory_order_release);
    pool_add_task(platform->pool, nullptr, update_thread_check, &app->update_info, 0);
  }
  LOG_INFOF(logger, "[core] Build: %s (%s)", APP_VERSION, TARNO_BUILD_ID);
  theme_apply(app, config_theme_scheme_index(&app->config));

  if (app->input_app.pending_open_paths.empty()) {
    std::optional<std::string> last = config_autoload_path(&app->config, false);
    if (last) app->input_app.pending_open_paths.push_back(*last);
  }
  // A name too long to request is refused like a missing file: the first
  // frame shows why the arrangement did not come back.
  if (!app->config.layout_preset.empty() &&
      !layout_preset_request_set(&app->layout_preset_request, app->config.layout_preset)) {
    status_message_set(app, tr_format("Layout \"%s\" could not be opened.", app->config.layout_preset).c_str());
  }
  tzset();
  app->session_stem = datetime_stem(time_now_local_ns());
  app->autosave.run_stem = app->session_stem;
  app->autosave.folders = &app->folders;
  app->autosave.submit = autosave_submit_to_pool;
  app->autosave.submit_user = platform->pool;
  app->memory_cache = new Memory_Cache();
  app->audio.playback_device_name = app->config.playback_device;
  app->audio.capture_device_name = app->config.recording_device;
  pool_add_task(platform->pool, nullptr, audio_devices_enumerate_callback, &app->audio, 0);

  if (gfx->backend == GFX_Backend::Vulkan) {
    int err = av_hwdevice_ctx_create(&app->hw_device_ctx, AV_HWDEVICE_TYPE_VAAPI, nullptr,
                                     nullptr, 0);
    if (err < 0) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(err, text, sizeof text);
      LOG_ERRORF(logger, "[core] ffmpeg error: %s", text);
    } else {
      app->hw_decoding_available = true;
    }
  }
  if (app->config.force_software_decoding) app->hw_decoding_available = false;

  // The main window, until the interface build opens its windows itself.
  if (!platform->no_graphics) {
    int32_t w = 0, h = 0;
    config_window_initial_size(&app->config, &w, &h);
    Window_Handle window =
        platform_create_window(platform, (float)w, (float)h, (float)program_arguments.window_x,
                               (float)program_arguments.window_y, false, false);
    if (!window) LOG_ERRORF(logger, "[core] The main window could not be created");
  }
  ffmpeg_log_install();
  ffmpeg_allocation_limit_install();

  Script_Server_Options script_options;
  script_options.config_dir = app->folders_ok ? app->folders.config : std::string();
  app->script_server.options = script_options;
  app->script_ctx.commands = SCRIPT_COMMANDS;
  app->script_ctx.procs = {_script_request_redraw, _script_queue_quit, _script_history_checkpoint,
                           _script_encoders_ready,  _script_clip_time_index_sync,
                           _script_clip_is_live,    _script_log_error,
                           _script_history_batch};
  app->script_ctx.user = app;
  app->script_ctx.app = app;
  app->script_ctx.project = &app->project;
  app->script_ctx.development_commands = SCRIPT_DEVELOPMENT_COMMANDS;
  menu_bar_init(app);  // the key map reads the menus' paths

  _video_playback_init(app, program_arguments.ffmpeg_no_hwaccel);
  app->timeline_thread_quit.store(false);
  app->timeline_thread_started =
      platform_thread_start(&app->timeline_thread, _timeline_update_thread, app, "timeline");
}

void app_fini(Platform_State* platform) {
  g_platform_state.store(platform);
  App_State* app = (App_State*)platform->app_state;
  if (!app) return;
  g_app_state.store(app);
  gfx_current = app->gfx;

  audio_recording_set_active(&app->audio, false);

  Config_Main_Window window{};
  App_Config snapshot =
      config_snapshot_make(&app->config, &window, action_infos_custom_actions(app->actions));
  if (app->folders_ok) config_save(app->logger, &snapshot, config_file_path(&app->folders));
  // promised pasteboard data goes to a clipboard manager before the process ends
  clipboard_app_fini(app);

  transcode_jobs_cancel_all(app->transcodes.jobs, app->transcodes.count);
  // the export's waits for frames end: no frame loop draws them any more
  encoder_export_quit(&app->export_state);

  app->timeline_thread_quit.store(true, std::memory_order_release);
  if (app->timeline_thread_started) {
    timeline_thread_post(app);
    pthread_join((pthread_t)app->timeline_thread, nullptr);
    app->timeline_thread_started = false;
  }

  script_server_stop(&app->script_server);

  app->shutting_down.store(true, std::memory_order_release);
  // The encoder probe logs through the platform's logger, which goes with the
  // process: let it finish the encoder open it is in (it stops after that).
  for (int64_t waited = 0; app->export_state.encoder_probe_started.load(std::memory_order_acquire) &&
                           !app->export_state.encoder_probe_done.load(std::memory_order_acquire) &&
                           waited < ENCODER_PROBE_QUIT_WAIT_NS;
       waited += 10'000'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int64_t wait_ns = app->pool_stop_wait_ns > 0 ? app->pool_stop_wait_ns : POOL_STOP_WAIT_NS;
  bool platform_pool_stopped = _pool_stop(app->logger, &platform->pool, wait_ns, "worker");
  bool app_pool_stopped = _pool_stop(app->logger, &app->app_pool, wait_ns, "app");

  // A task still running may reach the block; it then stays for the
  // remaining moments of the process.
  if (!platform_pool_stopped || !app_pool_stopped) return;
  audio_engine_release(&app->audio);
  mixer_fini(&app->mixer);
  if (app->hw_device_ctx) av_buffer_unref(&app->hw_device_ctx);
  video_frame_pools_release(&app->frame_pools);
  if (app->memory_cache) {
    memory_cache_destroy(app->memory_cache);
    delete app->memory_cache;
  }
  GFX_Context* gfx = app->gfx;
  text_clips_release(&app->text_clips, gfx);
  screenshot_release(&app->screenshot, gfx);
  monitor_players_release(&app->monitor_players);
  tab_panel_pool_clear(&app->editor.panels);  // what the panels own beyond their slots
  if (app->composition_target_published != GFX_TEXTURE_NONE) {
    gfx->release_texture(gfx, app->composition_target_published);
  }
  if (app->composition_target != GFX_TEXTURE_NONE &&
      app->composition_target != app->composition_target_published) {
    gfx->release_texture(gfx, app->composition_target);
  }
  arena_destroy(&app->frame_arena);
  asset_cache_destroy(app->asset_registry);
  ui_widgets_fini(&app->widgets);
  if (app->ui_layouts) text_layout_cache_fini(app->ui_layouts);
  delete app->ui_layouts;
  app->ui_layouts = nullptr;
  if (app->ui_text) text_fini(app->ui_text);
  delete app->ui_text;
  app->ui_text = nullptr;
  ui_fini(&app->ui);
  app->fonts = nullptr;
  interface_fonts_handoff_fini(&app->fonts_handoff);
  autosave_fini(&app->autosave);
  project_files_fini(&app->project_files);
  document_snapshots_fini(&app->document_snapshots);
  project_state_fini(&app->project);
  platform->app_state = nullptr;
  g_app_state.store(nullptr);
  _app_state_release(app);
}
