#pragma once
// What a timeline clip looks like: its block with the colours of its kind and
// state, the colour strip or waveform, the transitions, the label with its
// badges and the selection frames. The clip's gestures wrap this drawing
// (they read the returned block and add the trim handles).

#include <cstdint>
#include <string_view>

#include "src/dynamic/frontend_timeline/draw_context.h"

struct Media_File;
struct Media_Stream;

// Identities of a panel's timeline blocks: a fixed constant per kind of
// block mixed with the panel's ID, and the handle for per-track and per-clip
// blocks, so that two panels never share one.
UI_ID timeline_item_id(UI_ID panel_id, uint32_t constant, uint64_t handle = 0);
UI_ID timeline_clip_block_id(UI_ID panel_id, Clip_Handle clip);
UI_ID timeline_clip_label_id(UI_ID panel_id, Clip_Handle clip);
UI_ID timeline_clip_name_id(UI_ID panel_id, Clip_Handle clip);
UI_ID timeline_clip_status_dot_id(UI_ID panel_id, Clip_Handle clip);
UI_ID timeline_clip_speed_id(UI_ID panel_id, Clip_Handle clip);
UI_ID timeline_clip_focus_frame_id(UI_ID panel_id, Clip_Handle clip);
UI_ID timeline_clip_strip_id(UI_ID panel_id, Clip_Handle clip);  // waveform or colour strip
// The span the whole source would cover, shown behind a clip during a trim
// or slip.
UI_ID timeline_clip_extent_id(UI_ID panel_id, Clip_Handle clip);
// The snap mark at the clip's start or end edge, and its meter inside.
UI_ID timeline_snap_mark_id(UI_ID panel_id, Clip_Handle clip, bool end_edge);
UI_ID timeline_snap_mark_fill_id(UI_ID panel_id, Clip_Handle clip, bool end_edge);
// A transition's body, and the handle on its inner edge that resizes it.
UI_ID timeline_transition_body_id(UI_ID panel_id, Clip_Handle clip, Transition_Kind kind);
UI_ID timeline_transition_handle_id(UI_ID panel_id, Clip_Handle clip, Transition_Kind kind);

// Where the clip is drawn this frame: its row (the target row while a drag
// moves it) and the ripple preview's shift of its start.
struct Timeline_Clip_Row {
  float top;     // in the track area's content
  float height;  // the row's height
  bool locked;   // the clip's track is locked
  int64_t shift_ns;
};

// The status dot of a clip whose media is missing or failed to load.
constexpr UI_Color TIMELINE_CLIP_MISSING_DOT = 0xE0524CFF;
constexpr UI_Color TIMELINE_SELECTED_FRAME = 0xFFFFFFCC;
constexpr float TIMELINE_SNAP_MARK_WIDTH = 4.5f;

// The timeline span [*from, *to) that the clip's whole source would cover at
// its speed, placed by the clip starting at `start` (reversed clips run it
// backwards); false without a duration.
bool timeline_clip_media_extent(const Clip* clip, int64_t start, int64_t media_duration_us, int64_t* from,
                                int64_t* to);
// How far the caught snap has been pulled towards letting go: 0 just caught,
// 1 at the end of its hold.
float timeline_snap_pull(const Snap_State* snap);

// The clip's label: the media's file name; a text clip's first line (at most
// 128 bytes, cut on a character) or "Text" / "Timer"; "Color" or "Gradient"
// for a clip with the colour intrinsics effect. Translated texts are
// static; a name points into the media or the clip's text.
std::string_view timeline_clip_label_text(const Timeline_Document* doc, const Clip* clip, const Media_File* media);
// "x 2.50", "x -1.00" (reversed): the speed badge's text; at most 31 bytes.
int32_t timeline_clip_speed_text(const Clip* clip, char out[32]);

// The glyph of a keyframe of `preset`: hold a box, the eased presets their
// own (custom as easy ease), linear and any other value a diamond.
UI_Keyframe_Glyph keyframe_glyph_for_preset(Keyframe_Preset preset);
// A keyframe marker filling the current parent, in `color`: with `inner`
// below `outer` the ring between them (fractions of the parent's side
// from its edge inwards), `thickness` device pixels across its band, else
// the shape filled up to `inner`. Only `diamond` and `box` draw anything.
UI_Block* keyframe_marker_shape(UI_Context* ui, UI_Color color, UI_Keyframe_Glyph glyph, float inner, float outer,
                                float thickness, UI_Source_Location location = UI_Source_Location::current());

// Builds one clip of a track row. Nothing is built, and null returned, when
// the clip lies wholly outside the visible part of the track area
// (`area_width` points from `scroll_x`) and takes part in nothing running.
// Clips narrower than 15 points get only their block and selection frames.
UI_Block* timeline_clip_draw(Timeline_Draw_Context* ctx, Panel_State_Timeline* panel, const Clip* clip,
                             const Timeline_Clip_Row& row, float area_width, UI_ID panel_id);

// The waveform shader's four values for an audio clip's block, and its gain
// samples (frame memory). `block_left` is the clip block's x in the track
// area, `clip_x` the clip's x in the track area's content before clamping.
void timeline_clip_update_waveform_shader(const Timeline_Draw_Context* ctx, const Panel_State_Timeline* panel,
                                          const Clip* clip, const Media_File* media, const Media_Stream* stream,
                                          double block_left, UI_Block* waveform, double clip_x);
// The shader's zoom-derived values: the media's length in device pixels, the
// phase (wrapped every 40960 / 3 device pixels), the signed ratio to the next
// power-of-two zoom and log2 of the zoom. All zero without a duration.
void waveform_lod_from_zoom(const Panel_State_Timeline* panel, float dpi, const Clip* clip, const Media_File* media,
                            bool reversed, double clipped_left_px, int32_t out[4]);
