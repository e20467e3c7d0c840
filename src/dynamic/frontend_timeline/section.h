#pragma once
// The video and audio sections of a timeline panel: one scroll view of the
// rows of one kind, with the header column, the clips (narrow ones merged
// into bands), the overlays of locked, muted and non-solo tracks, the frames
// the tracks show, the track cursor's marks and the export's progress.

#include <cstdint>

#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/frontend_timeline/draw_context.h"

struct App_State;

// Clips narrower than this are drawn as bands, never as clip blocks.
constexpr float TIMELINE_BAND_WIDTH = 3;
// Dims the rows of muted tracks, and of tracks left out of a solo.
constexpr UI_Color TIMELINE_TRACK_DIM = 0x0F0F0FCC;
constexpr UI_Color TIMELINE_SHOWN_FRAME = 0xFFCC9919;
constexpr UI_Color TIMELINE_EXPORT_BAND = 0xA040A005;

// Identities of a section's blocks (see timeline_item_id).
UI_ID timeline_section_overlay_id(UI_ID panel_id, bool is_video);
UI_ID timeline_section_scroll_id(UI_ID panel_id, bool is_video);
// The k-th band (in row order from the left) of the track's row.
UI_ID timeline_band_id(UI_ID panel_id, Track_Handle track, int64_t k);
// Per-track overlays: the lock hatch, the dim of a muted or non-solo track
// and the shown-frame line.
UI_ID timeline_track_lock_id(UI_ID panel_id, Track_Handle track);
UI_ID timeline_track_dim_id(UI_ID panel_id, Track_Handle track);
UI_ID timeline_shown_frame_id(UI_ID panel_id, Track_Handle track);
UI_ID timeline_export_band_id(UI_ID panel_id, bool is_video);

// The vertical scroll view of a section's rows: filling its parent, the bar
// over the rows, the wheel left to the panel while Shift or Alt is held.
UI_Scroll_View_Args timeline_rows_scroll_args(const UI_Widgets* w);

// One section per frame, into the current parent (the section's block);
// `kind` is video or audio. `playhead_x` is the playhead's x in the track
// area (seconds x zoom - scroll). Returns the clip overlay block, which
// clips its children to the track area, for clips dragged over the section.
UI_Block* timeline_draw_section(Timeline_Draw_Context* ctx, Panel_State_Timeline* panel, Timeline_Section_Type kind,
                                bool any_solo, bool was_group_dragging, UI_ID panel_id, float playhead_x);

// One band standing for a run of narrow clips, in the current parent (the
// track area): the clip colour of the section, framed when some clip of the
// run is selected, hatched when not all of them are.
UI_Block* emit_band(Timeline_Draw_Context* ctx, UI_ID id, UI_Color fill, bool any_selected, bool all_selected,
                    float x0, float x1, float y, float height);

// Whether some track of the list has `solo`.
bool timeline_any_solo(const Timeline_Document* doc, bool is_video);

// The editor's side (section_app.cpp): the context filled from the
// application for the panel's window, and the section drawn with it.
void timeline_draw_context_fill(App_State* app, Panel_State_Timeline* panel, Timeline_Draw_Context* ctx);
UI_Block* timeline_draw_section_app(App_State* app, Panel_State_Timeline* panel, Timeline_Draw_Context* ctx,
                                    Timeline_Section_Type kind, UI_ID panel_id, float playhead_x);
