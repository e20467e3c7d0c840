#pragma once
// Sizes, colours and small drawing helpers the Media panel's files share.

#include <string_view>

#include "lib/ui/theme.h"
#include "lib/ui/ui.h"

struct App_State;
struct Panel_State_Media;
struct Media_Panel_Memory;

constexpr float MEDIA_TEXT_SIZE = 13;
constexpr float MEDIA_SPACING = 3;
constexpr float MEDIA_ROW_HEIGHT = MEDIA_TEXT_SIZE + MEDIA_SPACING + 1;
constexpr float MEDIA_INDENT = MEDIA_TEXT_SIZE + MEDIA_SPACING;
constexpr float MEDIA_CELL_GAP = 6;
constexpr float MEDIA_ICON_SIZE = 8;
constexpr UI_Color MEDIA_DOT_AMBER = 0xD8A63CFF;
constexpr UI_Color MEDIA_DOT_RED = 0xE0524CFF;
constexpr UI_Color MEDIA_PROXY_SOURCE = 0x4C8FE0FF;
constexpr UI_Color MEDIA_PROXY_PROXY = 0xE0C94CFF;

// `a` moved the share `t` of the way to `b`, alpha included.
UI_Color media_color_toward(UI_Color a, UI_Color b, float t);
// A plain text cell: the gap, then the text.
UI_Block* media_cell_text(App_State* app, std::string_view text, UI_Color color);
// A gap of `width` pixels in the current row.
void media_gap(App_State* app, float width);
// The filter fields above the header, one per column that is not fixed.
void media_filter_row(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, UI_ID panel);
