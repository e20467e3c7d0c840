#pragma once
// What the track sections and the clips read while they draw, gathered once
// per frame. The editor fills it from its state (`timeline_draw_context_from_app`
// in section.h); tests and benchmarks fill it by hand, so drawing needs no
// whole application.
//
// Who owns what: everything pointed at is borrowed for the frame; the rows,
// the export copy and the sync cache are the context's, kept between frames
// so that their storage is reused.

#include <cstdint>
#include <vector>

#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/timeline/group_move.h"

struct Media_File;
struct Snap_State;
struct Timeline_Clip_Row;
struct Timeline_Trim_State;

// Per-clip display bits the panel sets during the frame, by clip slot.
enum Clip_Frame_Flag : uint8_t {
  clip_frame_trim_highlight = 1u << 2,
  clip_frame_link_highlight = 1u << 3,
  clip_frame_participant_highlight = 1u << 4,
  clip_frame_knife_target = 1u << 5,
  clip_frame_range_cursor_target = 1u << 6,
};

// The export as the sections draw it; `stage` 0 when none runs, 4 the audio
// pass, 5 the mux, anything else a video stage.
struct Timeline_Export_Progress {
  int32_t stage;
  uint32_t begin_frame, end_frame, current_frame;
  std::vector<uint32_t> chunk_starts;  // copied under the export's lock
  int64_t samples_done, samples_total;
  int64_t mux_done, mux_total;
  double seconds_since_start;  // monotonic
};

// One section's rows in list order: row i's top inside the section's content
// and its height, as the vertical layout gives them this frame.
struct Timeline_Section_Rows {
  std::vector<float> top;
  std::vector<float> height;  // as long as the kind list
  float content_height;       // rows, pads and phantom rows, before the viewport minimum
};

// A drag that moves the selected clips (a clip drag, or a range move once its
// ranges became clips): they are drawn on the rows its commit gives them.
struct Timeline_Drag_Rows {
  bool moving;
  Selection_Row_Shift shift;  // as the commit limits it: video rows -video, audio rows +audio
};

// What a running ripple trim shows before its release: the clips at or after
// `time_ns` that are no participants and lie on unlocked tracks, `delta_ns`
// later.
struct Timeline_Ripple_Preview {
  bool active;
  int64_t time_ns, delta_ns;
  std::vector<Clip_Handle> participants;  // sorted
};

struct Timeline_Draw_Context {
  UI_Widgets* widgets;  // its `ui` and `theme` are the toolkit and style drawn with
  Timeline_Document* doc;
  // The media record of a hash; null for unknown hashes, fonts and 0.
  Media_File* (*media_get)(void* user, Asset_Hash hash);
  void* media_user;
  // Builds a section's header column (the interactive pass) or its row
  // dividers (the second pass); may be null.
  void (*draw_sidebar)(void* user, Panel_State_Timeline* panel, Timeline_Section_Type section, UI_Color fill,
                       UI_ID seed, bool interactive);
  void* sidebar_user;
  Timeline_Section_Rows rows[2];  // video, audio
  const uint8_t* clip_frame_flags;  // Clip_Frame_Flag by clip slot; may be null
  Timeline_Hold_Modes holds;
  // The range-select hold is down or a selected range is under the pointer:
  // presses there belong to the ranges, not to the clips.
  bool ranges_take_presses;
  Track_Cursor track_cursor;
  bool playing;
  int64_t playhead_ns;
  int64_t sequence_fps;     // below 1: no frame grid
  double time_seconds;      // the application's clock, for pulses
  float window_width;       // W: the panel window's width in points
  float dpi;                // the window's scale
  Timeline_Export_Progress export_progress;
  // Per frame, the sections' own: each sync group's consensus, looked up
  // once per group. Cleared by `timeline_draw_context_begin_frame`.
  struct Sync_Entry {
    int32_t group;
    bool ok;
    int64_t anchor;
    double speed;
  };
  std::vector<Sync_Entry> sync_cache;
  // The clip's gestures, run on the block it was just drawn as; may be null
  // (drawing alone).
  void (*clip_gestures)(void* user, Panel_State_Timeline* panel, const Clip* clip, UI_Block* block,
                        const Timeline_Clip_Row& row, bool video, UI_ID panel_id);
  void* clip_gestures_user;
  // An audio clip's volume band, drawn and edited in the clip's block
  // (`clip_x` where the clip starts in it, `visible` its width); may be null.
  void (*volume_band)(void* user, Panel_State_Timeline* panel, Clip_Handle clip, const Timeline_Clip_Row& row,
                      double clip_x, float visible, UI_ID panel_id);
  void* volume_band_user;
  // The edge gesture the trim handles show; null: no handles.
  const Timeline_Trim_State* trim;
  // The trim handle pressed this frame (the panel starts the gesture);
  // cleared by `timeline_draw_context_begin_frame`.
  Clip_Handle trim_pressed_clip;
  Frontend_Handle_State trim_pressed_edge;
  Timeline_Drag_Rows drag;
  Timeline_Ripple_Preview ripple;
  // The snapping of the running drag, for the mark at a caught clip edge;
  // null: no marks.
  const Snap_State* snap;
};

// How far the ripple preview moves a clip starting at `start` (0 for most).
int64_t timeline_ripple_preview_shift(const Timeline_Draw_Context* ctx, Clip_Handle clip, int64_t start,
                                      bool track_locked);

// Forgets what the last frame looked up.
inline void timeline_draw_context_begin_frame(Timeline_Draw_Context* ctx) {
  ctx->sync_cache.clear();
  ctx->trim_pressed_clip = 0;
  ctx->trim_pressed_edge = Frontend_Handle_State::none;
}

// Layout and colour shorthands of the timeline's drawing.
inline UI_Size tl_px(float v) { return {UI_Size_Type::pixels, v, 0, 0, false}; }
inline UI_Size tl_fill() { return {UI_Size_Type::fill, 1, 0, 0, false}; }
inline UI_Size tl_fraction(float v) { return {UI_Size_Type::fraction_of_parent, v, 0, 0, false}; }
inline UI_Size tl_children() { return {UI_Size_Type::children, 1, 0, 0, false}; }
inline UI_Position tl_at(float v) { return {UI_Position_Type::pixel_offset, v, false}; }
// The colour with its alpha multiplied by k (clamped to 0..1).
inline UI_Color tl_alpha(UI_Color c, float k) {
  float a = (float)(c & 0xFFu) * (k < 0 ? 0 : (k > 1 ? 1 : k));
  return (c & 0xFFFFFF00u) | (uint32_t)(a + 0.5f);
}
// A block at (x, y) of its parent's content, w x h points, with an ID and a fill.
UI_Block* tl_rect(UI_Context* ui, UI_ID id, float x, float y, float w, float h, UI_Color fill, uint32_t flags = 0);
