#pragma once
// The Effects panel: the effect stack of one clip (the pinned clip, or the
// selected one) as one framed block per effect, with its choice rows and one
// row per animatable field, drag-to-reorder of the freely ordered effects,
// deletion, paste buttons, the text clip's own settings, and "Add effect".
// Every edit goes through the effect edits of effects/ with one undo step.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_panels/effect_rows.h"
#include "src/dynamic/frontend_panels/panels.h"

struct App_State;

struct Effects_Panel_Store {
  Effect_Field_Contexts field_contexts;  // value boxes, by widget ID
  UI_Text_Edit_Context txt_text_ctx;      // a text clip's text
  UI_Text_Edit_Context txt_timer_ctx[4];  // a timer's start: hours, minutes, seconds, milliseconds
};

// The panel body, `width` points wide, in the current parent.
void panel_effects(App_State* app, UI_ID panel, Panel_State_Effects* state, float width);
// The body for one live clip.
void clip_effects_ui(App_State* app, Panel_State_Effects* state, UI_ID panel, Clip* clip, int64_t selected_count,
                     bool copy, bool paste, bool del, float width);

// Identities of the panel's parts, for tests and scripts.
UI_ID effects_block_id(UI_ID panel, Effect_Handle effect);
UI_ID effects_delete_button_id(UI_ID panel, Effect_Handle effect);
UI_ID effects_drag_handle_id(UI_ID panel, Effect_Handle effect);
UI_ID effects_add_combo_id(UI_ID panel);

// The drop slot of a reorder drag: how many of the other blocks of the range
// (their last-frame vertical midpoints, in display order) lie above `y`.
int64_t effects_drop_slot(const float* midpoints, int64_t count, float y);

// The rows of one field in the Effects panel layout: one row for a colour,
// coupled or single-component field, else one per component;
// `component_limit` 1 shows only the first component.
void effects_field_rows(App_State* app, Panel_State_Effects* state, UI_ID panel, Clip* clip, Effect* effect,
                        int64_t effect_position, const Effect_Row_Layout& layout, int64_t field_index,
                        int64_t component_limit);

// Drawn by clip_effects_ui first for a text clip: its text, timer, layout and
// font settings and its Text Intrinsics fields.
void text_clip_settings_ui(App_State* app, Panel_State_Effects* state, UI_ID panel, Clip* clip, Effect* effect,
                           int64_t effect_position, const Effect_Row_Layout& layout);
