#pragma once
// The keyframe view under the tracks (the effects section): a sidebar that
// lists the selected clips, their effects and their keyed parameters with
// the Effects panel's value rows, and the dope sheet's lanes, where each
// row's keyframes stand on the timeline's time axis. Keys are selected,
// moved, duplicated, added and deleted here; each finished gesture is one
// undo step. In the curve-editor modes the curve editor takes the lanes'
// place (curve_editor.h).

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/timeline/document.h"

struct App_State;

// Keys that lie less than this many points apart are drawn as one bar.
constexpr float DOPE_RUN_GAP = 7;
constexpr float DOPE_TOP_PAD = 8;
constexpr float DOPE_CLIP_GAP = 7;  // a 6-point gap and a 1-point divider between clip bands

// Whether the channel has a row: keyed, and either a component of its own
// or the first component of a coupled or colour field.
bool dope_channel_shown(const Keyframe_Channel& channel);
// Shown rows of an effect; none for a kind outside 1..27.
int64_t dope_effect_row_count(const Effect* effect);
// The height of a clip's effect blocks: row_height x (rows + 1) + 11 per
// effect with rows; 0 without rows.
float effects_clip_rows_height(const Timeline_Document* doc, const Clip* clip, float row_height);

// The shown row of the clip whose span [top, top + row_height) holds y,
// walking the effect blocks from `first_effect_y`; channel -1 when none.
struct Dope_Row_Hit {
  Effect_Handle effect;
  int64_t effect_position;
  int64_t channel;
  float top;
};
Dope_Row_Hit effects_row_at(const Timeline_Document* doc, const Clip* clip, float y, float row_height,
                            float first_effect_y);

// A key's timeline time from its source time, and back (mirrored for a
// reversed clip; a speed of 0 or less counts as 1).
int64_t dope_key_timeline_ns(const Clip* clip, int64_t key_ns);
int64_t dope_key_source_ns(const Clip* clip, int64_t timeline_ns);
// The start of the frame nearest to t; t itself below 1 fps.
int64_t dope_frame_grid(int64_t t, int64_t fps);

// Selects keys first..last of the channel and, at the same times, those of
// its sibling channels (every component of a coupled or colour field); all
// other keys are deselected first; key `first` becomes the focus.
void keyframe_run_select(Timeline_Document* doc, Clip_Handle clip, Effect_Handle effect, int64_t channel,
                         int64_t first, int64_t last);
// A double-click on a key: its preset becomes custom, and a zero handle
// gets 0.6 of the gap to its neighbour on that side (the other side's gap,
// or 1 second, when there is none). Non-zero handles stay.
void keyframe_handles_from_double_click(Keyframe_Channel* channel, int64_t index);

// Identities of the section's blocks, for the panel and its tests.
UI_ID dope_sidebar_id(UI_ID panel);
UI_ID dope_lanes_id(UI_ID panel);
UI_ID dope_glyph_id(UI_ID panel, Clip_Handle clip, int64_t effect_position, int64_t channel, int64_t key);
UI_ID dope_bar_id(UI_ID panel, Clip_Handle clip, int64_t effect_position, int64_t channel, int64_t first_key);
UI_ID dope_row_id(UI_ID panel, Clip_Handle clip, int64_t effect_position, int64_t channel);

// The section for one frame, in the current parent (the section's block).
// `sidebar` is the width of the track-header column, which the lanes start
// after, so keys line up with the clips above; `height` the section's
// viewport height.
void timeline_draw_effects_section(App_State* app, Panel_State_Timeline* state, UI_ID panel, float sidebar,
                                   float height);
