#pragma once
// The rows every menu is made of (an action entry, a ticked entry, a section
// heading) and the two frame styles that popups and docked panel bodies
// share. An entry greys itself exactly when the action queue would refuse
// its action, and queues it through that queue on release, so a menu never
// edits anything itself. Application thread only.

#include "lib/ui/ui.h"
#include "src/dynamic/action/action.h"

struct App_State;

// The entry's row is 20 logical pixels high.
constexpr float MENU_ITEM_ROW_HEIGHT = 20;
constexpr float MENU_ITEM_TEXT_SIZE = 16;
constexpr float MENU_ITEM_MARGIN = 8;

// Whether an entry of `action` with `params` is enabled now.
bool menu_item_enabled(App_State* app, Action_Type action, const Action_Params& params);
// The row's identity: the label's hash under the current parent.
UI_ID menu_item_id(App_State* app, const char* label);

// One entry (label already translated); returns the label's block. A
// keyframe-preset payload draws the preset's glyph before the label.
UI_Block* item_button(App_State* app, const char* label, Action_Type action, const Action_Params& params);
// The same entry with a box before the label, filled when `checked`.
UI_Block* item_checkbox(App_State* app, const char* label, Action_Type action, const Action_Params& params,
                        bool checked);
// A heading between rules; returns the row's last block.
UI_Block* item_section_label(App_State* app, const char* label);

// The block of a menu that floats over the window at (x, y): `width` wide,
// as high as its rows, drawn at `root_order` above the panels.
UI_Block* menu_popup_block(App_State* app, UI_ID id, float width, float x, float y, int32_t root_order);

// The frame of a modal popup.
UI_Block_Style popup_style_make(App_State* app, bool highlight);
// Sizes, margins and frame of a docked panel's body block (made by the
// caller); the highlight fades with the focus.
UI_Block* panel_row_style_make(App_State* app, UI_Block* body, bool focused);

// The glyph of a keyframe preset in the icon font and its scale: the body
// (a selected key), its unselected form, the halo drawn under it (0 for
// the linear and hold presets, which are drawn as shapes there) and the
// outline that marks a selected key.
struct Keyframe_Preset_Glyph {
  uint32_t codepoint;
  float scale;
  uint32_t unselected, background, outline;
};
Keyframe_Preset_Glyph keyframe_preset_glyph(Keyframe_Preset preset);
