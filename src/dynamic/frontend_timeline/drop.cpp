#include "src/dynamic/frontend_timeline/drop.h"

#include <algorithm>

#include "lib/hash/hash.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/pre_frame.h"
#include "src/dynamic/frontend_timeline/ranges.h"
#include "src/dynamic/frontend_timeline/section.h"
#include "src/dynamic/frontend_timeline/snap_app.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/import.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/translate.h"

namespace {

constexpr uint32_t DROP_LAYER = 0x44520001u;
constexpr uint32_t DROP_GHOST = 0x44520002u;
constexpr int64_t DROP_LANES_MAX = 32;
constexpr int64_t DROP_STILL_NS = 5'000'000'000;

const Media_File* _loaded_media(App_State* app, const Media_Drag_Item& item) {
  if (item.font || !app->asset_registry) return nullptr;
  const Media_File* m = asset_get_media(app->asset_registry, item.hash);
  if (!m) return nullptr;
  Media_Load_State s = m->load_state.load(std::memory_order_acquire);
  return s == Media_Load_State::success || s == Media_Load_State::done ? m : nullptr;
}

bool _font_present(App_State* app, const Media_Drag_Item& item) {
  return item.font && app->asset_registry && asset_is_font(app->asset_registry, item.hash);
}

// Whether any listed row from `first` over `lanes` rows is locked.
bool _rows_locked(App_State* app, bool video, int64_t first, int64_t lanes) {
  int64_t count = 0;
  const Track_Handle* list = timeline_track_list(app, video, &count);
  for (int64_t r = std::max<int64_t>(first, 0); r < first + lanes && r < count; r++) {
    if (timeline_track_locked(app, list[r])) return true;
  }
  return false;
}

int64_t _max_lanes(App_State* app, const std::vector<Media_Drag_Item>& items, bool video) {
  int64_t lanes = 1;
  for (const Media_Drag_Item& item : items) lanes = std::max(lanes, drop_item_lanes(app, item, video, nullptr));
  return lanes;
}

// A text clip in the dropped font at `t` on the first video row.
Clip_Handle _place_font(App_State* app, const Media_Drag_Item& item, int64_t row, int64_t t) {
  Timeline_Document* doc = app->project.timeline;
  while (row >= doc->video_track_count && track_create(doc, true)) {
  }
  if (row < 0 || row >= doc->video_track_count) return 0;
  Track_Handle track = doc->video_tracks[row];
  Clip* clip = media_init_text_clip(doc, track, t, (float)doc->master_video_size_x * 0.5f,
                                    (float)doc->master_video_size_y * 0.5f);
  if (!clip) return 0;
  clip->src = item.hash;
  clip->stream_index = item.stream;
  clip_resolve_overlaps(doc, track, t, clip_end(clip), clip->handle);
  return clip->handle;
}

// The drop itself, from the primary section: every item at its time, its
// visual streams from the primary or secondary video row and its sound from
// the audio row; one step when something was made.
void _place(App_State* app, const std::vector<Media_Drag_Item>& items, int64_t video_row, int64_t audio_row, int64_t t) {
  Timeline_Document* doc = app->project.timeline;
  bool made = false;
  for (const Media_Drag_Item& item : items) {
    int64_t d = drop_item_duration(app, item);
    if (item.font) {
      if (video_row >= 0 && _font_present(app, item)) made |= _place_font(app, item, video_row, t) != 0;
    } else {
      std::vector<Media_Place_Stream> streams, audio;
      drop_item_lanes(app, item, true, video_row >= 0 ? &streams : nullptr);
      drop_item_lanes(app, item, false, audio_row >= 0 ? &audio : nullptr);
      streams.insert(streams.end(), audio.begin(), audio.end());
      if (!streams.empty()) {
        made |= !media_place_streams(doc, item.hash, streams.data(), (int64_t)streams.size(), video_row, audio_row, t)
                     .empty();
      }
    }
    t += d;
  }
  if (made) action_checkpoint(app, true, "Media placed");
}

// The rows of a drop whose first row in the `video` section is `lane`: the
// other kind starts at the same row, or below its last one; a section whose
// rows are locked gets -1. False when the section's own rows are locked.
bool _drop_rows(App_State* app, const std::vector<Media_Drag_Item>& items, bool video, int64_t lane,
                int64_t* video_row, int64_t* audio_row) {
  int64_t other_count = 0;
  timeline_track_list(app, !video, &other_count);
  int64_t other = std::min(lane, other_count);
  if (_rows_locked(app, !video, other, _max_lanes(app, items, !video))) other = -1;
  *video_row = video ? lane : other;
  *audio_row = video ? other : lane;
  return !_rows_locked(app, video, lane, _max_lanes(app, items, video));
}

// A system drop over this panel's tracks in the frame after it came: the
// section, row and time under the point it was let go at.
void _system_drop_take(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Timeline_System_Drop& d = app->editor.timeline_gestures.system_drop;
  UI_Context* ui = &app->ui;
  if (d.paths.empty() || d.panel != 0 || (uint64_t)(uint32_t)state->frame_window != d.window) return;
  for (bool video : {true, false}) {
    float pos[2], size[2];
    ui_block_logical_rect(ui, timeline_section_scroll_id(panel, video), pos, size);
    if (d.point[0] < pos[0] || d.point[1] < pos[1] || d.point[0] >= pos[0] + size[0] ||
        d.point[1] >= pos[1] + size[1]) {
      continue;
    }
    float area[2], area_size[2];
    ui_block_logical_rect(ui, timeline_track_area_id(panel, video), area, area_size);
    int64_t row = track_row_at_y(app, state, video, d.point[1] - area[1], nullptr, nullptr, nullptr);
    if (row < 0 || !(state->zoom > 0)) {
      d = {};  // imported only: no row there
      return;
    }
    d.panel = panel;
    d.video = video;
    d.row = row;
    d.time_ns = std::max<int64_t>(timeline_pointer_time(state, d.point[0], area[0]), 0);
    return;
  }
}

// What a system drop brings, in the order to place it: what the import of
// exactly these paths registered (a folder's media, a numbered run as one
// sequence), else each path's own asset (an import refused while another
// ran leaves the paths that are known already).
std::vector<Asset_Hash> _system_drop_hashes(App_State* app, const std::vector<std::string>& paths) {
  const Import_Result& imported = app->media_jobs.import.finished;
  if (imported.paths == paths) return imported.hashes;
  std::vector<Asset_Hash> out;
  for (const std::string& path : paths) out.push_back(hash_fnv1a64(path));
  return out;
}

// A taken system drop, once the import is through and everything it
// registered has finished loading: what loaded is placed; what did not
// load, or was never registered (a refused import), is left out.
void _system_drop_place(App_State* app, UI_ID panel) {
  Timeline_System_Drop& d = app->editor.timeline_gestures.system_drop;
  if (d.paths.empty() || d.panel != panel) return;
  // a gesture running when the files come in keeps its own single step
  if (app->ui.mouse_buttons.left_down) return;
  if (app->media_jobs.import.state.load(std::memory_order_acquire) != IMPORT_IDLE) return;
  std::vector<Media_Drag_Item> items;
  for (Asset_Hash hash : _system_drop_hashes(app, d.paths)) {
    const Asset* asset = app->asset_registry ? asset_get(app->asset_registry, hash) : nullptr;
    if (asset_in_flight(asset)) return;
    bool font = asset && asset_is_font(app->asset_registry, hash);
    Media_Drag_Item item = {hash, -1, font};
    const Media_File* m = font ? nullptr : _loaded_media(app, item);
    // a sequence takes the project's frame rate, and so its length, once done
    if (m && m->sequence.frame_count > 0 && m->load_state.load(std::memory_order_acquire) != Media_Load_State::done) {
      return;
    }
    if (font ? _font_present(app, item) : m != nullptr) items.push_back(item);
  }
  Timeline_System_Drop drop = std::move(d);
  d = {};
  if (items.empty()) return;
  int64_t video_row = -1, audio_row = -1;
  if (!_drop_rows(app, items, drop.video, drop.row, &video_row, &audio_row)) {
    status_message_set(app, tr("The dropped files were not placed: the track is locked"));
    return;
  }
  _place(app, items, video_row, audio_row, drop.time_ns);
}

void _drop_end(App_State* app, Panel_State_Timeline* state) {
  Media_Panel_Shared* shared = &app->editor.media_panel;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  shared->drop_pending = false;
  shared->drag_active = false;
  shared->drag_over_timeline = false;
  g->drop_owner = 0;
  g->drop_snap_ready = false;
  state->media_drop_primary_lane = -1;
}

}  // namespace

uint16_t drop_item_section_mask(App_State* app, const Media_Drag_Item& item, bool video) {
  if (item.font) return video ? 1 : (uint16_t)(1u << 8);
  const Media_File* m = app->asset_registry ? asset_get_media(app->asset_registry, item.hash) : nullptr;
  if (!m) return 0;
  bool visual = false, audible = false;
  for (int32_t i = 0; i < m->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& s = m->streams[i];
    if (item.stream >= 0 && s.index != item.stream) continue;
    bool v = s.kind == Media_Stream_Kind::video || s.kind == Media_Stream_Kind::picture;
    visual |= v;
    audible |= item.stream >= 0 ? !v : s.kind == Media_Stream_Kind::audio;
  }
  bool here = video ? visual : audible, there = video ? audible : visual;
  return (uint16_t)((here ? 1u : 0u) | (there ? 1u << 8 : 0u));
}

int64_t drop_item_lanes(App_State* app, const Media_Drag_Item& item, bool video, std::vector<Media_Place_Stream>* out) {
  if (item.font) return video && _font_present(app, item) ? 1 : 0;
  const Media_File* m = _loaded_media(app, item);
  if (!m) return 0;
  int64_t lanes = 0;
  for (int32_t i = 0; i < m->stream_count && i < MEDIA_STREAMS_MAX && lanes < DROP_LANES_MAX; i++) {
    const Media_Stream& s = m->streams[i];
    Clip_Type type;
    if (item.stream >= 0 && s.index != item.stream) continue;
    if (!media_stream_clip_type(s.kind, &type) || (type != Clip_Type::audio) != video) continue;
    if (out) out->push_back({type, s.index});
    lanes++;
  }
  return lanes;
}

int64_t drop_item_duration(App_State* app, const Media_Drag_Item& item) {
  if (item.font) return DROP_STILL_NS;
  const Media_File* m = _loaded_media(app, item);
  if (!m) return 0;
  bool picture = false, sound = false;
  for (int32_t i = 0; i < m->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    picture |= m->streams[i].kind == Media_Stream_Kind::picture;
    sound |= m->streams[i].kind == Media_Stream_Kind::audio;
  }
  return picture && !sound ? DROP_STILL_NS : std::max<int64_t>(m->duration_us, 0) * 1000;
}

void timeline_drop_target(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video) {
  Media_Panel_Shared* shared = &app->editor.media_panel;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  UI_Context* ui = &app->ui;
  if (!shared->drag_active || shared->drag_items.empty() || !(state->zoom > 0)) return;
  const std::vector<Media_Drag_Item>& items = shared->drag_items;
  bool here = false, there = false;
  for (const Media_Drag_Item& item : items) {
    uint16_t mask = drop_item_section_mask(app, item, video);
    here |= (mask & 0xFF) != 0;
    there |= (mask >> 8) != 0;
  }
  bool hovered_here = ui_mouse_over(ui, timeline_section_scroll_id(panel, video));
  bool hovered_there = ui_mouse_over(ui, timeline_section_scroll_id(panel, !video));
  bool primary = hovered_here && here;
  bool secondary = !primary && hovered_there && there;
  if (!primary && !secondary) return;

  float area[2], size[2];
  ui_block_logical_rect(ui, timeline_track_area_id(panel, video), area, size);
  int64_t count = 0;
  timeline_track_list(app, video, &count);
  int64_t lane = primary ? track_row_at_y(app, state, video, ui_mouse_logical(ui, 1) - area[1], nullptr, nullptr, nullptr)
                         : std::min(state->media_drop_primary_lane, count);
  if (primary) state->media_drop_primary_lane = lane;
  int64_t lanes = _max_lanes(app, items, video);
  if (lane < 0 || _rows_locked(app, video, lane, lanes)) return;
  if (primary) {
    // the media panel hides its own ghost and leaves the drop to us
    shared->drag_over_timeline = true;
    g->drop_owner = panel;
    g->drop_primary_frame = ui->frame_index;
  }

  int64_t t = std::max<int64_t>(timeline_pointer_time(state, ui_mouse_logical(ui, 0), area[0]), 0);
  int64_t d = 0;
  for (const Media_Drag_Item& item : items) {
    if (drop_item_section_mask(app, item, video) & 0xFF) {
      d = drop_item_duration(app, item);
      break;
    }
  }
  if (primary) {
    if (!g->drop_snap_ready) {
      timeline_snap_begin(app, Snap_Drag::media_drop, 0);
      g->drop_snap_ready = true;
      g->drop_snapped_ns = t;
    } else {
      Snap_State* snap = &g->snap;
      int64_t refs[2] = {g->drop_snapped_ns, g->drop_snapped_ns + d};
      g->drop_snapped_ns = std::max<int64_t>(
          snap_sticky_apply(snap, refs, 2, t, g->drop_snapped_ns, state->zoom, app->config.snapping_threshold), 0);
    }
  }
  if (g->drop_snap_ready) t = g->drop_snapped_ns;

  if (shared->drop_pending) {
    if (!primary) return;
    int64_t video_row = -1, audio_row = -1;
    _drop_rows(app, items, video, lane, &video_row, &audio_row);
    _place(app, items, video_row, audio_row, t);
    _drop_end(app, state);
    return;
  }

  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* layer = timeline_section_rows_layer(app, panel, video, 0, DROP_LAYER);
  ui_parent_push(ui, layer);
  const Track_Handle* list = timeline_track_list(app, video, &count);
  UI_Color fill = primary ? th.palette.color_ghost : ui_color_alpha_scaled(th.palette.color_ghost, 0.5f);
  uint32_t k = 0;
  for (const Media_Drag_Item& item : items) {
    int64_t n = drop_item_lanes(app, item, video, nullptr);
    int64_t length = drop_item_duration(app, item);
    for (int64_t m = 0; m < n; m++, k++) {
      int64_t row = lane + m;
      Track_Handle track = row < count ? list[row] : 0;
      float top = track_row_top_any(app, state, row, video) + (video ? 1.0f : 0.0f);
      float h = (track ? track_height(app, state, track) : TIMELINE_TRACK_HEIGHT_DEFAULT) - 2;
      timeline_place_ghost(ui, th, timeline_part_id(panel, DROP_GHOST + (video ? 0 : 0x100u), k),
                           (float)timeline_x_of(state, (double)t), top, (float)((double)length / 1e9 * state->zoom),
                           std::max(h, 1.0f), fill);
    }
    t += length;
  }
  ui_parent_pop(ui);
}

void timeline_system_drop_request(App_State* app, uint64_t window, float x, float y,
                                  const std::vector<std::string>& paths) {
  Timeline_System_Drop& d = app->editor.timeline_gestures.system_drop;
  d = {};
  if (paths.empty()) return;
  d.paths = paths;
  d.window = window;
  d.point[0] = x;
  d.point[1] = y;
  d.frame = app->ui.frame_index;
}

void timeline_drop_finish(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Media_Panel_Shared* shared = &app->editor.media_panel;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  Timeline_System_Drop& system = g->system_drop;
  // taken in the frame after it came, or by nobody: then it was an import only
  if (!system.paths.empty() && system.panel == 0 && app->ui.frame_index - system.frame > 2) system = {};
  _system_drop_take(app, state, panel);
  _system_drop_place(app, panel);
  if (g->drop_owner == panel && g->drop_primary_frame != app->ui.frame_index) {
    g->drop_owner = 0;
    shared->drag_over_timeline = false;
  }
  // Let go where no section takes it: nothing is placed.
  if (shared->drop_pending && g->drop_owner == 0) _drop_end(app, state);
  if (!shared->drag_active || shared->drag_items.empty()) {
    if (g->drop_owner == 0) g->drop_snap_ready = false;
    state->media_drop_primary_lane = -1;
  }
}
