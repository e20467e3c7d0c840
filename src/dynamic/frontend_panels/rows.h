#pragma once
// The two rows the property panels share: a section caption, and the thin
// leader line between a label and its value. Both only add blocks under
// the current parent and leave the parent as they found it.

#include "lib/ui/ui.h"
#include "lib/ui/widgets/widgets.h"

struct App_State;

constexpr float PANEL_SECTION_TITLE_HEIGHT = 1.2f * 21;  // the title unit, 21 px
constexpr float PANEL_SECTION_TITLE_TEXT_SIZE = 16;
constexpr float PANEL_FILLER_MIN_HEIGHT = 7;

// A full-width caption row; `text` is already translated. Returns the
// caption's block.
UI_Block* panel_section_title(App_State* app, const char* text);
// A line filling the free width of a horizontal label/value row; returns the
// line's block.
UI_Block* panel_filler_line(App_State* app);
// The toolkit's dotted separator effect on a line block.
void panel_dotted_line_style(UI_Block* line);

// A panel's Tab-key order at the start of its frame: restarts the running
// index; Tab first enters navigation, then moves (Shift+Tab back),
// wrapping; any mouse press leaves it.
void panel_tab_navigation_begin(App_State* app, UI_Tab_Navigation_Context* tab);
// At the end of the frame: the largest index handed out.
void panel_tab_navigation_end(UI_Tab_Navigation_Context* tab);
