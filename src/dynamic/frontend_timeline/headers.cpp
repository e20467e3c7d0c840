/*
 * Draws the rows of the video and audio sections: with `interactive` set, each track's header with
 * its toggles, name field and height divider, otherwise the row bands and the lines between them.
 * section_draw_sidebar_and_dividers walks the tracks down the screen and calls the other widgets
 * for each. A press on a toggle starts a sweep in the editor's state, the toggle areas of other
 * rows carry it on, and the next section call that sees the button released stores it as one undo
 * step. Named blocks take their IDs from the seed and the track's handle, so they follow a track
 * to another row.
 */
#include "src/dynamic/frontend_timeline/headers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/track_edit.h"
#include "src/dynamic/translate.h"

namespace {

// Mixed into a base ID by _header_derived. The values must stay distinct, since they are what
// separates the blocks of one header.
enum class Header_Block : uint32_t {
  header = 0x6a3e1101u,
  row_interactive = 0x6a3e1102u,
  row_bands = 0x6a3e1103u,
  name_field = 0x6a3e1104u,
  divider = 0x6a3e1105u,
  current_marker = 0x6a3e1106u,
  level_meter = 0x6a3e1107u,
  toggle_area = 0x6a3e1108u,
  toggle = 0x6a3e1109u,
};

UI_ID _header_derived(UI_ID base, Header_Block block) { return ui_combine_id(base, (UI_ID)block); }

// Points of the toggles and of the name field.
constexpr float HEADER_TOGGLE_MAX = 20;
constexpr float HEADER_TOGGLE_MIN = 12;
constexpr float HEADER_GAP = 6;
constexpr float HEADER_MARKER_WIDTH = 3;
constexpr float HEADER_METER_WIDTH = 4;
// The meter's decibel range and the bend of its scale.
constexpr float HEADER_METER_DB_RANGE = 144;
// About 4.26. A power above 1 presses the quiet end of the scale together and leaves most of the
// meter to the loud end.
constexpr float HEADER_METER_EXPONENT = 1 / 0.235f;

constexpr UI_Color HEADER_TOGGLE_ON = 0x6B6B6BFFu, HEADER_TOGGLE_ON_INNER = 0x212121FFu;
constexpr UI_Color HEADER_TOGGLE_OFF = 0x404040FFu, HEADER_TOGGLE_OFF_INNER = 0x000000FFu;
constexpr UI_Color HEADER_TOGGLE_HOVER = 0xBABABAFFu, HEADER_TOGGLE_HOVER_FRAME = 0x454545FFu;
constexpr UI_Color HEADER_SOLO_AMBER = 0xFFBB00FFu;

// Channel by channel, each product over 255.
UI_Color _header_color_mul(UI_Color a, UI_Color b) {
  // Adding 127 before the division rounds to the nearest value: 0x6B times 0xBB is 20009, which
  // gives 78 (0x4E). A channel of 255 leaves the other factor unchanged, so opaque colours stay
  // opaque.
  UI_Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t x = (a >> shift) & 0xFFu, y = (b >> shift) & 0xFFu;
    out |= ((x * y + 127) / 255) << shift;
  }
  return out;
}

UI_Size _header_size(UI_Size_Type type, float value) {
  UI_Size s = ui_size(type, value);
  s.subpixel = true;  // the row geometry is already on whole device pixels
  return s;
}

void _header_place(UI_Block* b, float x, float y) {
  b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
}

void _header_spacer(UI_Context* ui, float width) {
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, width), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
}

// The track shown at a sweep row; 0 for the boundary and rows past a list.
Track_Handle _header_sweep_track(const Timeline_Document* doc, int64_t row) {
  // Sweep rows count outwards from the boundary between the sections: 3 is video_tracks[2] and -2
  // is audio_tracks[1]. One range of numbers can so run across both lists.
  if (row > 0 && row <= doc->video_track_count) return doc->video_tracks[row - 1];
  if (row < 0 && -row <= doc->audio_track_count) return doc->audio_tracks[-row - 1];
  return 0;
}

bool _header_is_current(const App_State* app, bool is_video, int64_t row) {
  // The cursor keeps an index for each section, so the section has to match too; otherwise the
  // same row number would be marked in both.
  const Track_Cursor& c = app->editor.track_cursor;
  int64_t section = is_video ? 0 : 1;
  return c.section == section && c.index[section] == row;
}

// The recording under way onto `track`, if any.
bool _header_recording_onto(const App_State* app, Track_Handle track) {
  // The flag is loaded first and with acquire order, so the read of the recording's track cannot
  // move ahead of it and is skipped when nothing is being recorded.
  return app->audio.recording_active.load(std::memory_order_acquire) && app->audio.recording.track == track;
}

// A one-second pulse of the header while it records, and its input level.
void _header_recording_meter(App_State* app, UI_Block* header, UI_ID header_id, float height) {
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  const Audio_Recording& r = app->audio.recording;
  // Time is counted in captured frames, not by the clock, so the pulse stands still when no input
  // arrives. A capture rate of 0 gives 0 seconds instead of a division by zero.
  double seconds = r.capture_rate > 0
                       ? (double)r.frames_captured.load(std::memory_order_relaxed) / (double)r.capture_rate
                       : 0.0;
  UI_Color pulse = w->theme.palette.color_meter_red;
  // The cosine takes the opacity from 0.18 at each whole second down to 0.06 halfway to the next.
  float k = std::clamp((float)(std::cos(2 * M_PI * seconds) * 0.5 + 0.5) * 0.12f + 0.06f, 0.0f, 1.0f);
  header->style.colors[(int)UI_Color_Type::fill] = ui_color_alpha_scaled(pulse, k);

  ui_widget_half_lives(w);
  UI_ID meter_id = _header_derived(header_id, Header_Block::level_meter);
  // The level shown is kept under the meter's ID from frame to frame so that it can be smoothed.
  // If no memory is given, the raw peak is drawn instead.
  float* shown = (float*)ui_memory_get(w, meter_id, sizeof(float));
  float peak = r.input_peak.load(std::memory_order_relaxed);
  // A NaN must not reach the smoothed value: each step adds to the one before, so it would stay
  // there for good.
  if (!std::isfinite(peak) || peak < 0) peak = 0;
  // Covers a part of the remaining distance that depends on the frame time, so the meter glides
  // towards the peak instead of jumping.
  if (shown) *shown += (peak - *shown) * ui_animation_factor(ui->dt, w->theme.animation_half_lives[2]);
  float fraction = track_level_meter_fraction(shown ? *shown : peak);
  float meter_height = std::max(height - 6, 1.0f);
  UI_Block* meter = ui_widget_block(ui, meter_id, ui_size(UI_Size_Type::pixels, HEADER_METER_WIDTH),
                                    _header_size(UI_Size_Type::pixels, meter_height), 0,
                                    UI_Layout_Direction::vertical, w->theme.background_tints[0]);
  // Aligned to the end of the vertical axis, so the bar grows from the bottom up.
  meter->layout.align[1] = UI_Align::end;
  ui_parent_push(ui, meter);
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), _header_size(UI_Size_Type::pixels, fraction * meter_height),
                  0, UI_Layout_Direction::vertical, w->theme.palette.color_meter_green_hi);
  ui_parent_pop(ui);
  _header_spacer(ui, HEADER_GAP);
}

}  // namespace

UI_ID track_header_id(UI_ID seed, Track_Handle track) {
  // both halves of the handle, so a reused slot gets another header
  UI_ID h = ui_combine_id(seed, (UI_ID)(uint32_t)track);
  h = ui_combine_id(h, (UI_ID)(uint32_t)(track >> 32));
  return _header_derived(h, Header_Block::header);
}
// A track's header row and its band get separate IDs, so both can exist under the same seed.
UI_ID track_row_id(UI_ID seed, Track_Handle track, bool interactive) {
  return _header_derived(track_header_id(seed, track),
                         interactive ? Header_Block::row_interactive : Header_Block::row_bands);
}
UI_ID track_toggle_id(UI_ID header, uint32_t bit) {
  return ui_combine_id(_header_derived(header, Header_Block::toggle), (UI_ID)bit);
}
UI_ID track_name_field_id(UI_ID header) { return _header_derived(header, Header_Block::name_field); }
UI_ID track_divider_id(UI_ID header) { return _header_derived(header, Header_Block::divider); }
UI_ID track_current_marker_id(UI_ID header) { return _header_derived(header, Header_Block::current_marker); }
UI_ID track_level_meter_id(UI_ID header) { return _header_derived(header, Header_Block::level_meter); }
UI_ID track_toggle_area_id(UI_ID header) { return _header_derived(header, Header_Block::toggle_area); }

// Writes the stored name, or a numbered one when the track is null or unnamed: row 0 gives "Video
// 1" or "Audio 1". Text longer than TRACK_DISPLAY_NAME_MAX - 1 bytes is cut to leave room for the
// final zero, and the length returned does not count that zero.
int64_t track_display_name(const Track* track, bool is_video, int64_t row, char out[TRACK_DISPLAY_NAME_MAX]) {
  std::string_view stored = track ? track_name(track) : std::string_view();
  std::string text = !stored.empty() ? std::string(stored)
                                     : tr_format(is_video ? "Video %v" : TR_NOOP("Audio %v"), row + 1);
  int64_t length = std::min<int64_t>((int64_t)text.size(), TRACK_DISPLAY_NAME_MAX - 1);
  std::memcpy(out, text.data(), (size_t)length);
  out[length] = 0;
  return length;
}

float track_level_meter_fraction(float level) {
  // Catches NaN as well as zero and negative levels, for which the logarithm gives no usable
  // number.
  if (!(level > 0)) return 0;
  float db = std::clamp(20 * std::log10(level), -HEADER_METER_DB_RANGE, 0.0f);
  // A level of 0.1 is -20 dB: -20 / 144 + 1 is about 0.86, and the power makes that about 0.53 of
  // the meter. Full level gives 1, and -144 dB or less gives 0.
  return std::pow(db / HEADER_METER_DB_RANGE + 1, HEADER_METER_EXPONENT);
}

// Draws one section in one of two passes, with rows placed at the same tops and heights in both.
// `fill` is the row colour in the interactive pass, but the colour of the separating line in the
// band pass.
void section_draw_sidebar_and_dividers(App_State* app, Panel_State_Timeline* state, Timeline_Section_Type section,
                                       UI_Color fill, UI_ID seed, bool interactive, Arena* arena) {
  UI_Context* ui = &app->ui;
  Toggle_Sweep* sweep = &app->editor.track_headers.sweep;
  // One undo step for everything a sweep painted, stored at its release.
  if (ui->mouse_buttons.left_released) {
    if (sweep->active) action_checkpoint(app, true, "Track settings changed");
    // Cleared right after the checkpoint, so that another section's call in the same frame does
    // not store a second undo step.
    sweep->active = false;
  }
  // Returns only after the release check, so a call for the effects section can end a sweep too.
  if (section == Timeline_Section_Type::effects) return;

  bool is_video = section == Timeline_Section_Type::video;
  Timeline_Document* doc = app->project.timeline;
  const Track_Handle* list = is_video ? doc->video_tracks : doc->audio_tracks;
  int64_t count = std::clamp<int64_t>(is_video ? doc->video_track_count : doc->audio_track_count, 0,
                                      TRACK_POOL_SIZE);
  const UI_Widget_Theme& t = app->widgets.theme;
  UI_Color current_fill = ui_color_alpha_scaled(t.palette.color_frame_highlight, TRACK_CURRENT_ALPHA);
  UI_Color band_fill = ui_color_alpha_scaled(t.background_tints[0], 0.15f);

  // From the top of the screen down: video rows from the highest, audio from
  // 0. Each row starts where the one above it ends, so the tops are summed
  // once rather than once per row.
  float top = count > 0 ? track_row_top(app, state, is_video ? count - 1 : 0, is_video) : 0;
  for (int64_t k = 0; k < count; k++) {
    // With three tracks the video section draws rows 2, 1, 0 and the audio section 0, 1, 2.
    int64_t row = is_video ? count - 1 - k : k;
    Track_Handle handle = list[row];
    float height = track_height(app, state, handle);
    float row_top = top;
    // Advanced before the check for a missing track, so a handle without one still takes up its
    // height and the rows below keep their places.
    top += height;
    Track* track = track_get(doc, handle);
    if (!track) continue;
    char* name = arena ? (char*)arena_push(arena, TRACK_DISPLAY_NAME_MAX, 1) : nullptr;
    char name_fallback[TRACK_DISPLAY_NAME_MAX];
    // Without an arena the name lives in a buffer that lasts for this row, which is enough because
    // sidebar_track_widget makes its own copy of it.
    if (!name) name = name_fallback;
    int64_t name_length = track_display_name(track, is_video, row, name);
    bool current = _header_is_current(app, is_video, row);
    UI_ID header_id = track_header_id(seed, handle);

    UI_Color row_color = current ? current_fill : (interactive ? fill : band_fill);
    UI_Block* row_block = ui_widget_block(ui, track_row_id(seed, handle, interactive),
                                          ui_size(UI_Size_Type::fraction_of_parent, 1),
                                          _header_size(UI_Size_Type::pixels, height), 0,
                                          UI_Layout_Direction::vertical, row_color);
    _header_place(row_block, 0, row_top);
    ui_parent_push(ui, row_block);

    if (!interactive) {
      // the line between rows: above a video row, below an audio row
      UI_Block* line = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fraction_of_parent, 1),
                                       _header_size(UI_Size_Type::pixels, 1), 0, UI_Layout_Direction::horizontal,
                                       fill);
      _header_place(line, 0, is_video ? 0 : std::max(height - 1, 0.0f));
      ui_parent_pop(ui);
      continue;
    }

    // Presses are decided on last frame's layout, before the header is built.
    if (ui->mouse_buttons.left_pressed && ui_mouse_over(ui, header_id)) {
      Track_Cursor* cursor = &app->editor.track_cursor;
      cursor->section = is_video ? 0 : 1;
      cursor->index[cursor->section] = row;
      // The current state and the row's colour were worked out before the press was seen, so both
      // are corrected here to show the new current track in this same frame.
      current = true;
      row_block->style.colors[(int)UI_Color_Type::fill] = current_fill;
    }
    if (ui->mouse_buttons.right_pressed && ui_mouse_over(ui, header_id)) {
      Context_Menu_Data data = {};
      data.tag = Context_Menu_Data_Tag::track;
      data.track = handle;
      context_menu_open(app, Context_Menu_Kind::track, data);
    }

    float header_height = std::max(height - TRACK_DIVIDER_HEIGHT, 0.0f);
    // The divider lies on the side away from the boundary between the sections: above a video
    // header, which therefore starts lower, and below an audio header.
    float header_y = is_video ? TRACK_DIVIDER_HEIGHT : 0;
    int64_t min_height = (int64_t)TIMELINE_TRACK_HEIGHT_MIN;
    UI_ID divider_id = track_divider_id(header_id);
    // Built before the header so that the vertical layout puts it on top. The direction of -1
    // makes an upward drag enlarge the row; audio rows do the opposite.
    if (is_video) track_div_h_draggable(app, state, divider_id, handle, min_height, -1);
    UI_Block* header = ui_widget_block(ui, header_id, ui_size(UI_Size_Type::fill, 1),
                                       _header_size(UI_Size_Type::pixels, header_height),
                                       ui_block_hittest | ui_block_clip_children, UI_Layout_Direction::horizontal, 0);
    header->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, header);
    // A header 30 points high gets toggles of 20 points, one of 18 gets 14, and one of 14 gets the
    // least size of 12.
    float toggle_size = std::clamp(header_height - 4, HEADER_TOGGLE_MIN, HEADER_TOGGLE_MAX);
    int64_t sweep_row = track_sweep_row(is_video, row);
    sidebar_track_widget(app, sweep, toggle_size, sweep_row, name, name_length, handle, is_video, seed, current);
    if (!is_video && _header_recording_onto(app, handle)) _header_recording_meter(app, header, header_id, header_height);
    ui_parent_pop(ui);
    if (!is_video) track_div_h_draggable(app, state, divider_id, handle, min_height, +1);
    toggle_group_icon_area(app, sweep, sweep_row, handle, seed, header_y, header_height);
    ui_parent_pop(ui);
  }
  // While a row height is dragged the resize cursor stays, whatever name
  // field the pointer crosses.
  if (interactive && state->any_track_div_dragging) ui_request_cursor(ui, UI_Cursor::size_ns);
}

// Fills the header from left to right: current marker, three toggles, name field. The outer corner
// flags on the first and last toggle make the three look like one group.
void sidebar_track_widget(App_State* app, Toggle_Sweep* sweep, float toggle_size, int64_t sweep_row,
                          const char* display_name, int64_t display_name_length, Track_Handle track,
                          bool is_video, UI_ID seed, bool is_current) {
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  Timeline_Document* doc = app->project.timeline;
  UI_ID header = track_header_id(seed, track);

  if (is_current) {
    ui_widget_block(ui, track_current_marker_id(header), ui_size(UI_Size_Type::pixels, HEADER_MARKER_WIDTH),
                    ui_size(UI_Size_Type::fraction_of_parent, 1), 0, UI_Layout_Direction::horizontal,
                    w->theme.palette.color_accent);
  } else {
    // Takes the same width as the marker, so the toggles do not shift when another track becomes
    // current.
    _header_spacer(ui, HEADER_MARKER_WIDTH);
  }
  _header_spacer(ui, HEADER_GAP);

  icon_toggle(app, sweep, sweep_row, track_toggle_id(header, track_locked), track, track_locked, toggle_size,
              UI_Icon::lock_open, UI_Icon::lock_closed, nullptr, is_video, toggle_corners_left);
  // An eye serves both states of a video track, because a set glyph of `none` falls back to the
  // first one. An audio track changes from the muted speaker to the active one.
  icon_toggle(app, sweep, sweep_row, track_toggle_id(header, track_active), track, track_active, toggle_size,
              is_video ? UI_Icon::eye : UI_Icon::speaker_muted, is_video ? UI_Icon::none : UI_Icon::speaker_active,
              nullptr, is_video, toggle_corners_none);
  icon_toggle(app, sweep, sweep_row, track_toggle_id(header, track_solo), track, track_solo, toggle_size,
              UI_Icon::none, UI_Icon::none, "S", is_video, toggle_corners_right);
  _header_spacer(ui, HEADER_GAP);

  // The field keeps its editing state under the header's ID; unfocused it
  // shows the display name.
  UI_Text_Edit_Context* edit = ui_text_edit_context_stored(w, header);
  if (edit) {
    UI_Text_Edit_Args args = {};
    args.id = track_name_field_id(header);
    args.style = ui_field_style_transparent;
    args.font = -1;
    args.max_length = TRACK_NAME_MAX;
    args.width = -1;
    args.height = toggle_size;
    std::string shown(display_name, (size_t)std::max<int64_t>(display_name_length, 0));
    // Starts as the name shown, which for an unnamed track is the numbered one. Committing it
    // untouched must not store it, or "Video 1" would become a fixed name that stays when the
    // track changes rows.
    std::string value = shown;
    UI_Text_Edit_Text_Result r = ui_text_edit_text(w, edit, &value, args);
    const Track* t = track_get(doc, track);
    // Committing the name shown, or the one stored, changes nothing; an
    // empty text over a stored name clears it.
    if (r.committed && t && value != shown && value != track_name(t) && track_rename(doc, track, value)) {
      // Reached after track_rename has returned true, so a rename it turns down leaves no undo
      // step.
      action_checkpoint(app, true, "Rename track");
    }
  }
  _header_spacer(ui, HEADER_GAP);
}

// Builds one toggle and returns whether this frame's press flipped it. A track that no longer
// exists draws nothing and returns false.
bool icon_toggle(App_State* app, Toggle_Sweep* sweep, int64_t sweep_row, UI_ID id, Track_Handle track,
                 uint32_t bit, float size, UI_Icon glyph, UI_Icon glyph_set, const char* text, bool is_video,
                 uint8_t corners) {
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  const UI_Widget_Theme& t = w->theme;
  Timeline_Document* doc = app->project.timeline;
  const Track* record = track_get(doc, track);
  if (!record) return false;

  bool flipped = false;
  if (ui_pressed(ui, id)) {
    // The value is decided once, at the press, and handed to the sweep with the bit. Other rows
    // are set to it rather than flipped, so a sweep over mixed states leaves them alike.
    bool value = (record->flags & bit) == 0;
    track_flag_set(doc, track, bit, value);
    *sweep = {value, bit, true, sweep_row, sweep_row};
    flipped = true;
  }
  // Read after the press has been handled, so the toggle is drawn in its new state at once.
  bool on = (record->flags & bit) != 0;
  bool hovered = ui_hovered(ui, id);

  UI_Color button = on ? HEADER_TOGGLE_ON : HEADER_TOGGLE_OFF;
  UI_Color inner = on ? HEADER_TOGGLE_ON_INNER : HEADER_TOGGLE_OFF_INNER;
  UI_Color ink = on ? t.palette.color_text_0 : t.text_dimmed[2];
  // Tints the greys amber: an active button of 0x6B6B6B becomes 0x6B4E00.
  if (bit == track_solo) {
    button = _header_color_mul(button, HEADER_SOLO_AMBER);
    inner = _header_color_mul(inner, HEADER_SOLO_AMBER);
    ink = _header_color_mul(ink, HEADER_SOLO_AMBER);
  }
  // Comes after the tint, so a hovered solo toggle gets the same grey as the others.
  if (hovered) button = HEADER_TOGGLE_HOVER;

  UI_Block* outer = ui_widget_block(ui, id, ui_size(UI_Size_Type::pixels, size), ui_size(UI_Size_Type::pixels, size),
                                    ui_block_hittest, UI_Layout_Direction::horizontal, button);
  // The margin of one point lets the outer colour show as a rim around the inner area.
  outer->layout.margin[0] = outer->layout.margin[1] = 1;
  if (hovered) {
    outer->style.colors[(int)UI_Color_Type::frame] = HEADER_TOGGLE_HOVER_FRAME;
    outer->style.frame_thickness = 1;
  }
  // corners: top-left, top-right, bottom-right, bottom-left
  bool left = corners & toggle_corners_left, right = corners & toggle_corners_right;
  float outer_radius[4] = {left ? 3.f : 0.f, right ? 3.f : 0.f, right ? 3.f : 0.f, left ? 3.f : 0.f};
  for (int i = 0; i < 4; i++) outer->style.corner_roundness[i] = outer_radius[i];
  ui_parent_push(ui, outer);
  UI_Block* area = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                   UI_Layout_Direction::horizontal, inner);
  // One point less than the outer radius of 3, to match the rim and keep its width even round the
  // corner.
  for (int i = 0; i < 4; i++) area->style.corner_roundness[i] = outer_radius[i] > 0 ? 2.f : 0.f;
  area->layout.align[0] = area->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, area);
  if (glyph != UI_Icon::none) {
    UI_Icon shown = on && glyph_set != UI_Icon::none ? glyph_set : glyph;
    // The icon's enum value is used directly as its character in the icon font, so it has to fit
    // in one byte.
    char g[2] = {(char)(int64_t)shown, 0};
    UI_Block* b = ui_text(ui, 0.7f * size, ink, g, 1);
    b->font_index = t.fonts[(int)UI_Font_Style::icon];
  } else if (text) {
    UI_Block* b = ui_text(ui, 0.6f * size, ink, text, (int64_t)std::strlen(text));
    b->font_index = t.fonts[(int)UI_Font_Style::regular_bold];
  }
  ui_parent_pop(ui);
  ui_parent_pop(ui);

  if (hovered) {
    const char* hint = nullptr;
    if (bit == track_locked) {
      hint = tr("Lock the track so its clips can't be moved or edited.");
    } else if (bit == track_active) {
      hint = is_video ? tr("Hide this track's video clips from showing in the monitor and export.")
                      : tr("Mute this track's audio in playback and export");
    } else if (bit == track_solo) {
      hint = is_video ? tr("Solo track: Only clips on soloed tracks get shown, the rest are hidden.")
                      : tr("Solo track: Only clips on soloed tracks get played, the rest are silenced.");
    }
    ui_widget_hover(w, id, hint);
  }
  return flipped;
}

// Covers the header's area of one row and, while a sweep runs, paints this track when the pointer
// is over it.
void toggle_group_icon_area(App_State* app, Toggle_Sweep* sweep, int64_t sweep_row, Track_Handle track, UI_ID seed,
                            float y, float height) {
  UI_Context* ui = &app->ui;
  UI_ID id = track_toggle_area_id(track_header_id(seed, track));
  UI_Block* area = ui_widget_block(ui, id, ui_size(UI_Size_Type::fraction_of_parent, 1),
                                   _header_size(UI_Size_Type::pixels, height), ui_block_hittest,
                                   UI_Layout_Direction::horizontal, 0);
  _header_place(area, 0, y);
  if (!sweep->active || !ui_mouse_over(ui, id)) return;
  // Every row between the last painted one and this one, so that a pointer
  // that skipped headers between two frames still paints them.
  Timeline_Document* doc = app->project.timeline;
  // If the last painted row was 1 and the pointer is now at -2, the range is -2 to 1: the loop
  // paints -1 and 1, passes over the boundary at 0, and leaves -2 to the call after it. Painting
  // row 1 again is harmless, as it gets the same value.
  int64_t lo = std::min(sweep->current_row, sweep_row), hi = std::max(sweep->current_row, sweep_row);
  for (int64_t r = lo; r <= hi; r++) {
    if (r == 0 || r == sweep_row) continue;
    track_flag_set(doc, _header_sweep_track(doc, r), sweep->bit, sweep->value);
  }
  track_flag_set(doc, track, sweep->bit, sweep->value);
  // The next stretch starts here, so a pointer that turns back is also followed without gaps.
  sweep->current_row = sweep_row;
}

// Handles the press and drag on a row's divider, then draws it as a grip with a one-point line in
// the middle that shows while lit.
void track_div_h_draggable(App_State* app, Panel_State_Timeline* state, UI_ID id, Track_Handle track,
                           int64_t min_height, int32_t direction) {
  UI_Context* ui = &app->ui;
  Track_Headers_State* s = &app->editor.track_headers;
  float y = ui_mouse_logical(ui, 1);
  if (ui_pressed(ui, id)) {
    _track_height_uncached(app, track);  // makes the entry when the row never had one
    auto it = app->track_heights.find(track);
    // Pointer and height are kept from the press, and each frame measures from them. Rounding does
    // not add up, and a pointer that went past the least height finds the same height at the same
    // place on its way back.
    s->divider_press_y = y;
    s->divider_press_height = it != app->track_heights.end() ? it->second : min_height;
  }
  bool held = ui_held(ui, id);
  if (held) {
    state->any_track_div_dragging = true;
    // With a direction of -1, a height of 40 at the press and the pointer 12.6 points further up,
    // the change is 12.6, cut to 12, and the row becomes 52 points high.
    int64_t height = s->divider_press_height + (int64_t)std::trunc((float)direction * (y - s->divider_press_y));
    // The least height is applied to the result, not to the stored press height, so the drag can
    // still grow the row again.
    timeline_track_height_schedule(app, track, std::max(height, min_height));
  }
  bool lit = held || ui_hovered(ui, id);
  UI_Block* divider = ui_widget_block(ui, id, ui_size(UI_Size_Type::fill, 1),
                                      _header_size(UI_Size_Type::pixels, TRACK_DIVIDER_HEIGHT), ui_block_hittest,
                                      UI_Layout_Direction::vertical, 0);
  divider->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, divider);
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), _header_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, lit ? app->widgets.theme.palette.color_frame_highlight : 0);
  ui_parent_pop(ui);
  if (lit) ui_request_cursor(ui, UI_Cursor::size_ns);
}
