#pragma once
// The combo box: a closed field showing the current entry and, when opened,
// a popup list with a filter on top that keeps the entries matching the
// typed text fuzzily, best first. Also the fuzzy score the command palette
// and the settings search rank with.

#include <cstdint>

#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets.h"

// How well `query` matches `text` as a subsequence, case-insensitively (ICU
// lower-casing per code point): -1 for no match, 0 for an empty query.
// Matches at the start, after a space, slash or underscore, and runs of
// consecutive matches score more; texts under 21 code points get a bonus
// growing as they get shorter.
int64_t ui_fuzzy_match_score(const char* query, int64_t query_length, const char* text, int64_t text_length);

enum UI_Combo_Flag : uint32_t {
  ui_combo_no_filter = 1u << 0,
  ui_combo_unlimited = 1u << 1,  // the list shows every entry, no height limit
  ui_combo_disabled = 1u << 2,
};

// The filter's bytes, the terminating zero included. The filter field's
// text edit context is kept in the widget store under `ui_combo_filter_id`.
constexpr int32_t UI_COMBO_FILTER_MAX = 256;

struct UI_Combo_State {
  bool open;
  int64_t highlight;         // position of the highlighted entry in the filtered list
  int64_t preview;           // item index of the highlighted entry
  int64_t preview_previous;  // `preview` at the start of this frame
  int64_t current;           // item index chosen last, or current when the popup opened
  bool flipped;              // the popup opens upwards
  float mouse_previous[2];   // rows take the highlight only while the mouse moves
};

struct UI_Combo_Args {
  UI_ID id;
  const char* label;  // shown in the closed field
  const char* const* items;
  int64_t item_count;
  int32_t layer;  // root order of the popup
  int64_t current;
  UI_Tab_Navigation_Context* tab_navigation;  // may be null
  float width, height;  // negative: fill
  float font_size;
  float max_list_height;
  uint32_t flags;  // UI_Combo_Flag
};

struct UI_Combo_Result {
  bool chosen_now;  // an entry was chosen this frame
  int64_t chosen;   // its index, -1 none
  int64_t preview;  // the highlighted index when it changed this frame, -1 otherwise
};

UI_Combo_Result ui_combo(UI_Widgets* w, const UI_Combo_Args& args);

// Identities around a combo `id` in the current window.
UI_ID ui_combo_outer_id(UI_Context* ui, UI_ID id);
UI_ID ui_combo_list_id(UI_Context* ui, UI_ID id);
UI_ID ui_combo_popup_id(UI_Context* ui, UI_ID id);
UI_ID ui_combo_row_id(UI_Context* ui, UI_ID id, const char* item);
// The filter field's block, and the key of its context in the widget store.
constexpr UI_ID ui_combo_filter_id(UI_ID id) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x2F6B3A19u); }
