#pragma once
// One row of an effect's animatable field: the keyframe column (enable box,
// previous and next keyframe buttons, the keyframe toggle at the playhead),
// the label with its link toggle and the value editors. The Effects panel
// lays it out with the keyframe column on the left (layout 0); the
// timeline's keyframe view will use the same row with it on the right
// (layout 1). Also the row geometry, the plain and the choice rows of the
// Effects panel, and the overlay blend of packed colours.
//
// Values are read at and written to the clip-local (source) time of the
// playhead, only through the effect edits of effects/effect_edit.h.

#include <cstdint>
#include <unordered_map>

#include "lib/ui/ui.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/effects/effect.h"

struct App_State;

using Effect_Field_Contexts = std::unordered_map<UI_ID, UI_Text_Edit_Context>;

// Block sizes of the effect rows and panel.
inline UI_Size effects_px(float v) { return ui_size(UI_Size_Type::pixels, v); }

// Metrics of the effect rows.
constexpr float EFFECT_ROW_HEIGHT = 20;
constexpr float EFFECT_TEXT_SMALL = 14;
constexpr float EFFECT_TEXT_NORMAL = 16;
constexpr float EFFECT_SPACING = 1;
constexpr float EFFECT_MARGIN = 8;
constexpr float EFFECT_LINK_ALLOWANCE = 16;  // a 4 px gap and the 12 px link toggle
constexpr float EFFECT_KEYFRAME_COLUMN_SPEED = 400;  // px per second

struct Effect_Row_Layout {
  float value_width;
  float label_width;
  float row_width;
  float keyframe_width;  // with the 5 px gap of the Effects panel layout
  float nav_width;       // each side
  float smoothing_width;
  bool narrow;           // the value column is below its preferred width
};

// The row geometry for `available` width; `animated` is the persistent
// keyframe-column width (0 on first use), moved toward its target by 400 px
// per second of `dt`. `row_height` is the interface's row height.
Effect_Row_Layout effect_row_layout(bool two_boxes, float* animated, float available, float widest_label,
                                    float max_value, float min_value, float preferred_value, float row_height,
                                    float dt);

// Whether the field shows as one row for all its components (a colour, a
// coupled or a single-component field).
bool effect_field_one_row(const Effect* effect, int64_t field_index);
// The translated label's width; `with_link` also gets the link allowance of
// the Transform fields that have one when shown as one row.
float effect_field_label_width(App_State* app, const Effect* effect, int64_t field_index, bool single_row,
                               float* with_link);

// printf format of a field's boxes by its decimals (0 automatic: 2 for one
// component, 0 for more); drag step (0 automatic: 0.1 within a range of 2,
// else 1).
const char* effect_field_format(const Effect_Field* field);
double effect_field_drag_step(const Effect_Field* field);

// Identities of a field row and its parts, for the panel and its tests.
UI_ID effect_field_row_id(UI_ID panel, int64_t effect_position, int64_t field_index, int64_t component);
enum class Effect_Row_Part : uint32_t { keyframe_toggle = 1, enable_box, previous, next, link, knob, value = 16 };
// `box` counts the value boxes of the row from 0 (value parts only).
UI_ID effect_row_part_id(UI_ID row, Effect_Row_Part part, int64_t box = 0);

// Begins a plain value row (label may be empty) and returns its value block,
// which is the current parent; effects_value_row_close closes the row.
UI_Block* effects_value_row(App_State* app, const char* label, const Effect_Row_Layout& layout,
                            float min_value_width);
void effects_value_row_close(App_State* app);

struct Effects_Choice_Result {
  int64_t index;    // the value to store
  bool store;       // a commit or a preview to apply now
  bool committed;   // the list was clicked: store the undo step
  bool closed;      // the list closed this frame without a choice: restore the value it opened with
};
// A labelled choice row. While the list is open the hovered item is given
// as a preview; the caller remembers the value the list opened with and
// puts it back when the list closes without a choice.
Effects_Choice_Result effects_value_row_end(App_State* app, UI_Tab_Navigation_Context* tab, UI_ID seed,
                                            const Effect_Row_Layout& layout, const char* label, const char* combo_id,
                                            const char* const* items, int64_t item_count, int64_t current);
UI_ID effects_choice_id(UI_ID seed, const char* combo_id);

struct Effect_Channel_Args {
  UI_ID panel;
  Clip* clip;
  Effect* effect;
  int64_t effect_position;  // in the clip's list
  int64_t field_index;
  Effect_Field_Contexts* contexts;
  UI_Tab_Navigation_Context* tab;
  int layout;         // 0 Effects panel, 1 keyframe view
  int64_t component;  // -1 the whole field
  const Effect_Row_Layout* row;
  int64_t component_limit;  // 0: the field's count
};
// One field row (or one component row) with its keyframe column, label and
// value boxes.
void effect_channel_controls(App_State* app, const Effect_Channel_Args& args);

// The text-edit state of box `id`, made empty when missing.
UI_Text_Edit_Context* effect_field_context_get(Effect_Field_Contexts* contexts, UI_ID id);
// Destroys and removes every entry (after a paste, delete or reorder).
void effect_field_contexts_clear(Effect_Field_Contexts* contexts);

// True when last frame's block `id` covers x and its vertical span overlaps
// the one between y and the pointer's y now.
bool effect_box_hit_test(App_State* app, UI_ID id, float x, float y);

// A keyframe or enable stroke: one press, dragged over rows, one undo step.
// Ends the stroke when the left button is up, storing its step; the panel
// calls it once per frame after its rows.
void effect_keyframe_stroke_update(App_State* app);
bool effect_keyframe_stroke_active();

// Overlay blend of packed RGBA8 colours (base a, top b).
uint32_t color_mul_rgba8(uint32_t a, uint32_t b);
