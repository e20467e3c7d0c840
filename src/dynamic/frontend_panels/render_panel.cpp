/*
 * Draws the Render panel and applies its edits directly to the timeline and the project document.
 * panel_render builds the scrolled body, fills one row context and passes it through the video,
 * audio and output sections, then to render_controls. Number rows copy the stored value into a
 * local, let the widget edit that copy, and write back a snapped or clamped result only while no
 * export runs. Live changes and checkpoints are tracked apart, so a drag updates the project as it
 * moves but is stored as one step. The edit contexts outlive a frame in a Render_Fields object
 * kept by the UI under the panel's id.
 */
#include "src/dynamic/frontend_panels/render_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/encoder/configuration.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend_panels/render_rows.h"
#include "src/dynamic/frontend_panels/rows.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/translate.h"

// Must stay in ascending order, because render_list_step takes the first larger or last smaller
// entry as the neighbour.
const int64_t RENDER_SAMPLE_RATES[11] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
// In bits per second. _audio_section holds the same eight steps in thousands, so a change here has
// to be made there too.
const int64_t RENDER_AUDIO_BITRATES[8] = {64000, 96000, 128000, 160000, 192000, 224000, 256000, 320000};

// Keeps a video side even and within 2 to 16384. An odd value moves on in the direction of the
// edit: from 1920, 1921 becomes 1922 and 1919 becomes 1918. Always rounding one way would make a
// single step in the other direction snap back.
int64_t render_size_step(int64_t old_value, int64_t typed) {
  int64_t v = typed;
  if (v % 2 != 0) v += v > old_value ? 1 : -1;
  return std::clamp<int64_t>(v, 2, 16384);
}

// Derives the other side from the one just edited. Rounding half the size and doubling it gives
// the nearest even number: width 1000 at 16:9 is 562.5, half is 281.25, rounded 281, result 562.
int64_t render_linked_size(int64_t value, float aspect, bool from_width) {
  // Written as a negation so that NaN is caught along with zero and negative ratios.
  if (!(aspect > 0)) return 2;
  double half = from_width ? (double)value / aspect / 2.0 : (double)aspect * (double)value / 2.0;
  double v = 2.0 * std::floor(half + 0.5);
  // Clamped while still a double, so a huge result cannot overflow the conversion to an integer.
  return (int64_t)std::clamp(v, 2.0, 16384.0);
}

// Moves one entry along the list in the direction of the edit; how far the typed value lies does
// not matter. From 48000, both 49000 and 192000 give 88200. Past either end the last or first
// entry is kept.
int64_t render_list_step(int64_t stored, int64_t typed, std::span<const int64_t> list) {
  // front() and back() below need at least one entry.
  if (list.empty()) return stored;
  if (typed > stored) {
    for (int64_t v : list) {
      if (v > stored) return v;
    }
    return list.back();
  }
  if (typed < stored) {
    // The test comes before the decrement, so the unsigned index reaches 0 without wrapping
    // around.
    for (size_t i = list.size(); i-- > 0;) {
      if (list[i] < stored) return list[i];
    }
    return list.front();
  }
  // Typed equals stored: a stored value that is not in the list goes to its nearest entry. On a
  // tie the earlier, lower one stays, because the comparison is strict.
  int64_t best = list.front();
  for (int64_t v : list) {
    if (std::llabs(v - stored) < std::llabs(best - stored)) best = v;
  }
  return best;
}

// Length of the encoded range in whole seconds, rounded down. Markers are in frames, and a missing
// end marker is replaced by the timeline's end converted to frames: 10,000,000,000 * 30 /
// 1,000,000,000 = 300. With a begin marker at 45 that leaves 255 frames, or 8 seconds.
int64_t render_length_seconds(const App_State* app) {
  const Timeline_Document* t = app->project.timeline;
  int64_t fps = t->sequence_timebase;
  // Also guards the division by fps at the end.
  if (fps < 1) return 0;
  int64_t begin = t->has_encode_begin ? t->encode_begin : 0;
  // The product is formed in 128 bits because time times frame rate could exceed 64, and the
  // result is capped at the largest 32-bit unsigned value.
  int64_t end = t->has_encode_end ? (int64_t)t->encode_end
                                  : (int64_t)std::min<__int128>((__int128)timeline_end_time(t) * fps / 1'000'000'000,
                                                                 4294967295);
  // Markers in the wrong order count as an empty range.
  return end < begin ? 0 : (end - begin) / fps;
}

// Uses decimal units: 60 seconds at 8,192,000 bits per second is 61,440,000 bytes, shown as
// "~61.44 MB". From 1000 MB on the text switches to GB.
std::string render_size_estimate(int64_t seconds, int64_t bits_per_second) {
  double megabytes = (double)((__int128)seconds * bits_per_second / 8) / 1e6;
  char text[64];
  if (megabytes >= 1000) {
    std::snprintf(text, sizeof text, "~%.2f GB", megabytes / 1000);
  } else {
    std::snprintf(text, sizeof text, "~%.2f MB", megabytes);
  }
  return text;
}

// Builds a control's id from the panel and a name, so equal names in two panels start from
// different seeds. The result depends on nothing else and is therefore the same in each frame,
// which lookups of retained state rely on. A null name hashes like an empty one, and 0 is never
// returned.
UI_ID render_control_id(UI_ID panel, const char* name) {
  uint32_t hash = (uint32_t)panel * 2654435761u + 0x72656e64u;
  for (const char* p = name; p && *p; p++) hash = (hash ^ (uint8_t)*p) * 16777619u;
  return (UI_ID)(hash ? hash : 1);
}

namespace {

constexpr float RENDER_FIELD_HEIGHT = RENDER_ROW_HEIGHT + 4;

// Constructs in place: the memory comes from ui_memory_object, which is given this function and
// the one below.
void _fields_construct(void* p) { new (p) Render_Fields(); }
// Releases each edit context before the object's own destructor runs, and leaves the memory itself
// alone. An edit context added to Render_Fields has to be added to this list as well.
void _fields_destroy(void* p) {
  Render_Fields* f = (Render_Fields*)p;
  for (UI_Text_Edit_Context* c : {&f->width, &f->height, &f->fps, &f->bpp, &f->bitrate, &f->sample_rate,
                                  &f->audio_bitrate, &f->filename, &f->qp, &f->keyframe, &f->bframes, &f->lookahead,
                                  &f->aq_strength}) {
    ui_text_edit_context_destroy(c);
  }
  f->~Render_Fields();
}

// The flags are independent: while dragging, changed comes without checkpoint, and the end of a
// drag can bring checkpoint without changed. Callers therefore test them separately.
struct Field_Change {
  bool changed;
  bool checkpoint;  // store the step now: typed, or a drag just ended
};

// A monospaced number box of the panel; drags step by `drag_step`.
UI_Text_Edit_Args _box_args(App_State* app, Render_Row_Context& r, const char* name, UI_Text_Field_Kind kind,
                            float width, float drag_step, const char* format, bool disabled) {
  UI_Text_Edit_Args a = {};
  a.id = render_control_id(r.panel, name);
  a.kind = kind;
  a.style = ui_field_style_number_box;
  // The box does not limit the value; the callers snap or clamp it when they write it back.
  a.flags = (disabled ? ui_field_disabled : 0u) | ui_field_unclamped;
  a.font = app->ui_style->fonts[(int)UI_Font_Style::mono];
  a.font_size = RENDER_TEXT_SMALL;
  a.drag_speed = drag_step;
  a.drag_format = format;
  a.width = width;
  a.height = RENDER_FIELD_HEIGHT;
  a.tab_navigation = r.tab;
  return a;
}

// A typed change stores its step at once, a drag when it ends.
Field_Change _change(UI_Text_Edit_Context* c, bool changed) {
  Field_Change out = {changed, (changed && !c->drag_active) || c->drag_release_checkpoint};
  // Clearing the flag makes the end of a drag count once; left set, it would request a checkpoint
  // in the next frame too.
  c->drag_release_checkpoint = false;
  return out;
}

// The widget writes straight into *value. Callers pass a local copy, because the snapping
// functions still need the old stored value to tell the direction of the edit.
Field_Change _number(App_State* app, Render_Row_Context& r, UI_Text_Edit_Context* c, const char* name, int64_t* value,
                     float min_width, float drag_step, bool disabled) {
  UI_Text_Edit_Args a = _box_args(app, r, name, UI_Text_Field_Kind::integer, min_width, drag_step, "%.2f", disabled);
  return _change(c, ui_number_field_int_drag(&app->widgets, c, value, a));
}

Field_Change _real(App_State* app, Render_Row_Context& r, UI_Text_Edit_Context* c, const char* name, float* value,
                   const char* format, float drag_step, bool disabled) {
  UI_Text_Edit_Args a = _box_args(app, r, name, UI_Text_Field_Kind::real, 56, drag_step, format, disabled);
  return _change(c, ui_number_field_f32(&app->widgets, c, value, a));
}

// The order of rows matters: size, frame rate and codec are written back before the encoder is
// resolved and the bitrate worked out, so the lower rows already show this frame's edits.
void _video_section(App_State* app, Render_Row_Context& r, Panel_State_Render* s, Render_Fields* f) {
  Timeline_Document* t = app->project.timeline;
  Project_Document* d = &app->project.document;
  Render_Settings& rs = d->render_settings;
  bool busy = r.running;
  const UI_Widget_Theme& th = *app->ui_style;

  // Resolution, with the link keeping the ratio of before a drag.
  render_row_begin(app);
  render_label_column(app, tr("Resolution:"), 0.5f);
  render_gap(app, 5);
  // The ratio is taken only while neither box is dragged. Taking it during a drag would feed the
  // rounding and clamping of each frame into the next one and let the ratio drift. The height test
  // avoids a division by zero.
  if (!f->width.drag_active && !f->height.drag_active && t->master_video_size_y > 0) {
    s->resolution_link_aspect = (float)t->master_video_size_x / (float)t->master_video_size_y;
  }
  int64_t w = t->master_video_size_x, h = t->master_video_size_y;
  Field_Change cw = _number(app, r, &f->width, "width", &w, 50, 10, busy);
  render_text(app, UI_Font_Style::mono, th.palette.color_text_0, "x", RENDER_TEXT_SMALL);
  render_gap(app, 6);
  Field_Change ch = _number(app, r, &f->height, "height", &h, 50, 10, busy);
  render_gap(app, 5);
  ui_checkbox_icon(&app->widgets, UI_Icon::link, UI_Icon::link, render_control_id(r.panel, "resolution_link"),
                   &s->resolution_linked, busy, tr("Keep the aspect ratio"), 12);
  render_row_end(app);
  // The width is snapped first and the height follows from the snapped value: with 1920 x 1080
  // linked, typing 1281 gives 1280 and then 720.
  if (cw.changed && !busy) {
    t->master_video_size_x = render_size_step(t->master_video_size_x, w);
    if (s->resolution_linked) {
      t->master_video_size_y = render_linked_size(t->master_video_size_x, s->resolution_link_aspect, true);
    }
  }
  if (ch.changed && !busy) {
    t->master_video_size_y = render_size_step(t->master_video_size_y, h);
    if (s->resolution_linked) {
      t->master_video_size_x = render_linked_size(t->master_video_size_y, s->resolution_link_aspect, false);
    }
  }
  // One checkpoint covers both sides, since the link may have changed the other one as well.
  if ((cw.checkpoint || ch.checkpoint) && !busy) action_checkpoint(app, true, "Resolution changed");

  char text[96];
  std::snprintf(text, sizeof text, "%.3f",
                t->master_video_size_y > 0 ? (double)t->master_video_size_x / (double)t->master_video_size_y : 0.0);
  render_prop_row(app, tr("Aspect ratio:"), text, 0, 0.5f);

  render_row_begin(app);
  render_label_column(app, tr("Sequence frame rate:"), 0.5f);
  render_gap(app, 5);
  int64_t fps = t->sequence_timebase;
  bool playing = app->transport.playing.load(std::memory_order_relaxed);
  // The frame rate is locked during playback too, not only during an export.
  Field_Change cf = _number(app, r, &f->fps, "frame_rate", &fps, 56, 1, busy || playing);
  render_row_end(app);
  if (cf.changed && fps > 0 && !busy) {
    // The call reports whether the rate was applied; a rate that was not applied stores no
    // checkpoint, and during a drag the checkpoint waits for the end.
    bool applied = timeline_set_frame_rate(t, fps, false);
    if (applied && !f->fps.drag_active) action_checkpoint(app, true, "Sequence frame rate changed");
  } else if (cf.checkpoint && !busy && !cf.changed) {
    // Reached when a drag ends in a frame that brings no new value.
    action_checkpoint(app, true, "Sequence frame rate changed");
  }

  // Codec: a preset that still holds follows the codec.
  static const char* const CODECS[] = {"H.264", "AV1", "ProRes"};
  // The combo works with indices that are cast to and from Encoder_Codec, so the names must stay
  // in the order of the enum's values.
  int64_t codec = render_combo_row(app, r, tr("Codec:"), "codec", CODECS, 3, (int64_t)rs.codec, busy);
  if (codec != (int64_t)rs.codec && !busy) {
    encoder_change_codec(&rs, (Encoder_Codec)codec);
    action_checkpoint(app, true, "Codec changed");
  }
  bool prores = rs.codec == Encoder_Codec::prores;

  // Bit depth: the effective depth is shown; the document keeps the choice.
  Encoder_Resolved resolved = render_resolved_encoder(app, rs);
  Render_Settings effective = render_effective_settings(app, rs);
  // ProRes counts as 10-bit capable whatever features the resolved encoder reports.
  bool ten_ok = prores || encoder_has(resolved.features, encoder_feature_ten_bit);
  render_row_begin(app);
  render_label_column(app, tr("Bit depth:"), 0.5f);
  const char* eight_hint = prores ? tr("ProRes only renders 10-bit output.") : tr("Standard 8-bit output, plays everywhere.");
  const char* ten_hint = prores     ? tr("ProRes only renders 10-bit output.")
                         : !ten_ok ? tr("The selected encoder cannot output 10-bit.")
                                   : tr("10-bit output. Gradients and fades stay free of banding, and 10-bit sources "
                                        "keep their precision.");
  // The highlight follows the effective depth, while a click below writes to the document's own
  // settings. The two can differ when the encoder cannot deliver the chosen depth.
  bool eight = render_segment_button(app, r, "depth_8", tr("8-bit"), effective.bit_depth == Encoder_Bit_Depth::eight,
                                     busy || prores, eight_hint, 0, 2);
  bool ten = render_segment_button(app, r, "depth_10", tr("10-bit"), effective.bit_depth == Encoder_Bit_Depth::ten,
                                   busy || !ten_ok, ten_hint, 1, 2);
  render_row_end(app);
  if ((eight || ten) && !busy) {
    rs.bit_depth = ten ? Encoder_Bit_Depth::ten : Encoder_Bit_Depth::eight;
    action_checkpoint(app, true, "Bit depth changed");
  }

  if (prores) {
    static const char* const PROFILES[] = {TR_NOOP("ProRes 422 Proxy"), TR_NOOP("ProRes 422 LT"), TR_NOOP("ProRes 422"),
                                           TR_NOOP("ProRes 422 HQ")};
    const char* items[4];
    // The static table holds untranslated names; translating at draw time lets the labels follow
    // the current language.
    for (int i = 0; i < 4; i++) items[i] = tr(PROFILES[i]);
    // As with the codec, the index is cast to the enum, so the order of PROFILES matters.
    int64_t p = render_combo_row(app, r, tr("Profile:"), "prores_profile", items, 4, (int64_t)rs.prores_profile, busy);
    if (p != (int64_t)rs.prores_profile && !busy) {
      rs.prores_profile = (Encoder_ProRes_Profile)p;
      action_checkpoint(app, true, "ProRes profile changed");
    }
  } else {
    static const char* const PRESETS[] = {TR_NOOP("Fast"), TR_NOOP("Balanced"), TR_NOOP("High"), TR_NOOP("Max")};
    const char* items[4];
    for (int i = 0; i < 4; i++) items[i] = tr(PRESETS[i]);
    bool matches = encoder_matches_preset(rs);
    // Choosing any item applies it, the current one too.
    int64_t chosen = -1;
    // With settings that match no preset, -1 leaves every item unselected and "(Custom)" is passed
    // as the text. The pick arrives through chosen, which stays -1 when nothing was picked.
    render_combo_row(app, r, tr("Preset:"), "preset", items, 4, matches ? (int64_t)rs.preset : -1, busy,
                     matches ? nullptr : tr("(Custom)"), &chosen);
    if (chosen >= 0 && !busy) {
      encoder_apply_preset(&rs, (Encoder_Preset)chosen);
      action_checkpoint(app, true, "Preset changed");
    }
  }

  if (!prores) {
    // Uses the rate method the encoder can really run, which may not be the stored one, so that
    // label and locking fit the encode.
    Rate_Family family = render_rate_family(encoder_pick_supported_option(rs.rate_method, resolved.features));
    bool quality = family == Rate_Family::quality;
    // Pixels per second, the factor between bitrate and bits per pixel. 1920 x 1080 at 60 gives
    // 124,416,000.
    int64_t wh = t->master_video_size_x * t->master_video_size_y * std::max<int64_t>(t->sequence_timebase, 1);
    render_row_begin(app);
    render_label_column(app, family == Rate_Family::hybrid ? tr("Max bitrate:") : tr("Target bitrate:"), 0.5f);
    render_gap(app, 5);
    // Only bits per pixel is stored. The bitrate is worked out from it each time, so it changes
    // along with resolution and frame rate.
    float mbps = (float)((double)encoder_video_bitrate(t->master_video_size_x, t->master_video_size_y,
                                                       t->sequence_timebase, d->bits_per_pixel) /
                         1e6);
    Field_Change cb = _real(app, r, &f->bitrate, "video_bitrate", &mbps, "%.2f", 1, busy || quality);
    render_gap(app, 2);
    render_text(app, UI_Font_Style::mono, th.text_dimmed[1], "Mbps", RENDER_TEXT_SMALL);
    render_row_end(app);
    // Converts the typed bitrate back: at 1920 x 1080 and 60 fps, 12.4416 Mbps becomes 0.1, while
    // 200 Mbps would be about 1.61 and is held at 1.0.
    if (cb.changed && !busy && wh > 0) d->bits_per_pixel = std::clamp((float)(mbps * 1e6 / (double)wh), 0.01f, 1.0f);
    if (cb.checkpoint && !busy) action_checkpoint(app, true, "Video bitrate changed");

    render_row_begin(app);
    render_label_column(app, tr("Bits per pixel:"), 0.5f);
    render_gap(app, 5);
    // Read after the bitrate row has written back, so both rows agree within the same frame.
    float bpp = d->bits_per_pixel;
    Field_Change cp = _real(app, r, &f->bpp, "bits_per_pixel", &bpp, "%.3f", 0.01f, busy || quality);
    render_row_end(app);
    if (cp.changed && !busy) d->bits_per_pixel = std::clamp(bpp, 0.01f, 1.0f);
    if (cp.checkpoint && !busy) action_checkpoint(app, true, "Bits per pixel changed");
  }
  render_gap_v(app, 10);
  render_advanced_block(app, r, s, resolved, f);
}

void _audio_section(App_State* app, Render_Row_Context& r, Render_Fields* f) {
  Project_Document* d = &app->project.document;
  const UI_Widget_Theme& th = *app->ui_style;
  bool busy = r.running;
  render_row_begin(app);
  render_label_column(app, tr("Audio sample rate:"), 0.5f);
  render_gap(app, 5);
  int64_t rate = d->audio_sample_rate;
  Field_Change cr = _number(app, r, &f->sample_rate, "sample_rate", &rate, 64, 1000, busy);
  render_gap(app, 2);
  render_text(app, UI_Font_Style::mono, th.text_dimmed[1], "Hz", RENDER_TEXT_SMALL);
  render_row_end(app);
  // The typed number only sets the direction: with 48000 stored, 47000 selects 44100.
  if (cr.changed && !busy) d->audio_sample_rate = render_list_step(d->audio_sample_rate, rate, RENDER_SAMPLE_RATES);
  if (cr.checkpoint && !busy) action_checkpoint(app, true, "Audio sample rate changed");

  render_row_begin(app);
  render_label_column(app, tr("Audio bitrate:"), 0.5f);
  render_gap(app, 5);
  // Shown in thousands of bits per second, while the document stores bits per second.
  int64_t kbps = d->audio_bitrate / 1000;
  Field_Change ca = _number(app, r, &f->audio_bitrate, "audio_bitrate", &kbps, 64, 8, busy);
  render_gap(app, 2);
  render_text(app, UI_Font_Style::mono, th.text_dimmed[1], "kbps", RENDER_TEXT_SMALL);
  render_row_end(app);
  if (ca.changed && !busy) {
    static const int64_t KBPS[] = {64, 96, 128, 160, 192, 224, 256, 320};
    // Both sides are compared in thousands and the result is scaled back: 192000 stored and 200
    // typed gives 224, stored as 224000.
    d->audio_bitrate = 1000 * render_list_step(d->audio_bitrate / 1000, kbps, KBPS);
  }
  if (ca.checkpoint && !busy) action_checkpoint(app, true, "Audio bitrate changed");
  render_prop_row(app, tr("Audio format:"), "f32 stereo (AAC)", 0, 0.5f);
}

void _output_section(App_State* app, Render_Row_Context& r, Render_Fields* f) {
  const Timeline_Document* t = app->project.timeline;
  const Project_Document* d = &app->project.document;
  const Render_Settings& rs = d->render_settings;
  Export_State* e = &app->export_state;
  const UI_Widget_Theme& th = *app->ui_style;
  bool busy = r.running;
  int64_t seconds = render_length_seconds(app);
  char length[48];
  // Minutes are not split into hours: 3725 seconds reads 62:05.
  std::snprintf(length, sizeof length, "%d:%02d", (int)(seconds / 60), (int)(seconds % 60));
  Encoder_Resolved resolved = render_resolved_encoder(app, rs);
  Rate_Family family = render_rate_family(encoder_pick_supported_option(rs.rate_method, resolved.features));
  // ProRes and quality-based encoding have no target bitrate to multiply by the length, so no size
  // is estimated.
  if (rs.codec == Encoder_Codec::prores || family == Rate_Family::quality) {
    render_prop_row(app, tr("Length:"), length, 0, 0.5f);
    render_prop_row(app, tr("Est. file size:"), tr("varies with footage"), 0, 0.5f);
  } else {
    // An unset audio bitrate is counted as 192000 in the estimate; the document is not changed.
    int64_t audio = d->audio_bitrate < 1 ? 192000 : d->audio_bitrate;
    int64_t total = audio + encoder_video_bitrate(t->master_video_size_x, t->master_video_size_y,
                                                  t->sequence_timebase, d->bits_per_pixel);
    char text[48];
    std::snprintf(text, sizeof text, "%.2f Mbps", (double)total / 1e6);
    render_prop_row(app, tr("Total bitrate:"), text, 0, 0.5f);
    render_prop_row(app, tr("Length:"), length, 0, 0.5f);
    render_prop_row(app, tr("Est. max file size:"), render_size_estimate(seconds, total), 0, 0.5f);
  }

  render_row_begin(app);
  render_label_column(app, tr("Overwrite if exists:"), 0.5f);
  render_gap(app, 5);
  ui_checkbox(&app->widgets, render_control_id(r.panel, "overwrite"), (int32_t)RENDER_TEXT_NORMAL, &e->overwrite,
              tr("Off: keep existing files by appending a number like (1). On: overwrite the file with the same "
                 "name."));
  render_row_end(app);

  render_row_begin(app);
  render_label_column(app, tr("File name:"), 0.5f);
  render_gap(app, 5);
  std::string& name = app->project_files.render_filename;
  // The widget edits a copy, so nothing reaches the project's file name while an export runs.
  std::string edited = name;
  UI_Text_Edit_Args a = {};
  a.id = render_control_id(r.panel, "file_name");
  a.kind = UI_Text_Field_Kind::text;
  a.flags = busy ? ui_field_disabled : 0u;
  a.font = -1;
  a.font_size = RENDER_TEXT_SMALL;
  a.width = -1;
  a.height = RENDER_FIELD_HEIGHT;
  a.max_length = 255;
  a.tab_navigation = r.tab;
  UI_Text_Edit_Text_Result tr_result = ui_text_edit_text(&app->widgets, &f->filename, &edited, a);
  // The extension follows the codec and is drawn beside the box, not kept in the name.
  render_text(app, UI_Font_Style::mono, th.text_dimmed[1], rs.codec == Encoder_Codec::prores ? ".mov" : ".mp4",
              RENDER_TEXT_SMALL);
  render_row_end(app);
  if ((tr_result.committed || tr_result.modified) && !busy) {
    // A typed extension is removed here, as the label after the box already supplies one.
    std::string stripped = encoder_strip_extension(edited);
    if (stripped != name) name = stripped;
  }

  render_row_begin(app);
  render_label_column(app, tr("Output directory:"), 0.5f);
  render_gap(app, 5);
  UI_Button_Args b = {};
  b.id = render_control_id(r.panel, "browse");
  b.label = tr("Browse...");
  b.icon = UI_Icon::open;
  b.disabled = busy;
  b.width = -1;
  b.height = 0.7f * RENDER_FIELD_HEIGHT;
  b.font_size = RENDER_TEXT_NORMAL;
  for (float& c : b.corners) c = -1;
  b.hint = tr("Browse to set output file and directory.");
  b.tab_navigation = r.tab;
  // Only queues an action; the choice of a file is not handled inside the drawing code.
  if (ui_button_standard(&app->widgets, b)) push_action(app, Action_Type::render_pick_output, action_params_none());
  render_row_end(app);
  // During an export this shows the folder of the running job, otherwise the one that the current
  // project files and configuration lead to.
  std::string folder = busy ? render_running_folder(e)
                            : encoder_compute_target_dir(&app->project_files, &app->config, &app->folders);
  render_prop_row_long(app, folder);
}

}  // namespace

void panel_render(App_State* app, UI_ID panel, Panel_State_Render* state) {
  UI_Context* ui = &app->ui;
  bool focused = app->editor.focused_panel == (Panel_Handle)panel;
  if (focused) panel_tab_navigation_begin(app, &state->tab_navigation);
  // Runs on the first draw only, so the link starts switched on and later keeps what the user
  // chose.
  if (!state->init) {
    state->init = true;
    state->resolution_linked = true;
  }
  // Finds the same object again through its id in each frame, which keeps cursor and drag state
  // alive. The result can be null, so it is tested before the sections are drawn.
  Render_Fields* fields = (Render_Fields*)ui_memory_object(&app->widgets, render_control_id(panel, "fields"),
                                                           (int64_t)sizeof(Render_Fields), _fields_construct,
                                                           _fields_destroy);
  UI_Block* body = ui_widget_block(ui, render_control_id(panel, "body"), render_fill(), render_fill(),
                                   ui_block_hittest, UI_Layout_Direction::vertical, 0);
  panel_row_style_make(app, body, focused);
  ui_parent_push(ui, body);
  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = scroll.size[1] = render_fill();
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  scroll.smooth = 1;
  scroll.wheel_step = 3 * app->ui_style->line_height;
  ui_scrollview_begin(&app->widgets, render_control_id(panel, "scroll"), scroll);
  UI_Block* content = ui_widget_block(ui, render_control_id(panel, "content"), render_fill(), render_children(), 0,
                                      UI_Layout_Direction::vertical, 0);
  content->layout.margin[0] = content->layout.margin[1] = 8;
  ui_parent_push(ui, content);

  Render_Row_Context r = {};
  r.panel = panel;
  r.tab = &state->tab_navigation;
  // Read once for the whole frame, so the rows agree on whether they are locked.
  r.running = export_running(&app->export_state);
  if (fields) {
    panel_section_title(app, tr("Video"));
    render_section_begin(app);
    _video_section(app, r, state, fields);
    render_section_end(app);
    panel_section_title(app, tr("Audio"));
    render_section_begin(app);
    _audio_section(app, r, fields);
    render_section_end(app);
    panel_section_title(app, tr("Output"));
    render_section_begin(app);
    _output_section(app, r, fields);
    render_section_end(app);
  }
  // Drawn even without the fields object, and after the sections, so it works with the values they
  // have just written.
  render_controls(app, r);

  // Closes in reverse order of opening: content, scroll view, body. Each push needs its pop, or
  // whatever is drawn next would land in the wrong parent.
  ui_parent_pop(ui);
  ui_scrollview_end(&app->widgets);
  ui_parent_pop(ui);
  if (focused) panel_tab_navigation_end(&state->tab_navigation);
}
