// One frame of the editor, in the order its steps depend on each other.
// Steps of subsystems that are not built yet are marked where they go.

#include <algorithm>
#include <cmath>
#include <memory>

#include "lib/hash/hash.h"
#include "lib/text/layout_cache.h"
#include "lib/text/shape.h"
#include "lib/ui/draw.h"
#include "src/dynamic/audio/recording.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/scrub.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/waveform.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/translate.h"

namespace {

void _request_frame(App_State* app) { app->platform->activity = true; }

struct Timeline_Frame_Result {
  int64_t time;  // the timeline time in ns this frame shows
  bool ready;    // every frame of the request is decoded
};

// Looks up the frames at the time the update thread chose, records on each
// track the time of the frame it shows, wakes that thread for the next
// frame and points each shown clip's track lane at its frame. A list that is
// not ready changes no lane, so tracks keep their last picture.
Timeline_Frame_Result _timeline_update_prepare_frame(App_State* app) {
  Timeline_Document* doc = app->project.timeline;
  Timeline_Update* u = &app->timeline_update;
  bool nearest = !app->transport.playing || app->editor.view.skip_frames;
  u->skip_frames.store(app->editor.view.skip_frames, std::memory_order_relaxed);
  u->frame_counter.store(app->platform->frame_count, std::memory_order_relaxed);

  Timeline_Frame_Result r = {u->requested_time.load(std::memory_order_acquire), true};
  Document_View view = document_view(doc);
  Frame_Request_Context ctx = {&u->requests, &view, app->transport.rate, 0, app->platform->frame_count};
  Composite_Element_List* list = &app->frame_elements;
  timeline_request_frames_at_ns(&ctx, r.time, false, nearest, false, list, &r.ready, &app->shown_frames);
  for (int64_t i = 0; i < app->shown_frames.count; i++) {
    if (Track* track = track_get(doc, app->shown_frames.track[i])) track->shown_frame_ns = app->shown_frames.ns[i];
  }
  if (app->timeline_thread_started) timeline_thread_post(app);
  for (int64_t i = 0; i < list->count; i++) {
    const Composite_Element& e = list->elements[i];
    const Clip* clip = clip_get(doc, e.clip);
    if (!clip || (clip->type != Clip_Type::video && clip->type != Clip_Type::image)) continue;
    Clip_Stream resolved = clip_resolve_stream(&app->media_jobs.services, clip);
    clip_texture_upload(&app->clip_textures, clip->track, e, resolved.media);
  }
  return r;
}

// Every 250 ms, decoders idle for 2 s leave their streams; a worker frees
// them. The pass runs here, where the project's media list lives. Picture
// buffers no decoder took for as long go with them.
void _reap_idle_decoders(App_State* app) {
  int64_t now = clock_monotonic_ns();
  if (now - app->decoder_reap_ns < DECODER_REAP_INTERVAL_NS) return;
  app->decoder_reap_ns = now;
  video_frame_pools_trim(&app->frame_pools, now, DECODER_IDLE_NS);
  std::unique_ptr<Decoder_Batch> batch;
  media_reap_idle_decoders(app->frame_media, now, &batch);
  if (!batch) return;
  pool_add_task(
      app->app_pool, nullptr,
      [](Pool_Task* t) {
        auto* b = (Decoder_Batch*)t->data;
        decoder_batch_free(b);
        delete b;
      },
      batch.release(), 0);
}

// Per frame: decoded frames no track has shown for a while go, and
// pictures get or give up their textures.
void _video_frames_update(App_State* app) {
  const Project_Document* d = &app->project.document;
  std::vector<Media_File*>& media = app->frame_media;
  media.clear();
  bool exporting = export_running(&app->export_state);
  uint32_t export_frame = app->export_state.job.read_idx.load(std::memory_order_acquire);
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Media_File* m = asset_get_media(app->asset_registry, d->active_media[i].hash);
    if (!m || m->load_state.load(std::memory_order_acquire) != Media_Load_State::done) continue;
    media.push_back(m);
    for (int32_t k = 0; k < m->stream_count && k < MEDIA_STREAMS_MAX; k++) {
      if (m->streams[k].video) frame_deferred_release_update(&m->streams[k].video->frames, exporting, export_frame);
    }
  }
  if (app->gfx) image_textures_update(app->gfx, media, app->platform->frame_count);
  _reap_idle_decoders(app);
}

// Syncs the time index too.
void _document_snapshot_publish(App_State* app) {
  document_snapshot_publish(&app->document_snapshots, app->project.timeline, &app->project.document);
}

void _ui_scale_bounds(App_State* app) {
  Platform_State* p = app->platform;
  if (p->window_count > 0 && p->windows[0].backing_scale > 0) {
    app->config.ui_scale = ui_scale_bounded(app->config.ui_scale, p->windows[0].backing_scale);
  }
}

void _audio_recording_guard(App_State* app) {
  Audio_State* a = &app->audio;
  if (!a->recording_active.load(std::memory_order_acquire)) return;
  bool stop = a->recording_stop_requested.load(std::memory_order_acquire);
  bool capturing = audio_recording_capture_running(a);
  if (stop || !app->transport.playing || !capturing) {
    if (!capturing) a->recording_ended_by_device = true;
    audio_recording_set_active(&app->audio, false);
  }
}

// Any event asks for another frame: what it changed must be drawn.
void _input(App_State* app) {
  Platform_State* p = app->platform;
  for (int64_t i = 0; i < p->frame_event_count; i++) {
    if (p->frame_events[i].message.tag != Message_None) _request_frame(app);
  }
  Platform_Event* events = p->frame_events;
  int64_t count = p->frame_event_count;
  // A script's input replaces the real one; without one the events pass as they are.
  Script_Input_State* script = &app->script_input;
  p->scripted_input = script->owned;
  if (script->owned || script->held_count > 0) {
    bool down[KEY_COUNT];
    for (int k = 0; k < KEY_COUNT; k++) down[k] = input_key_down(&app->input, (Key)k);
    const UI_Window* main_window = app->ui.window_count > 0 ? &app->ui.windows[0] : nullptr;
    Script_Input_Frame frame{down, main_window ? (Window_Handle)(uintptr_t)main_window->platform_handle : nullptr,
                             script_input_clock_ns(), app->wall_time};
    if (script_input_merge(script, events, count, frame, &app->script_input_events)) _request_frame(app);
    events = app->script_input_events.data();
    count = (int64_t)app->script_input_events.size();
  }
  digest_platform_input(&app->input, events, count,
                        app->config.invert_scroll_x, app->config.invert_scroll_y,
                        &app->input_windows, &app->input_app, &app->input_services, app->logger);
}

// The backend gets a swapchain for every live system window and drops the
// swapchains of windows that are gone.
void _swapchains_sync(App_State* app) {
  Platform_State* p = app->platform;
  GFX_Context* gfx = app->gfx;
  int32_t kept = 0;
  for (int32_t i = 0; i < app->swapchain_window_count; i++) {
    Window_Handle h = app->swapchain_windows[i];
    bool live = false;
    for (int64_t k = 0; k < p->window_count && k < PLATFORM_MAX_WINDOWS; k++) {
      live |= p->windows[k].live && p->windows[k].window == h;
    }
    if (live) app->swapchain_windows[kept++] = h;
    else gfx->destroy_swapchain(gfx, (uint64_t)(uintptr_t)h);
  }
  app->swapchain_window_count = kept;
  for (int64_t k = 0; k < p->window_count && k < PLATFORM_MAX_WINDOWS; k++) {
    const Platform_Window& w = p->windows[k];
    if (!w.live || !w.window) continue;
    bool known = false;
    for (int32_t i = 0; i < app->swapchain_window_count; i++) known |= app->swapchain_windows[i] == w.window;
    if (known || app->swapchain_window_count >= PLATFORM_MAX_WINDOWS) continue;
    GFX_Window gw = {(uint64_t)(uintptr_t)w.window, w.window};
    gfx->create_swapchain(gfx, &gw);
    app->swapchain_windows[app->swapchain_window_count++] = w.window;
  }
}

// Digestion finds the pointer's window among the input windows: the main
// system window is entered as the toolkit's main window, and windows closed
// last frame leave the set.
void _input_windows_sync(App_State* app) {
  Platform_State* p = app->platform;
  Input_Window_Set* set = &app->input_windows;
  int32_t kept = 0;
  for (int32_t i = 0; i < set->count && i < UI_WINDOW_CAPACITY; i++) {
    if (!set->windows[i].destroy_in_this_frame) set->windows[kept++] = set->windows[i];
  }
  set->count = kept;
  for (int64_t k = 0; k < p->window_count && k < PLATFORM_MAX_WINDOWS; k++) {
    const Platform_Window& pw = p->windows[k];
    if (!pw.live || !pw.window) continue;
    Input_Window* w = input_window_find(set, pw.window);
    // Other system windows are entered by whoever opened them (floating
    // panel windows); here they only follow their system window.
    if (!pw.main && !w) continue;
    if (!w) {
      if (set->count >= UI_WINDOW_CAPACITY) continue;
      w = &set->windows[set->count++];
      *w = Input_Window{};
      w->platform_handle = pw.window;
      w->id = (uint64_t)MAIN_WINDOW_UI_ID;
    }
    w->size[0] = pw.width;
    w->size[1] = pw.height;
    w->screen_position[0] = pw.screen_x;
    w->screen_position[1] = pw.screen_y;
    w->backing_factor = pw.backing_scale;
    const UI_Window* uw = ui_window_find(&app->ui, (UI_ID)w->id);
    w->visible_previous_frame = uw && (uw->flags & ui_window_visible_previous_frame);
  }
}

// Every toolkit window learns its system window (none once it is closed),
// its size, place, scale and the pointer.
void _ui_windows_sync(App_State* app) {
  UI_Context* ui = &app->ui;
  for (int32_t i = 0; i < ui->window_count; i++) {
    UI_Window& w = ui->windows[i];
    Input_Window* in = nullptr;
    for (int32_t k = 0; k < app->input_windows.count; k++) {
      if (app->input_windows.windows[k].id == (uint64_t)(uint32_t)w.id) in = &app->input_windows.windows[k];
    }
    // A window whose system window is gone is dropped at the next frame
    // begin; one whose system window does not exist yet only waits.
    if ((in && in->destroy_in_this_frame) || (!in && w.platform_handle)) w.flags |= ui_window_destroy_in_this_frame;
    if (!in || in->destroy_in_this_frame || !in->platform_handle) {
      w.platform_handle = 0;
      continue;
    }
    float backing = in->backing_factor > 0 ? in->backing_factor : 1.0f;
    float scale = app->config.ui_scale > 0 ? app->config.ui_scale : 1.0f;
    w.platform_handle = (uint64_t)(uintptr_t)in->platform_handle;
    w.size[0] = in->size[0];
    w.size[1] = in->size[1];
    w.screen_position[0] = in->screen_position[0];
    w.screen_position[1] = in->screen_position[1];
    w.backing_factor = backing;
    w.dpi_scale = ui_window_dpi_scale(backing, scale);
    bool here = in->platform_handle == app->input.mouse_window;
    w.mouse_client[0] = here ? in->mouse_client[0] : -100000.0f;
    w.mouse_client[1] = here ? in->mouse_client[1] : -100000.0f;
  }
}

bool _ui_clipboard_set(void* user, const char* text, int64_t length) {
  return _clipboard_set_text(((App_State*)user)->platform, text, length);
}

bool _ui_clipboard_get(void* user, std::string* text) {
  return _clipboard_get_text(((App_State*)user)->platform, text);
}

// The widgets' input of this frame from the digested platform events. The
// out fields were cleared when the last frame applied them.
void _widget_input_fill(App_State* app) {
  UI_Widget_Input& out = app->widgets.input;
  input_widget_fill(&app->input, &out);
  out.animations_enabled = app->animations_enabled;
  out.modal_popup_open = app->popup_open;
  out.relative_mouse_allowed = true;
  out.focus_id = (UI_ID)app->editor.keyboard_focus_id;
  out.capture_id = (UI_ID)app->editor.keyboard_capture;
  out.text_keys_taken = false;
  out.set_clipboard = _ui_clipboard_set;
  out.get_clipboard = _ui_clipboard_get;
  out.clipboard_user_data = app;
  out.read_pixel = app->ui_hooks.read_pixel;
  out.read_pixel_user = app;
}

void _ui_frame_begin(App_State* app) {
  UI_Context* ui = &app->ui;
  ui->fonts = app->fonts ? &app->fonts->table : nullptr;
  ui->text_state = app->ui_text;
  ui->layout_cache = app->ui_layouts;
  if (app->ui_text) text_set_stamp(app->ui_text, (uint64_t)app->platform->frame_count + 1);
  if (app->ui_layouts) text_layout_cache_next_frame(app->ui_layouts);
  app->widgets.theme = *app->ui_style;
  _widget_input_fill(app);
  _ui_windows_sync(app);
  const UI_Input& in = app->input;
  UI_Mouse_Buttons b = {};
  input_mouse_buttons(&in, &b);
  ui_atlas_begin_frame(&ui->glyph_atlas);  // glyphs last frame did not draw give their cells back
  ui_frame_begin(ui, (uint64_t)(uintptr_t)in.mouse_window, b);
  ui->cursor_requested = UI_Cursor::arrow;  // a widget that wants another asks again
}

// Lays the frame out and hands each window's commands to the painter.
void _ui_frame_end(App_State* app, double dt) {
  UI_Context* ui = &app->ui;
  ui_tooltip_draw(&app->widgets);  // above everything the frame built
  _ui_windows_sync(app);  // a window opened by this build learns its system window
  ui_frame_end(ui, true, dt);
  app->editor.keyboard_focus_id = (uint32_t)app->widgets.input.focus_id;
  app->editor.keyboard_capture = (uint32_t)app->widgets.input.capture_id;
  static_assert((int)UI_Cursor::crosshair == (int)Cursor::crosshair && CURSOR_COUNT == 12);
  app->cursor_wanted = (Cursor)ui->cursor_requested;
  ui->cursor_shown = ui->cursor_requested;
  const uint8_t* stream = ui_command_stream(ui);
  UI_Color bg = app->ui_style->palette.color_background_0;
  int64_t count = 0;
  for (int32_t i = 0; i < ui->window_count; i++) {
    const UI_Window& w = ui->windows[i];
    if (!w.platform_handle || (w.flags & ui_window_destroy_in_this_frame)) continue;
    GFX_Window_Frame& f = app->window_frames[count++];
    f = {};
    f.window_handle = w.platform_handle;
    for (int c = 0; c < 4; c++) {
      float v = (float)((bg >> (24 - 8 * c)) & 0xffu) / 255.0f;
      // The theme's colours are sRGB; the clear colour is linear (alpha stays).
      f.clear_color[c] = c == 3 ? v : v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    if (stream && w.end_command_byte > w.begin_command_byte) {
      f.commands = stream + w.begin_command_byte;
      f.command_bytes = w.end_command_byte - w.begin_command_byte;
    }
  }
  GFX_Render_Parameters* rp = &app->render_parameters;
  rp->windows = app->window_frames;
  rp->window_count = count;
  rp->ui_glyph_atlas = &ui->glyph_atlas;
  rp->ui_fonts = ui->fonts;
}

// What the widgets asked of the platform this frame: the input method's
// place, and relative mouse mode, released when no widget asserted it.
void _ui_platform_requests(App_State* app) {
  const UI_Widget_Input& in = app->widgets.input;
  Text_Input_Request* t = &app->text_input_wanted;
  const UI_Window* w = in.text_input.active ? ui_window_find(&app->ui, in.text_input.window) : nullptr;
  if (w && w->platform_handle) {
    t->window = (Window_Handle)(uintptr_t)w->platform_handle;
    t->active = true;
    for (int i = 0; i < 4; i++) t->caret_rectangle[i] = (int32_t)std::lround(in.text_input.rect[i]);
    t->caret_rectangle[2] = std::max(t->caret_rectangle[2], 1);
    t->caret_rectangle[3] = std::max(t->caret_rectangle[3], 1);
  } else {
    t->active = false;
  }
  if (in.relative_mouse_requested != app->relative_mouse_on) {
    app->relative_mouse_on = in.relative_mouse_requested;
    platform_set_relative_mouse(app->platform, app->relative_mouse_on);
  }
  app->widgets.input.text_input = {};
  app->widgets.input.relative_mouse_requested = false;
}

void _pending_requests(App_State* app) {
  Project_Load_Request* load = &app->project_load_request;
  // While the unsaved-changes question is open the load waits for its answer.
  if (load->pending && app->open_popup != (int64_t)Popup_Kind::unsaved_changes) {
    load->pending = false;
    project_load(&app->project_files, std::string(load->path, (size_t)load->path_length),
                 load->from_autosave);
  }
  if (app->layout_preset_request.pending) layout_preset_load(app);
  clipboard_sync_pump(app);
  if (app->language_reload) {
    app->language_reload = false;
    language_catalogue_load(app->config.language.c_str(), app->logger);
  }
}

void _composition_target(App_State* app) {
  GFX_Context* gfx = app->gfx;
  Timeline_Document* t = app->project.timeline;
  int32_t w = (int32_t)t->master_video_size_x, h = (int32_t)t->master_video_size_y;
  if (w < 1 || h < 1) return;
  if (app->composition_target != GFX_TEXTURE_NONE) {
    bool ok = false;
    const GFX_Texture_Desc* d = gfx->get_texture_desc(gfx, app->composition_target, &ok);
    if (ok && d->size[0] == w && d->size[1] == h && d->format == GFX_Pixel_Format::RGBA16F) return;
    if (app->composition_target != app->composition_target_published) {
      gfx->release_texture(gfx, app->composition_target);
    }
    app->composition_target = GFX_TEXTURE_NONE;
  }
  GFX_Texture_Desc desc = {{w, h, 1}, GFX_Pixel_Format::RGBA16F,
                           (uint8_t)(GFX_HAS_SRV | GFX_HAS_UAV), GFX_Texture_Dim::DIM_2D};
  // A failed creation leaves the handle 0; the next frame tries again.
  app->composition_target = gfx->create_texture(gfx, desc, nullptr, 0, "composition_target");
  if (app->composition_target_published == GFX_TEXTURE_NONE) {
    app->composition_target_published = app->composition_target;
  }
}

// Text clip layers get their textures; what changed in them is rasterised
// by this frame's render, before the compositions sample them.
void _text_clip_layers(App_State* app, const Document_View* view, GFX_Composite_Layer* layers, int64_t count) {
  Text_Clip_Context ctx = app_text_clip_context(app, view);
  for (int64_t i = 0; i < count; i++) {
    GFX_Composite_Layer* layer = &layers[i];
    const Clip* clip = layer->text_clip ? clip_get(view, (Clip_Handle)layer->text_clip) : nullptr;
    if (!clip || clip->type != Clip_Type::text) continue;
    text_clip_layer_bounds(&app->text_clips, ctx, layer, clip, layer->text_timeline_ns);
  }
}

// The viewport composition: its layers are built every frame, and while a
// monitor shows the timeline it is composed again for four frames after
// anything it shows changed (a new target included). Until every frame at
// the time is ready nothing is composed, so the monitor keeps its last picture rather than going blank.
// Waiting asks for no frames: a decoded frame wakes the editor (main.cpp),
// and the readiness is part of the key, so its arrival composes.
// True in the frames the monitors are redrawn: the players' pictures share
// the viewport's redraw hold.
bool _viewport_composition(App_State* app) {
  GFX_Context* gfx = app->gfx;
  Document_View view = document_view(app->project.timeline);
  Composite_Layers_Context ctx = {&view, &app->media_jobs.services, &app->clip_textures};
  Composite_Layers* layers = &app->viewport_layers;
  layers->layer_count = layers->effect_count = 0;
  if (app->frame_ready) composite_layers_build(ctx, app->frame_elements, app->frame_time, layers);
  _text_clip_layers(app, &view, layers->layers, layers->layer_count);
  uint32_t crc = hash_crc32(&app->composition_target, sizeof app->composition_target, composite_layers_key(*layers));
  crc = hash_crc32(&app->frame_ready, sizeof app->frame_ready, crc);
  Composite_Key key = {app->project.timeline->timeline_revision, app->frame_time, crc};
  GFX_Composite_Request* r = &app->render_parameters.viewport_composite_request;
  *r = {};
  r->num_layers_previous_frame = app->viewport_layer_count;
  r->layers = layers->layers;
  r->layer_count = layers->layer_count;
  r->effects = layers->effects;
  r->effect_count = layers->effect_count;
  // Only a monitor showing the timeline is composed for; one that appears
  // takes the picture at once. Screenshots draw their own copy.
  bool shown = app->editor.monitor_shows_timeline;
  bool appeared = shown && !app->editor.monitor_showed_timeline;
  app->editor.monitor_shows_timeline = false;
  app->editor.monitor_showed_timeline = shown;
  if (appeared || key.document_revision != app->composite_key.document_revision ||
      key.frame_time != app->composite_key.frame_time ||
      key.layers_crc != app->composite_key.layers_crc) {
    app->composite_key = key;
    gfx_monitor_redraw(gfx);
  }
  bool redraw = std::atomic_ref<int64_t>(gfx->monitor_redraw_hold).load(std::memory_order_relaxed) > 0;
  if (redraw) {
    std::atomic_ref<int64_t>(gfx->monitor_redraw_hold).fetch_sub(1, std::memory_order_relaxed);
    gfx->composition_texture_content_id = (gfx->composition_texture_content_id + 1) % 16;
    _request_frame(app);
  }
  r->target = app->frame_ready && redraw && shown ? app->composition_target : GFX_TEXTURE_NONE;
  return redraw;
}

// The media files of the GPU data layout: the project's media list in
// order, loaded files only (their streams are written before the load
// state is published).
template <typename Visit>
void _gpu_data_layout(App_State* app, Visit visit) {
  const Project_Document* d = &app->project.document;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Asset_Hash hash = d->active_media[i].hash;
    Media_File* m = hash ? asset_get_media(app->asset_registry, hash) : nullptr;
    if (!m) continue;
    Media_Load_State state = m->load_state.load(std::memory_order_acquire);
    if (state != Media_Load_State::success && state != Media_Load_State::done) continue;
    for (int32_t k = 0; k < m->stream_count && k < MEDIA_STREAMS_MAX; k++) visit(hash, &m->streams[k]);
  }
}

// Each audio stream with what of its waveform is readable now: the
// finished waveform, or the points built so far of the one being built.
void _gpu_waveform_streams(App_State* app) {
  std::vector<GFX_Waveform_Stream>& out = app->gpu_waveform_streams;
  out.clear();
  _gpu_data_layout(app, [&](Asset_Hash, Media_Stream* stream) {
    Audio_Waveform* w = stream->waveform;
    if (stream->kind != Media_Stream_Kind::audio || !w) return;
    GFX_Waveform_Stream s = {};
    s.total_frames = w->waveform_total_frames.load(std::memory_order_acquire);
    s.gpu_offset = &w->waveform_gpu_offset;
    s.gpu_uploaded = &w->waveform_gpu_uploaded;
    if (w->waveform_ready.load(std::memory_order_acquire)) {
      const Multiwave& points = w->waveform;
      size_t n = std::min({points.peak.size(), points.rms.size(), points.low.size(), points.high.size()});
      s.available = (int64_t)n;
      s.peak = points.peak.data(), s.rms = points.rms.data(), s.low = points.low.data();
      s.high = points.high.data();
    } else if (w->waveform_processor.load(std::memory_order_acquire)) {
      // the product's arrays as the build published them, never its vectors
      s.available = std::min(w->waveform_points_built.load(std::memory_order_acquire), w->building_size);
      s.peak = w->building_peak, s.rms = w->building_rms, s.low = w->building_low, s.high = w->building_high;
    }
    out.push_back(s);
  });
}

// Each video stream's colour strip; when the strips changed, they are laid
// out again and their colours handed in one after another.
void _gpu_video_gradient_streams(App_State* app, bool changed) {
  std::vector<GFX_Video_Gradient_Stream>& out = app->gpu_video_gradient_streams;
  std::vector<Video_Gradient_State*>& states = app->gpu_video_gradient_states;
  out.clear();
  states.clear();
  _gpu_data_layout(app, [&](Asset_Hash hash, Media_Stream* stream) {
    Video_Gradient_State* g = stream->gradient;
    if (stream->kind != Media_Stream_Kind::video || !g) return;
    // the build sets `strip` before it publishes a count, and a worker may be
    // setting it now: only a count read first makes the strip safe to read
    int64_t frames = g->total_frames.load(std::memory_order_acquire);
    int64_t total = frames > 0 && g->strip ? std::min(frames, g->strip_capacity) : 0;
    out.push_back({hash, stream->index, g->gpu_offset, std::max<int64_t>(total, 0)});
    states.push_back(g);
  });
  std::vector<GFX_Video_Gradient_Frame>& colours = app->gpu_video_gradient_colours;
  colours.clear();
  GFX_Render_Parameters* rp = &app->render_parameters;
  rp->updated_video_gradient_buffer_data = nullptr;
  rp->updated_video_gradient_buffer_count = 0;
  if (!changed) return;
  gfx_prepare_video_gradient_layout(out.data(), (int64_t)out.size());
  for (size_t i = 0; i < out.size(); i++) {
    Video_Gradient_State* g = states[i];
    g->gpu_offset = out[i].gpu_offset;
    int64_t ready = std::min(g->frames_ready.load(std::memory_order_acquire), out[i].total_frames);
    for (int64_t k = 0; k < out[i].total_frames; k++)
      colours.push_back({k < ready ? g->strip[(size_t)k].load(std::memory_order_relaxed) : 0u});
  }
  rp->updated_video_gradient_buffer_data = colours.data();
  rp->updated_video_gradient_buffer_count = (int64_t)colours.size();
}

// What places the waveforms in the GPU buffer: which audio streams, in
// which order, of which lengths. A file added, removed or moved in the list
// changes it without any waveform task running.
uint32_t _gpu_waveform_layout(App_State* app) {
  uint32_t crc = 0;
  _gpu_data_layout(app, [&](Asset_Hash hash, Media_Stream* stream) {
    if (stream->kind != Media_Stream_Kind::audio || !stream->waveform) return;
    int64_t words[3] = {(int64_t)hash, stream->index,
                        stream->waveform->waveform_total_frames.load(std::memory_order_acquire)};
    crc = hash_crc32(words, sizeof words, crc);
  });
  return crc;
}

void _gpu_data(App_State* app) {
  GFX_Context* gfx = app->gfx;
  GFX_Render_Parameters* rp = &app->render_parameters;
  rp->waveform_dirty = app->waveform_changed.exchange(false);
  uint32_t layout = _gpu_waveform_layout(app);
  if (layout != app->gpu_waveform_layout) {
    app->gpu_waveform_layout = layout;
    rp->waveform_dirty = true;
  }
  if (rp->waveform_dirty) {
    gfx->waveform_content_id = (gfx->waveform_content_id + 1) % 16;
    _gpu_waveform_streams(app);
  }
  bool gradient_changed = app->video_gradient_changed.exchange(false);
  if (gradient_changed) gfx->video_gradient_content_id = (gfx->video_gradient_content_id + 1) % 16;
  _gpu_video_gradient_streams(app, gradient_changed);
  rp->waveform_streams = app->gpu_waveform_streams.data();
  rp->waveform_stream_count = (int64_t)app->gpu_waveform_streams.size();
  rp->video_gradient_streams = app->gpu_video_gradient_streams.data();
  rp->video_gradient_stream_count = (int64_t)app->gpu_video_gradient_streams.size();
  rp->waveform_data_changed = &app->waveform_changed;
  rp->video_gradient_data_changed = &app->video_gradient_changed;
}

std::string _screenshot_folder(App_State* app) {
  return encoder_compute_target_dir(&app->project_files, &app->config, &app->folders) + "/screenshots";
}

// A timeline screenshot is drawn from a copy of this frame's viewport
// layers, once every frame at the time is ready and a request slot is free.
void _screenshot_request(App_State* app) {
  const GFX_Composite_Request& viewport = app->render_parameters.viewport_composite_request;
  const Screenshot_Capture* shot = &app->screenshot;
  if (shot->stage != screenshot_requested || shot->source_player != 0 || !app->frame_ready ||
      app->composition_target == GFX_TEXTURE_NONE || app->encoder_request_count >= GFX_MAX_ENCODER_SLOTS) {
    return;
  }
  Timeline_Document* t = app->project.timeline;
  const std::string& project = app->project.project_path;
  std::string stem = project.empty() ? std::string("untitled") : path_stem(project);
  std::string folder = _screenshot_folder(app);
  std::string path = screenshot_path_make(folder, stem, app->frame_time, t->sequence_timebase);
  GFX_Composite_Request* out = &app->encoder_requests[app->encoder_request_count];
  if (screenshot_viewport_request(&app->screenshot, app->gfx, viewport, (int32_t)t->master_video_size_x,
                                  (int32_t)t->master_video_size_y, path, out)) {
    app->encoder_request_count++;
  }
}

void _screenshot_write(App_State* app) {
  std::string written = screenshot_write(&app->screenshot, app->gfx);
  if (written.empty()) return;
  std::string message = tr_format("Screenshot saved: %s", written);
  action_status(app, message.c_str());
}

void _after_gpu_frame(App_State* app) {
  GFX_Context* gfx = app->gfx;
  // the backend asked for the GPU data's layout again
  if (app->waveform_changed.load(std::memory_order_acquire) ||
      app->video_gradient_changed.load(std::memory_order_acquire))
    _request_frame(app);
  bool composed = app->render_parameters.viewport_composite_request.target != GFX_TEXTURE_NONE;
  if (composed && app->composition_target != app->composition_target_published) {
    if (app->composition_target_published != GFX_TEXTURE_NONE) {
      gfx->release_texture(gfx, app->composition_target_published);
    }
    app->composition_target_published = app->composition_target;
    gfx->composition_texture_content_id = (gfx->composition_texture_content_id + 1) % 16;
    _request_frame(app);
  }
  app->viewport_layer_count = app->render_parameters.viewport_composite_request.layer_count;
}

void _pacing_and_present(App_State* app) {
  GFX_Context* gfx = app->gfx;
  if (app->low_frame_rate_debug) {
    while (clock_monotonic_ns() - app->pacing_stamp_ns < LOW_FRAME_RATE_NS) {
    }
    app->pacing_stamp_ns = clock_monotonic_ns();
    gfx->present(gfx, false);
  } else {
    gfx->present(gfx, !app->vsync_disabled);
  }
}

void _cursor_and_text_input(App_State* app) {
  Platform_State* p = app->platform;
  Cursor wanted = app->crosshair_cursor ? Cursor::crosshair : app->cursor_wanted;
  if (wanted != app->cursor_sent) {
    // A full ring drops the request; it is not repeated until the wish changes.
    platform_set_cursor(p, wanted);
    app->cursor_sent = wanted;
  }
  const Text_Input_Request& t = app->text_input_wanted;
  const Text_Input_Request& s = app->text_input_sent;
  if (t.window != s.window || t.active != s.active ||
      !std::equal(t.caret_rectangle, t.caret_rectangle + 4, s.caret_rectangle)) {
    App_Message m{};
    m.tag = App_Message_Set_Text_Input;
    m.set_text_input.window = t.window;
    m.set_text_input.active = t.active;
    std::copy(t.caret_rectangle, t.caret_rectangle + 4, m.set_text_input.caret_rectangle);
    platform_push_request(p, m);
    platform_wake_main(p);
    app->text_input_sent = t;
  }
}

void _shuttle_released(App_State* app) {
  Shuttle_State* s = &app->shuttle;
  Playback_Transport* tr = &app->transport;
  s->direction = 0;
  if (!s->started || s->frame_step) return;
  bool recording = app->audio.recording_active.load(std::memory_order_acquire);
  if (s->was_playing) {
    if (!recording) tr->rate = tr->target_rate = s->saved_rate;
    return;
  }
  // a recording is asked to stop, as by the stop key
  playback_set_active(app, false);
}

void _shuttle_ramp(App_State* app, int64_t now) {
  Shuttle_State* s = &app->shuttle;
  Playback_Transport* tr = &app->transport;
  int64_t held = now - s->press_time;
  if (held < SHUTTLE_RAMP_DELAY_NS) return;
  if (!tr->playing) {
    s->direction = 0;
    return;
  }
  if (!s->started) {
    s->started = true;
    s->ramp_base = std::fabs(tr->rate);
  }
  double g = std::exp2((double)(held - SHUTTLE_RAMP_DELAY_NS) / (double)SHUTTLE_RAMP_DELAY_NS);
  float rate;
  bool opposite =
      (s->direction > 0 && s->saved_rate < 0) || (s->direction < 0 && s->saved_rate > 0);
  if (s->was_playing && opposite) {
    rate = std::max((float)(s->ramp_base / g), SHUTTLE_RATE_MIN);
    if (s->saved_rate < 0) rate = -rate;
  } else {
    rate = (float)s->direction * std::min((float)(g * s->ramp_base), SHUTTLE_RATE_MAX);
  }
  if (!app->audio.recording_active.load(std::memory_order_acquire)) {
    tr->rate = tr->target_rate = rate;
  }
}

void _shuttle_frame_step(App_State* app, int64_t now) {
  Shuttle_State* s = &app->shuttle;
  if (now < s->next_repeat) return;
  int64_t fps = app->project.timeline->sequence_timebase;
  int64_t playhead = app->project.timeline->playhead.load(std::memory_order_acquire);
  int64_t frame;
  if (fps < 1 || playhead < 1) {
    frame = s->direction > 0 ? 1 : 0;
  } else {
    // 128-bit products: a playhead of many hours times the rate stays exact.
    int64_t f = (int64_t)((__int128)playhead * fps / 1000000000);
    frame = s->direction > 0 ? f + 1 : (f > 0 ? f - 1 : 0);
  }
  int64_t target = fps < 1 ? 0 : (int64_t)(((__int128)frame * 1000000000 + fps - 1) / fps);
  playhead_seek(app, target);
  app->audio.scrub_audio_request = true;
  int64_t two_frames = fps < 1 ? 0 : 2 * ((1000000000 + fps - 1) / fps);
  s->repeat_interval = std::max(two_frames, (int64_t)(0.85 * (double)s->repeat_interval));
  s->next_repeat = now + s->repeat_interval;
}

}  // namespace

void media_process_link_and_remove_requests(App_State* app) {
  media_process_link_and_remove_requests(&app->media_jobs, &app->project_actions.proxy_link_requests);
}

void encoder_and_monitor_compositions(App_State* app, bool monitors_redraw) {
  app->encoder_request_count = encoder_composite_ring_take(
      &app->encoder_ring, app->encoder_requests, GFX_MAX_ENCODER_SLOTS);
  // The export's text clips get their textures here, as the viewport's do;
  // its layers are its own until the frame has drawn them.
  const Document_View* export_view = app->export_state.frames.view;
  for (int64_t i = 0; i < app->encoder_request_count && export_view; i++) {
    GFX_Composite_Request* r = &app->encoder_requests[i];
    _text_clip_layers(app, export_view, const_cast<GFX_Composite_Layer*>(r->layers), r->layer_count);
  }
  Monitor_Players* players = &app->monitor_players;
  Screenshot_Capture* shot = &app->screenshot;
  // a screenshot of a player closed since it was asked for, or of one
  // playing sound alone, has no picture to wait for
  if (shot->stage == screenshot_requested && shot->source_player != 0) {
    const Monitor_Player* source = monitor_player_find(players, shot->source_player);
    if (!source || !(source->has_video || source->is_image)) shot->stage = screenshot_idle;
  }
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    if (app->encoder_request_count >= GFX_MAX_ENCODER_SLOTS) break;
    Monitor_Player* p = &players->players[i];
    bool wanted = p->in_use && shot->stage == screenshot_requested && shot->source_player == p->id;
    if (!monitors_redraw && !wanted) continue;
    GFX_Composite_Request* r = &app->encoder_requests[app->encoder_request_count];
    if (!monitor_player_composite_request(players, p, r)) continue;
    app->encoder_request_count++;
    if (!wanted) continue;
    const Media_File* media = media_lookup(&app->media_jobs.services, p->media);
    std::string stem = media ? path_stem(media->file_name) : std::string("monitor");
    std::string folder = _screenshot_folder(app);
    std::string path = screenshot_path_make(folder, stem, p->position_ns.load(std::memory_order_acquire), p->fps);
    screenshot_player_request(shot, p->id, p->target_width, p->target_height, path, r);
  }
}

bool shuttle_key_held(const App_State* app) {
  const Shuttle_State* s = &app->shuttle;
  return action_chord_held(app, s->direction > 0 ? Action_Type::shuttle_forward : Action_Type::shuttle_backward);
}

void shuttle_hold_update(App_State* app, bool held, int64_t now) {
  if (app->shuttle.direction == 0) return;
  if (!held) {
    _shuttle_released(app);
  } else if (app->shuttle.frame_step) {
    _shuttle_frame_step(app, now);
  } else {
    _shuttle_ramp(app, now);
  }
}

float ui_scale_bounded(float ui_scale, float backing_scale) {
  if (!(backing_scale > 0)) return ui_scale;
  float lo = 1.0f / backing_scale, hi = 4.0f / backing_scale;
  // A scale the file could not mean (NaN) takes the smallest legible one.
  if (std::isnan(ui_scale)) return lo;
  return std::clamp(ui_scale, lo, hi);
}

// The first call only takes the baseline, so a setting changed in the first
// half second is written at the next tick rather than only at quit.
void config_process_save(App_State* app, int64_t frame_ms) {
  if (app->settings_snapshot.has_encoding) {
    app->settings_timer_ms += frame_ms;
    if (app->settings_timer_ms < SETTINGS_SNAPSHOT_INTERVAL_MS) return;
    app->settings_timer_ms = 0;
  }
  Config_Main_Window window{};
  Platform_State* p = app->platform;
  if (p->window_count > 0) {
    window.exists = true;
    window.width = p->windows[0].width;
    window.height = p->windows[0].height;
    window.maximized = p->windows[0].maximized;
  }
  App_Config snapshot =
      config_snapshot_make(&app->config, &window, action_infos_custom_actions(app->actions));
  if (config_snapshot_changed(&app->settings_snapshot, &snapshot) && app->folders_ok) {
    config_save(app->logger, &snapshot, config_file_path(&app->folders));
  }
}

void clips_under_playhead_collect(App_State* app) {
  app->clips_under_playhead.clear();
  Timeline_Document* t = app->project.timeline;
  int64_t playhead = t->playhead.load(std::memory_order_acquire);
  auto& pool = t->clips;
  for (int64_t i = 1; i <= pool.highest_index; i++) {
    if (!fixed_slot_map_is_live(&pool, i)) continue;
    const Clip& c = pool.records[i];
    if (playhead >= c.timeline_start && playhead < clip_end(&c)) {
      app->clips_under_playhead.push_back(c.handle);
    }
  }
}

void app_loop(Platform_State* platform) {
  // Start.
  App_State* app = (App_State*)platform->app_state;
  if (!app) return;
  g_platform_state.store(platform, std::memory_order_relaxed);
  g_app_state.store(app, std::memory_order_relaxed);
  gfx_current = app->gfx;
  platform->idle_throttle = app->vsync_disabled ? false : !app->low_frame_rate_debug;
  if (platform->frame_count == 0) LOG_DEBUGF(app->logger, "[core] first frame");

  // Time index, idle stopwatch, frame time.
  clip_time_index_sync(app->project.timeline);
  platform_frame_begin(platform);
  double dt = (double)platform->frame_ns * 1e-9;
  app->wall_time += dt;
  int64_t frame_ms = platform->frame_ns / 1000000;

  // The UI scale's bounds and the recording guard.
  _ui_scale_bounds(app);
  _audio_recording_guard(app);

  // Input and the per-frame UI flags.
  _swapchains_sync(app);
  _input_windows_sync(app);
  _input(app);
  app->animations_enabled = platform->frame_count >= 3 && !app->config.disable_animations;
  app->popup_open = app->open_popup != 0;
  // Closing the main window asks first when something would be lost.
  if (platform->quit_requested.exchange(false)) app->open_popup = (int64_t)Popup_Kind::quit;

  // Pending requests, then what an XML import still owes its clips.
  _pending_requests(app);
  xmeml_apply_fixups(&app->xml);

  // Shuttle hold (text fields do not exist yet, so none has the focus).
  if (app->shuttle.direction != 0) {
    shuttle_hold_update(app, shuttle_key_held(app), clock_monotonic_ns());
  }

  // Script commands that do not need the finished frame.
  script_server_pump(&app->script_server, &app->script_ctx, &app->config.script_server_enabled, 0);

  // The queued actions, then the key chords of this frame (run next frame).
  process_actions(app);
  generate_actions_from_keybinds(app);

  // What the loads, scripts, edits, undo and redo above changed, published
  // for the other threads before the update thread is woken.
  _document_snapshot_publish(app);

  // Autosave when due: gathered here, written by a pool worker.
  project_process_autosave(&app->autosave, &app->project_files, platform->frame_ns);
  // A sleeping editor wakes for it; a frame is 1 s late at most (its timer counts whole frames).
  platform->wake_at_ns = clock_monotonic_ns() + autosave_due_in_ms(&app->autosave, &app->project_files) * 1'000'000 +
                         1'000'000'000;

  // Settings snapshot and layout check.
  config_process_save(app, frame_ms);
  app->layout_timer_ms += frame_ms;
  if (app->layout_timer_ms >= LAYOUT_CHECK_INTERVAL_MS) {
    app->layout_timer_ms = 0;
    layout_preset_process_modified(app);
  }

  // The clips under the playhead; text-clip textures no longer drawn go.
  clips_under_playhead_collect(app);
  text_clip_prune_stale(&app->text_clips, app->gfx, platform->frame_count);
  _video_frames_update(app);

  // The frame request of the timeline update thread; monitor players.
  playback_take_stop_request(app);
  Timeline_Frame_Result shown = _timeline_update_prepare_frame(app);
  app->frame_time = shown.time;
  app->frame_ready = shown.ready;
  {
    Document_View view = document_view(app->project.timeline);
    Frame_Request_Context ctx = {&app->timeline_update.requests, &view, app->transport.rate, 0,
                                 platform->frame_count};
    if (monitor_player_update(&app->monitor_players, &ctx, platform->frame_count)) _request_frame(app);
  }

  // Background jobs: what the loaders finished joins the project first.
  media_registry_apply_loaded(
      app->asset_registry, &app->project.document,
      [](void* user, std::string_view path, Asset_Hash hash) {
        font_list_add_file(&((App_State*)user)->font_list, std::string(path), hash, true);
      },
      app);
  media_dispatch_stream_tasks(&app->media_jobs);
  media_import_poll(&app->media_jobs);
  media_sequence_apply_frame_rates(&app->media_jobs);
  media_threadsync_copy_to_project(&app->media_jobs);
  transcode_jobs_update(&app->transcodes, platform->pool, &app->pending_jobs);
  media_process_link_and_remove_requests(app);

  // The time index and the snapshot again, for what the jobs changed.
  _document_snapshot_publish(app);

  // The interface fonts, once the start-up task has built them.
  interface_fonts_install(&app->fonts_handoff, &app->fonts, app->ui_style);

  // The interface, then the values it scheduled.
  app->render_parameters = {};
  _ui_frame_begin(app);
  app_build_ui(app, std::min(dt, UI_DT_MAX));
  popups_build(app);
  script_input_overlay(app);
  _ui_frame_end(app, std::min(dt, UI_DT_MAX));
  keybind_actions_settle(app, app->widgets.input.text_keys_taken);
  scheduled_updates_apply(&app->scheduled_updates);
  timeline_track_heights_apply(app);
  timeline_gestures_release_check(app);

  // GPU data and the compositions of the frame.
  _gpu_data(app);
  _composition_target(app);
  bool monitors_redraw = _viewport_composition(app);
  // a capture's readback is polled before any composition can take the request again
  screenshot_readback_poll(&app->screenshot, app->gfx);
  encoder_and_monitor_compositions(app, monitors_redraw);
  _screenshot_request(app);

  // Render.
  GFX_Render_Parameters* rp = &app->render_parameters;
  rp->dt = dt;
  rp->encoder_composite_requests = app->encoder_requests;
  rp->encoder_composite_request_count = app->encoder_request_count;
  rp->composition_target = app->composition_target_published;
  rp->ui_composition_texture_id = (uint32_t)app->composition_target_published & 0xffffu;
  rp->wall_time = (float)app->wall_time;
  text_clip_frame_jobs(&app->text_clips);
  rp->text_raster_jobs = app->text_clips.jobs.data();
  rp->text_raster_job_count = (int64_t)app->text_clips.jobs.size();
  app->gfx->render(app->gfx, rp);
  encoder_composite_ring_rendered(&app->encoder_ring);
  text_clip_frame_end(&app->text_clips, app->gfx);

  // After the GPU frame: a screenshot's file, pacing and presentation, the
  // cursor and text input.
  _after_gpu_frame(app);
  _screenshot_write(app);
  _pacing_and_present(app);
  _ui_platform_requests(app);
  _cursor_and_text_input(app);

  // Eviction.
  media_evict(&app->media_jobs);

  // Script commands that read the finished frame.
  script_server_pump(&app->script_server, &app->script_ctx, &app->config.script_server_enabled, 1);

  // End: the frame arena freed, and the next frame asked for while playing.
  arena_reset(&app->frame_arena);
  if (app->transport.playing) _request_frame(app);
  platform_frame_end(platform);
}
