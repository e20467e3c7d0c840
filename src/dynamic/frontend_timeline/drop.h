#pragma once
// Media and fonts dragged from the media panel onto the track sections: while
// the drag hovers a section it shows a ghost per clip to be made, snapped to
// the timeline's edges; let go there, it places the clips in one step, every
// clip of one item in one link chain.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/ui/ui.h"
#include "src/dynamic/timeline/clip_create.h"

struct App_State;
struct Media_Drag_Item;
struct Panel_State_Timeline;

// Bit 0: the item makes clips in the asking section (video or audio); bit 8:
// in the other one. Unknown, unloaded or non-media items make none.
uint16_t drop_item_section_mask(App_State* app, const Media_Drag_Item& item, bool video);
// The rows the item fills in the section, one per stream of that kind in
// stream order (a font: one video row), at most 32; `out` may be null.
int64_t drop_item_lanes(App_State* app, const Media_Drag_Item& item, bool video, std::vector<Media_Place_Stream>* out);
// The item's length on the timeline: 5 s for a font or a still without
// sound, else the file's duration; 0 when it is not loaded.
int64_t drop_item_duration(App_State* app, const Media_Drag_Item& item);

// One section's drop target, after the section is built.
void timeline_drop_target(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video);
// The end of the panel's frame: a drag no longer over this panel's tracks
// is let go by it, and a drop nobody took ends.
void timeline_drop_finish(App_State* app, Panel_State_Timeline* state, UI_ID panel);

// Files dropped from the system at point (x, y) of window `window`: a
// timeline panel of that window whose tracks are there takes them in its
// next frame and, once the import has loaded what it registered for them (a
// folder's media, a numbered run as one sequence), places that there in one
// "Media placed" step, in the import's order, as if it had been dragged from
// the media panel.
// A later drop replaces one still waiting.
void timeline_system_drop_request(App_State* app, uint64_t window, float x, float y,
                                  const std::vector<std::string>& paths);
