/*
 * Turns the knife, text and colour holds into drawing and edits while the pointer is over one
 * section's track area. The entry point at the end picks one tool per frame. It first resolves the
 * pointer into a row, a track and a time, and the chosen tool draws its preview from that. On a
 * left press the knife pushes a split action, while the text and colour tools create the clip
 * directly in the document. With none of these holds down, control passes to the range cursor tool
 * unless slip is held.
 */
#include "src/dynamic/frontend_timeline/tools.h"

#include <algorithm>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/pre_frame.h"
#include "src/dynamic/frontend_timeline/ranges.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/translate.h"

namespace {

constexpr uint32_t TOOLS_LAYER = 0x544f0001u;
constexpr uint32_t TOOLS_GHOST = 0x544f0002u;
constexpr uint32_t TOOLS_KNIFE = 0x544f0003u;
// Length of the preview only; its width follows the zoom, so at 20 pixels per second the ghost is
// 100 pixels wide.
constexpr double TOOLS_GHOST_SECONDS = 5;

// Where the pointer is in a section: its row (with the track, none in the
// new-track area), the row's top and height, and the time under it.
struct Tools_Pointer {
  int64_t row;
  // Zero when no track lies under the pointer, which includes the new-track area.
  Track_Handle track;
  bool new_area;
  // Measured in the section's rows, like the y that the knife line and the ghost are placed at.
  float row_top, row_height;
  int64_t t;
};

Tools_Pointer _tools_pointer(App_State* app, const Panel_State_Timeline* state, UI_ID panel, bool video) {
  UI_Context* ui = &app->ui;
  float area[2], size[2];
  ui_block_logical_rect(ui, timeline_track_area_id(panel, video), area, size);
  Tools_Pointer p = {};
  // The pointer's y is made relative to the track area before the row lookup, which also fills in
  // the track, the new-area flag and the row's top.
  p.row = track_row_at_y(app, state, video, ui_mouse_logical(ui, 1) - area[1], &p.track, &p.new_area, &p.row_top);
  // Without a track there is no stored height to ask for, so the ghost of a new row uses the
  // default height.
  p.row_height = p.track ? track_height(app, state, p.track) : TIMELINE_TRACK_HEIGHT_DEFAULT;
  if (p.new_area) p.row_top = track_row_top_any(app, state, p.row, video);
  p.t = timeline_pointer_time(state, ui_mouse_logical(ui, 0), area[0]);
  return p;
}

// Draws the cut line and sends the split. The clip lookup uses the time under the pointer, but the
// line and the split both use knife_ns, which is only read here, so what is drawn is where the cut
// is requested.
void _tools_knife(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video, const Tools_Pointer& p) {
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  bool shift = app->widgets.input.shift;
  bool on_row = p.row >= 0 && !p.new_area && p.track;
  bool unlocked = on_row && !timeline_track_locked(app, p.track);
  Clip_Handle under = 0;
  // On a locked track the lookup is skipped and `under` stays 0, so the line is drawn faint and no
  // clip is marked hovered.
  if (unlocked) {
    // The index must be brought up to date before the lookup, or clips edited since the last sync
    // could be missed.
    clip_time_index_sync(doc);
    under = clip_time_index_lookup(doc, handle_index(p.track), p.t);
  }
  if (!shift && under) state->hover_clip = under;
  if (!shift && on_row) {
    UI_Color c = app->ui_style->palette.color_accent;
    // A faint line shows that no clip that can be cut is under the pointer.
    if (!under) c = ui_color_alpha_scaled(c, 0.35f);
    UI_Block* layer = timeline_section_rows_layer(app, panel, video, 0, TOOLS_LAYER);
    ui_parent_push(ui, layer);
    timeline_place(ui, timeline_part_id(panel, TOOLS_KNIFE, video), (float)timeline_x_of(state, (double)state->knife_ns),
                   p.row_top, 1, p.row_height, c);
    ui_parent_pop(ui);
  }
  // With shift the press counts anywhere in the track area, because the split is not tied to a
  // row; without it a real track row is needed.
  if (!ui->mouse_buttons.left_pressed || (!shift && !on_row)) return;
  Action_Params params = {};
  params.tag = Action_Params_Tag::split;
  params.split.ns = state->knife_ns;
  params.split.all = shift;
  // Track 0 goes with `all`: a shift split names no single track, and the ignore-links hold is
  // then not consulted either.
  params.split.track = shift ? 0 : p.track;
  params.split.ignore_links = !shift && action_hold_is_down(app, Action_Type::timeline_ignore_links_hold);
  push_action(app, Action_Type::split_at_ns, params);
}

// A text or colour clip at `t` on the pointer's row, or on a new top video
// row from the new-track area.
void _tools_make_clip(App_State* app, const Tools_Pointer& p, int64_t t, bool text) {
  Timeline_Document* doc = app->project.timeline;
  Track_Handle track = p.new_area ? track_create(doc, true) : p.track;
  if (!track) {
    status_message_set(app, tr_format("Track limit reached (%v total)", TRACK_POOL_SIZE).c_str());
    return;
  }
  // A text clip starts at the centre of the master picture: for 1920 by 1080 that is 960, 540. A
  // colour clip takes no position.
  Clip* clip = text ? media_init_text_clip(doc, track, t, (float)doc->master_video_size_x * 0.5f,
                                           (float)doc->master_video_size_y * 0.5f)
                    : media_init_color_clip(doc, track, t);
  if (!clip) {
    status_message_set(app, tr_format("Clip limit reached (%v total)", CLIP_POOL_SIZE).c_str());
    return;
  }
  Clip_Handle h = clip->handle;
  // Runs before the selection changes and covers the new clip's whole span, with its handle passed
  // so the call can tell it from the clips it overlaps.
  clip_resolve_overlaps(doc, track, clip->timeline_start, clip_end(clip), h);
  selection_clear(app);
  selection_add_clip(app, h, true);
  keyframes_deselect_all(doc);
  // Focus is set after selection_clear, which drops a clip or keyframe focus and would otherwise
  // undo this.
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = h;
  // The checkpoint comes last, so the new track, the overlap changes and the selection all belong
  // to one undo step.
  action_checkpoint(app, true, text ? "Add text clip" : TR_NOOP("Add color clip"));
}

void _tools_place(App_State* app, Panel_State_Timeline* state, UI_ID panel, const Tools_Pointer& p, bool text) {
  UI_Context* ui = &app->ui;
  // Only an unlocked track or the new-track area is accepted; elsewhere there is neither a ghost
  // nor a press.
  if (p.row < 0 || (!p.track && !p.new_area) || (p.track && timeline_track_locked(app, p.track))) return;
  int64_t fps = app->project.timeline->sequence_timebase;
  // Going to a frame number and back puts the time on the frame grid. A timebase below 1 cannot
  // define a grid, so the raw pointer time is kept.
  int64_t t = fps < 1 ? p.t : frame_to_time(time_to_frame(p.t, fps), fps);
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* layer = timeline_section_rows_layer(app, panel, true, 0, TOOLS_LAYER);
  ui_parent_push(ui, layer);
  // The ghost is inset by one at the top and bottom: a row 60 high gives a ghost 58 high. The
  // minimum of 1 keeps it from vanishing in very low rows.
  timeline_place_ghost(ui, th, timeline_part_id(panel, TOOLS_GHOST), (float)timeline_x_of(state, (double)t),
                       p.row_top + 1, (float)(TOOLS_GHOST_SECONDS * state->zoom), std::max(p.row_height - 2, 1.0f),
                       th.palette.color_ghost);
  ui_parent_pop(ui);
  // Uses the same snapped time as the ghost, so the clip starts where the preview showed it.
  if (ui->mouse_buttons.left_pressed) _tools_make_clip(app, p, t, text);
}

}  // namespace

void timeline_pointer_tools(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video) {
  // Zero zoom is a panel whose first frame has not set its defaults yet; pointer x cannot be
  // turned into a time without a positive zoom.
  if (!ui_mouse_over(&app->ui, timeline_track_area_id(panel, video)) || !(state->zoom > 0)) return;
  const Timeline_Hold_Modes& holds = app->editor.hold_modes;
  if (!holds.knife && !holds.text && !holds.color) {
    // the slip start belongs to the trim handles' code
    if (!holds.slip) timeline_range_cursor_tool(app, state, panel, video);
    return;
  }
  Tools_Pointer p = _tools_pointer(app, state, panel, video);
  // The knife wins when several holds are down. Next comes text before colour, since only the text
  // flag is passed on. Both make video clips, so over the audio section they do nothing.
  if (holds.knife) {
    _tools_knife(app, state, panel, video, p);
  } else if (video) {
    // the slip start belongs to the trim handles' code
    _tools_place(app, state, panel, p, holds.text);
  }
}
