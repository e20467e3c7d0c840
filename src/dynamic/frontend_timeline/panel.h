#pragma once
// The timeline panel: one call per frame from the panel host builds the
// whole panel in the current parent, in a fixed order of steps. Gestures that
// ended in the previous frame are committed first, before anything is
// drawn, so the frame after a release already shows its result.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "lib/memory/arena.h"
#include "lib/ui/ui.h"
#include "lib/ui/widgets/text_field.h"
#include "src/dynamic/common.h"
#include "src/dynamic/frontend_timeline/draw_context.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

// What a timeline panel keeps beyond its plain record: allocated by the
// panel's first frame, freed with the panel or the pool.
struct Timeline_Panel_Store {
  std::unordered_map<UI_ID, UI_Text_Edit_Context> field_contexts;  // value fields of the keyframe view, by ID
  UI_Tab_Navigation_Context tab_navigation;
  std::vector<Clip_Handle> media_drop_clips;  // clips a media drop made this frame
  Timeline_Draw_Context draw;  // what the sections read, filled once a frame
  Drag_Anchor sidebar_drag;    // where the header column's divider was pressed
  float keyframe_view_value_width;  // the keyframe view's value column, easing to its width
};

// Builds the panel `panel` (its handle, which seeds every identifier of the
// panel) `width` points wide in the current parent. `alloc` holds what lives
// for the frame only.
void panel_timeline(App_State* app, Panel_State_Timeline* state, UI_ID panel, Arena* alloc, float width);
// The first steps of a frame, before anything of the panel is drawn: the
// commits of gestures that ended and the per-frame resets.
void panel_timeline_pre_frame(App_State* app, Panel_State_Timeline* state, UI_ID panel);
// Frees the panel's store; the record stays plain and may be reused.
void timeline_panel_store_free(Panel_State_Timeline* state);
