/*
 * Runs an edge or slip gesture on a single Timeline_Trim_State, whose `state` says whether one is
 * in progress. A handle reports a press, start takes the snapshot and sets `state`, drag reapplies
 * the pointer's total offset each frame, and finish commits and returns to idle. The highlight
 * pass sets flags per clip slot, and the handle builder reads them together with `edge` to light
 * matching handles on other clips. The time arithmetic is left to the trim_edit calls.
 */
#include "src/dynamic/frontend_timeline/trim.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "src/dynamic/common.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"

namespace {

// Separate kinds keep the two handles of one clip from sharing an ID.
constexpr uint32_t TRIM_HANDLE_BEGIN = 0x7a1d0001u;
constexpr uint32_t TRIM_HANDLE_END = 0x7a1d0002u;

bool _trim_resize_cursor(UI_Cursor c) {
  return c == UI_Cursor::size_we || c == UI_Cursor::size_ns || c == UI_Cursor::size_nwse || c == UI_Cursor::size_nesw;
}

}  // namespace

// Built from the clip's slot, so the hover pass can work out the same ID without having the block.
// Anything but `end` counts as the begin edge.
UI_ID timeline_trim_handle_id(UI_ID panel_id, Clip_Handle clip, Frontend_Handle_State edge) {
  uint32_t kind = edge == Frontend_Handle_State::end ? TRIM_HANDLE_END : TRIM_HANDLE_BEGIN;
  return timeline_item_id(panel_id, kind, handle_index(clip));
}

// A clip 100 wide has its end handle at 94, so the handle's right side meets the clip's.
float timeline_trim_handle_x(Frontend_Handle_State edge, float clip_width_px) {
  return edge == Frontend_Handle_State::end ? clip_width_px - TIMELINE_TRIM_HANDLE_WIDTH : 0;
}

float timeline_trim_handle_alpha(bool held, bool hovered_idle, bool highlighted) {
  if (held || hovered_idle) return 0.67f;
  return highlighted ? 0.4f : 0.0f;
}

bool timeline_clip_trim_handle(Timeline_Draw_Context* ctx, const Timeline_Trim_State* trim, const Clip* clip,
                               UI_ID clip_block_id, Frontend_Handle_State edge, UI_ID panel_id, float clip_width_px,
                               float clip_height_px, bool track_locked, uint8_t frame_flags,
                               bool pointer_in_panel_window) {
  UI_Context* ui = ctx->widgets->ui;
  const UI_Widget_Theme& t = ctx->widgets->theme;
  // The flag alone is not enough: it marks the clip, while the shared `edge` says which of its two
  // handles lights up.
  bool highlighted = (frame_flags & clip_frame_trim_highlight) && trim->edge == edge;
  // A highlighted handle is built even away from the pointer, so linked clips show which of their
  // edges will move too.
  if (!ui_mouse_over(ui, clip_block_id) && !highlighted) return false;
  UI_ID id = timeline_trim_handle_id(panel_id, clip->handle, edge);
  bool held = ui_held(ui, id);
  // With another widget active the handle does not count as hovered, so dragging something across
  // it does not light it.
  bool hovered_idle = ui->hot_id == id && ui->active_id == 0;
  float alpha = timeline_trim_handle_alpha(held, hovered_idle, highlighted);
  // Children of the clip block sit one point up and left (its margin).
  UI_Block* b = tl_rect(ui, id, timeline_trim_handle_x(edge, clip_width_px) - 1, -1, TIMELINE_TRIM_HANDLE_WIDTH,
                        clip_height_px, tl_alpha(t.palette.color_accent, alpha),
                        track_locked ? 0u : (uint32_t)ui_block_hittest);
  for (UI_Half& k : b->style.corner_roundness) k = t.corner_roundness_default / 2;
  b->style.animation_flags = ui_animate_color;
  b->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[1];
  // While the button is down, a resize cursor that was already requested is kept, for instance the
  // vertical one of a divider being dragged across this handle.
  if ((held || hovered_idle) && pointer_in_panel_window &&
      !(ui->mouse_buttons.left_down && _trim_resize_cursor(ui->cursor_requested))) {
    ui_request_cursor(ui, UI_Cursor::size_we);
  }
  return !track_locked && ui_pressed(ui, id);
}

// `edge`, `state` and `start_mouse_x` are written only after trim_edit_begin succeeds, so a
// refused press leaves the record idle.
bool timeline_trim_start(Timeline_Document* doc, Timeline_Trim_State* trim, const Timeline_Trim_Press& press) {
  const Clip* clip = clip_get(doc, press.clip);
  if (!clip) return false;
  bool end_edge = !press.slip && press.edge == Frontend_Handle_State::end;
  // Slip takes precedence over the stretch hold.
  Trim_Mode mode = press.slip ? Trim_Mode::slip : press.stretch_held ? Trim_Mode::stretch : Trim_Mode::trim;
  // An edge moves one clip per track; a slip moves every participant.
  std::vector<Clip_Handle> lanes;
  const Clip_Handle* list = press.edit_participants;
  int64_t count = press.edit_participant_count;
  if (!press.slip) {
    lanes = trim_participants_one_per_lane(doc, clip, end_edge, list, count);
    list = lanes.data();
    count = (int64_t)lanes.size();
  }
  if (!trim_edit_begin(doc, &trim->edit, press.clip, mode, end_edge, list, count)) return false;
  trim_edit_set_ripple(doc, &trim->edit, press.ripple_held);
  Frontend_Handle_State edge = end_edge ? Frontend_Handle_State::end : Frontend_Handle_State::begin;
  // A slip has no edge of its own, so the previous value stays.
  trim->edge = press.slip ? trim->edge : edge;
  // A plain trim stores the edge itself as its state; slip and stretch have their own values. All
  // of them differ from none, which is the test for a running gesture.
  trim->state = press.slip                                 ? Frontend_Handle_State::slip
                : mode == Trim_Mode::stretch                ? Frontend_Handle_State::stretch
                                                            : edge;
  trim->start_mouse_x = press.mouse_x;
  return true;
}

bool timeline_handle_trim_drag(Timeline_Document* doc, Timeline_Trim_State* trim, const Timeline_Trim_Drag_Input& in) {
  if (trim->state == Frontend_Handle_State::none || !in.left_down) return false;
  const Clip* clip = clip_get(doc, trim->edit.clip);
  // If the clip disappears or its track is locked during the drag, the edit stops following the
  // pointer, but the gesture stays open until timeline_trim_finish.
  if (!clip || clip_on_locked_track(doc, clip)) return false;
  // Set before the offset is applied, so this frame's edit already follows the new ripple choice.
  bool changed = trim_edit_set_ripple(doc, &trim->edit, in.ripple_held);
  // The offset is measured from the press, not from the last frame, so rounding does not add up.
  // At 50 pixels per second, a move of 25 gives 0.5 seconds, or 500000000 ns. A zoom that is not
  // positive is replaced by 1 to avoid dividing by zero.
  double seconds = (double)(in.mouse_x - trim->start_mouse_x) / (in.zoom > 0 ? in.zoom : 1.0);
  trim_edit_apply(doc, &trim->edit, i64_from_double(seconds * 1e9), in.snap);
  return changed;
}

void timeline_trim_highlight(const Timeline_Document* doc, Timeline_Trim_State* trim, Clip_Handle hovered_clip,
                             Frontend_Handle_State hovered_edge, const Clip_Handle* edit_participants,
                             int64_t edit_participant_count, uint8_t* frame_flags) {
  auto mark = [&](Clip_Handle h) {
    const Clip* c = clip_get(doc, h);
    // The bit is added with OR and never removed here, so the flags must be cleared before each
    // hover pass.
    if (c && !clip_on_locked_track(doc, c)) frame_flags[handle_index(h)] |= clip_frame_trim_highlight;
  };
  if (trim->state != Frontend_Handle_State::none) {
    for (const Trim_Participant& p : trim->edit.participants) mark(p.clip);
    return;
  }
  const Clip* clip = clip_get(doc, hovered_clip);
  if (!clip || (hovered_edge != Frontend_Handle_State::begin && hovered_edge != Frontend_Handle_State::end)) return;
  // Written only while idle; during a gesture the edge chosen at the press keeps deciding which
  // handles light.
  trim->edge = hovered_edge;
  bool end_edge = hovered_edge == Frontend_Handle_State::end;
  // Reduces the participants by the same rule as timeline_trim_start, so the clips lit on hover
  // are the ones a press would take.
  for (Clip_Handle h : trim_participants_one_per_lane(doc, clip, end_edge, edit_participants, edit_participant_count)) {
    mark(h);
  }
}

bool timeline_trim_finish(Timeline_Document* doc, Timeline_Trim_State* trim, bool left_down) {
  if (trim->state == Frontend_Handle_State::none || left_down) return false;
  // Commits before the state is cleared. Once it is none, later calls return false, so a gesture
  // is committed once even if this runs several times in a frame.
  trim_edit_finish(doc, &trim->edit);
  trim->state = Frontend_Handle_State::none;
  trim->edge = Frontend_Handle_State::none;
  return true;
}
