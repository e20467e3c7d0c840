#pragma once
// The key-binding editor at the end of the settings popup: the actions,
// searchable by title, each with three chord slots. A change is in the
// action table at once (the next frame's chord matching reads it) and
// reaches the settings file as an override with the next snapshot.

#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/action/action.h"

struct App_State;

// The listed actions for an action query: titled ones whose title matches
// (English or translated), ordered by translated title.
std::vector<Action_Type> keymap_actions(const Action_Info* table, const std::string& query);
// Row order: byte-wise over the common length, then the shorter first.
bool keymap_title_less(const char* a, const char* b);
// One slot's cell: shows and edits slot `slot` (0..2) of the action.
void keymap_bind_cell(App_State* app, Action_Type type, int32_t slot);
// The editor, in the current parent (a scroll view of the settings popup).
void keybind_editor_draw(App_State* app);
