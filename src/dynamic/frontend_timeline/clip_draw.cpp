/*
 * Builds the blocks of a timeline clip for one frame: body, waveform or colour strip, transitions,
 * label with badges, trim handles and snap marks. `timeline_clip_draw` places and culls the clip,
 * pushes its block as parent and adds the parts in paint order; helpers above it fill the shader
 * values and choose texts and colours. Block IDs are derived from a part constant, the clip handle
 * and the panel, so the same part is found again next frame and in other code. The draw context
 * carries what clips share in a frame, such as the sync cache, the snap state and the trim press
 * that is reported back. The last functions draw keyframe markers and do not depend on clips.
 */
#include "src/dynamic/frontend_timeline/clip_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/text/utf8.h"
#include "lib/ui/draw.h"
#include "lib/ui/icon.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/frontend_timeline/snap.h"
#include "src/dynamic/frontend_timeline/trim.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/waveform.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/translate.h"

namespace {

// Block kinds of a clip, mixed with the panel's ID and the clip's handle.
constexpr uint32_t CLIP_ID_CLIP = 0x6c1b7a01u;
constexpr uint32_t CLIP_ID_LABEL = 0x6c1b7a02u;
constexpr uint32_t CLIP_ID_NAME = 0x6c1b7a03u;
constexpr uint32_t CLIP_ID_DOT = 0x6c1b7a04u;
constexpr uint32_t CLIP_ID_SPEED = 0x6c1b7a05u;
constexpr uint32_t CLIP_ID_FOCUS = 0x6c1b7a06u;
constexpr uint32_t CLIP_ID_STRIP = 0x6c1b7a07u;
constexpr uint32_t CLIP_ID_TRANSITION = 0x6c1b7a08u;  // + 2 per transition slot
// Transition blocks take two constants per kind, starting at 0x08, so kinds 0 to 11 end at 0x1f,
// just below this one. A kind of 12 would collide with the handles.
constexpr uint32_t CLIP_ID_TRANSITION_HANDLE = 0x6c1b7a20u;  // + the transition's kind
constexpr uint32_t CLIP_ID_EXTENT = 0x6c1b7a30u;
constexpr uint32_t CLIP_ID_SNAP_MARK = 0x6c1b7a31u;       // + 1 at the end edge
constexpr uint32_t CLIP_ID_SNAP_MARK_FILL = 0x6c1b7a33u;  // + 1 at the end edge

constexpr float CLIP_DRAW_CLIP_ROUNDNESS = 3;
constexpr float CLIP_DRAW_LABEL_SIZE = 16;
constexpr float CLIP_DRAW_LABEL_MAX_BYTES = 128;
constexpr float CLIP_DRAW_TRANSITION_HANDLE = 4.5f;
constexpr double CLIP_DRAW_WAVE_PERIOD = 40960.0 / 3.0;

// Shader numbers of the painter.
constexpr int32_t CLIP_DRAW_SHADER_WAVEFORM = 1;
constexpr int32_t CLIP_DRAW_SHADER_COLOR_STRIP = 2;

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, so an offset and its
// negative round to mirrored pixels.
double clip_draw_round_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Packs the four channels with the first in the top byte. Values are clamped to 0..1 and a
// non-finite one becomes 0, so {1, 0.5, 0, 1} gives 0xFF8000FF.
UI_Color clip_draw_byte_color(const float c[4]) {
  uint32_t out = 0;
  for (int i = 0; i < 4; i++) {
    float v = std::isfinite(c[i]) ? std::clamp(c[i], 0.0f, 1.0f) : 0.0f;
    out = out << 8 | (uint32_t)std::lround(v * 255);
  }
  return out;
}

// Looks for the stream's own `index` field, which need not equal its place in the array. Null
// media or an unknown index gives null, which the callers have to handle.
const Media_Stream* clip_draw_stream(const Media_File* media, int32_t index) {
  if (!media) return nullptr;
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    if (media->streams[i].index == index) return &media->streams[i];
  }
  return nullptr;
}

// The first match in the clip's effect order wins. Handles that no longer resolve to an effect are
// skipped, not treated as the end of the list.
const Effect* clip_draw_effect_of_kind(const Timeline_Document* doc, const Clip* clip, Effect_Kind kind) {
  for (int64_t i = 0; i < clip->effect_count && i < CLIP_MAX_EFFECTS; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (e && e->params.kind == kind) return e;
  }
  return nullptr;
}

// Media still loading does not count as missing; having no media at all does. Text and colour
// clips may therefore report true here, which is why the status dot checks the clip type first.
bool clip_draw_media_missing(const Media_File* media) {
  return !media || media->load_state.load(std::memory_order_acquire) == Media_Load_State::fail;
}

// Whether the clip's group agrees with it; consensus looked up once per
// group and frame.
bool clip_draw_in_sync(Timeline_Draw_Context* ctx, const Clip* clip) {
  Timeline_Draw_Context::Sync_Entry* entry = nullptr;
  for (auto& e : ctx->sync_cache) {
    if (e.group == clip->sync_group) entry = &e;
  }
  if (!entry) {
    Sync_Consensus c = clip_sync_consensus(ctx->doc, clip->sync_group, 0);
    ctx->sync_cache.push_back({clip->sync_group, c.ok, c.anchor, c.speed});
    // Taken from the container after the push, because adding an entry may move the ones a pointer
    // was taken to before.
    entry = &ctx->sync_cache.back();
  }
  // A group without a consensus shows no clip as out of sync. With one, a reversed clip is out of
  // sync whatever its anchor, and the others must match anchor and speed exactly, with no
  // tolerance.
  if (!entry->ok) return true;
  if (clip->reversed) return false;
  return clip_sync_anchor(clip) == entry->anchor && clip_speed(clip) == entry->speed;
}

// The effects badge: some effect switched off, or some channel keyframed.
void clip_draw_effect_state(const Timeline_Document* doc, const Clip* clip, bool* show, bool* keyframed) {
  *show = *keyframed = false;
  for (int64_t i = 0; i < clip->effect_count && i < CLIP_MAX_EFFECTS; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (!e) continue;
    // Bit 0 of the flags is the effect's on switch, so a cleared bit is what raises the badge.
    if (!(e->flags & 1)) *show = true;
    for (const Keyframe_Channel& ch : e->channels) {
      // An enabled channel without keyframes does not count. Keyframed implies shown, so the
      // caller can test for the diamond inside its badge branch.
      if (ch.enabled && ch.keyframes.count > 0) *show = *keyframed = true;
    }
  }
}

UI_Block* clip_draw_icon(UI_Context* ui, const UI_Widget_Theme& t, UI_Icon icon, UI_Color color, float size) {
  return ui_icon_glyph(ui, t, (uint32_t)icon, color, false, size);
}

void clip_draw_space(UI_Context* ui, float w) {
  UI_Block_Layout l = {};
  l.size[0] = tl_px(w);
  l.size[1] = tl_px(1);
  ui_block(ui, l, UI_Block_Style{});
}

// The 4 points after a badge, as part of its own measured width: a block
// fewer per badge, which a thousand clips feel.
UI_Block* clip_draw_gap(UI_Block* b) {
  // Widths not given in pixels stay as they are. Calling this twice on one block adds 8 points,
  // and code that needs the glyph's own width has to read it before the call.
  if (b->layout.size[0].type == UI_Size_Type::pixels) b->layout.size[0].value += 4;
  return b;
}

// Behind a clip whose edge or source a trim or slip moves: the span its
// whole source would cover, so the user sees how far the edit can go.
void clip_draw_media_extent(const Timeline_Draw_Context* ctx, const Panel_State_Timeline* panel, const Clip* clip,
                            const Media_File* media, int64_t start, const Timeline_Clip_Row& row, uint8_t frame_flags,
                            UI_ID panel_id) {
  // Needs both a trim in the context and this clip's trim flag, so other clips add no block for
  // it.
  if (!ctx->trim || !media || !(frame_flags & clip_frame_trim_highlight)) return;
  Frontend_Handle_State state = ctx->trim->state;
  if (state != Frontend_Handle_State::begin && state != Frontend_Handle_State::end && state != Frontend_Handle_State::slip) {
    return;
  }
  if (clip->type != Clip_Type::video && clip->type != Clip_Type::audio) return;
  int64_t from = 0, to = 0;
  // Unknown or out-of-range media durations end here, since there is no source span to show.
  if (!timeline_clip_media_extent(clip, start, media->duration_us, &from, &to)) return;
  double W = ctx->window_width;
  // Bounded to one window width left of the area and two to the right. At high zoom the source can
  // span millions of points, more than a float coordinate holds precisely.
  double x0 = std::max((double)from / 1e9 * panel->zoom - panel->scroll_x, -W);
  double x1 = std::min((double)to / 1e9 * panel->zoom - panel->scroll_x, 2 * W);
  // Written as a negated comparison so that a NaN from the zoom arithmetic also leaves without a
  // block.
  if (!(x1 > x0)) return;
  const UI_Widget_Theme& t = ctx->widgets->theme;
  UI_Block* b = tl_rect(ctx->widgets->ui, timeline_clip_extent_id(panel_id, clip->handle), (float)x0, row.top + 1,
                        (float)(x1 - x0), std::max(row.height - 2, 0.0f), 0, ui_block_hatched_frame);
  b->style.colors[(int)UI_Color_Type::frame] = tl_alpha(t.text_dimmed[1], 0.5f);
  b->style.frame_thickness = 1;
  for (auto& r : b->style.corner_roundness) r = CLIP_DRAW_CLIP_ROUNDNESS;
}

// The snap mark at one edge of the clip block (the current parent): a bar
// the clip's height whose meter fills as the pointer pulls against the snap.
void clip_draw_snap_mark(Timeline_Draw_Context* ctx, Clip_Handle clip, bool end_edge, float clip_width,
                         float clip_height, UI_ID panel_id) {
  UI_Context* ui = ctx->widgets->ui;
  const UI_Widget_Theme& t = ctx->widgets->theme;
  // 0 at the snap point and 1 where the hold is used up; it sets both the height and the opacity
  // of the fill.
  float pull = timeline_snap_pull(ctx->snap);
  // children of the clip block sit one point up and left (its margin)
  float x = end_edge ? clip_width - TIMELINE_SNAP_MARK_WIDTH - 1 : -1;
  UI_Block* bar = tl_rect(ui, timeline_snap_mark_id(panel_id, clip, end_edge), x, -1, TIMELINE_SNAP_MARK_WIDTH,
                          std::max(clip_height, 0.0f), 0);
  // Aligned to the end of the vertical axis, so the fill grows upwards from the bottom of the bar.
  bar->layout.align[1] = UI_Align::end;
  ui_parent_push(ui, bar);
  UI_Block_Layout l = {};
  l.size[0] = tl_fill();
  // A pull of 0.5 fills half the bar's height, and the colour below then has an alpha of 0.25.
  l.size[1] = tl_fraction(pull);
  UI_Block_Style s = {};
  s.colors[(int)UI_Color_Type::fill] = tl_alpha(t.palette.color_meter_yellow, pull / 2);
  for (auto& r : s.corner_roundness) r = 2.5f;
  s.animation_flags = ui_animate_size_y;
  s.animation_alphas[ui_alpha_size_y] = t.animation_half_lives[1];
  ui_block(ui, l, s)->id = timeline_snap_mark_fill_id(panel_id, clip, end_edge);
  ui_parent_pop(ui);
}

}  // namespace

bool timeline_clip_media_extent(const Clip* clip, int64_t start, int64_t media_duration_us, int64_t* from,
                                int64_t* to) {
  // Refuses an unknown duration and one whose nanoseconds would pass the largest timeline time.
  // The outputs are left untouched then, so callers must check the result.
  if (media_duration_us <= 0 || media_duration_us > TIMELINE_TIME_MAX / 1000) return false;
  double s = clip_speed(clip);
  double D = (double)media_duration_us * 1000.0;
  double in = (double)clip->track_begin_ts;
  // Timeline distances from the clip's in point to the source's start and end. A 10 s source
  // entered at 2 s with speed 2 gives a = -1 s and b = 4 s, so a clip starting at 20 s has an
  // extent of 19 s to 24 s.
  double a = std::trunc(-in / s), b = std::trunc((D - in) / s);
  double len = (double)clip_length(clip);
  // A reversed clip meets its in point at its right edge, so distances run back from start +
  // length. With the same numbers and a length of 3 s, 23 + 1 and 23 - 4 give 24 s and 19 s.
  double lo = clip->reversed ? (double)start + len - a : (double)start + a;
  double hi = clip->reversed ? (double)start + len - b : (double)start + b;
  // The reversed case yields its ends in falling order; callers expect from <= to.
  if (lo > hi) std::swap(lo, hi);
  // held inside what a clip time can be, far past any view
  lo = std::clamp(lo, -(double)TIMELINE_TIME_MAX, (double)TIMELINE_TIME_MAX);
  // The clamp must come before the conversions below, as casting a double outside the int64 range
  // is undefined.
  hi = std::clamp(hi, -(double)TIMELINE_TIME_MAX, (double)TIMELINE_TIME_MAX);
  *from = (int64_t)lo;
  *to = (int64_t)hi;
  return true;
}

// Measures how far the unsnapped value has moved from the snapped one as a share of the hold
// distance. With a hold of 60 and a distance of 30 the result is 0.5; beyond the hold it stays at
// 1. Without an engaged snap it is 0.
float timeline_snap_pull(const Snap_State* snap) {
  if (!snap || !snap->engaged) return 0;
  double v = (double)snap->target - (double)snap->ref_offset;
  double pulled = std::fabs((double)snap->last_value - v);
  // The lower bound of 1 keeps a zero hold from dividing by zero.
  return (float)std::min(pulled / (double)std::max<int64_t>(snap->hold_ns, 1), 1.0);
}

// Positions are relative to the current parent. Negative sizes become 0, so callers may subtract
// insets freely, and the block is returned for further styling. Blocks that nobody needs to find
// again are given ID 0.
UI_Block* tl_rect(UI_Context* ui, UI_ID id, float x, float y, float w, float h, UI_Color fill, uint32_t flags) {
  UI_Block_Layout l = {};
  l.size[0] = tl_px(std::max(w, 0.0f));
  l.size[1] = tl_px(std::max(h, 0.0f));
  l.position[0] = tl_at(x);
  l.position[1] = tl_at(y);
  l.flags = flags;
  UI_Block_Style s = {};
  s.colors[(int)UI_Color_Type::fill] = fill;
  UI_Block* b = ui_block(ui, l, s);
  b->id = id;
  return b;
}

// Hashes the handle with the part's constant as seed, then mixes in the panel, so one clip shown
// in two panels gets separate blocks.
UI_ID timeline_item_id(UI_ID panel_id, uint32_t constant, uint64_t handle) {
  uint8_t bytes[8];
  // Bytes are taken from the lowest up by shifting, which makes the hash independent of the
  // machine's byte order.
  for (int i = 0; i < 8; i++) bytes[i] = (uint8_t)(handle >> (8 * i));
  uint32_t h = ui_id_hash((const char*)bytes, handle ? 8 : 0, constant);
  UI_ID id = ui_id_mix(h, panel_id);
  // 0 stands for a block without identity, so a hash that happens to be 0 is moved to 1.
  return id ? id : 1;
}
UI_ID timeline_clip_block_id(UI_ID panel_id, Clip_Handle clip) { return timeline_item_id(panel_id, CLIP_ID_CLIP, clip); }
UI_ID timeline_clip_label_id(UI_ID panel_id, Clip_Handle clip) { return timeline_item_id(panel_id, CLIP_ID_LABEL, clip); }
UI_ID timeline_clip_name_id(UI_ID panel_id, Clip_Handle clip) { return timeline_item_id(panel_id, CLIP_ID_NAME, clip); }
UI_ID timeline_clip_status_dot_id(UI_ID panel_id, Clip_Handle clip) { return timeline_item_id(panel_id, CLIP_ID_DOT, clip); }
UI_ID timeline_clip_speed_id(UI_ID panel_id, Clip_Handle clip) { return timeline_item_id(panel_id, CLIP_ID_SPEED, clip); }
UI_ID timeline_clip_focus_frame_id(UI_ID panel_id, Clip_Handle clip) {
  return timeline_item_id(panel_id, CLIP_ID_FOCUS, clip);
}
UI_ID timeline_clip_strip_id(UI_ID panel_id, Clip_Handle clip) { return timeline_item_id(panel_id, CLIP_ID_STRIP, clip); }
UI_ID timeline_clip_extent_id(UI_ID panel_id, Clip_Handle clip) { return timeline_item_id(panel_id, CLIP_ID_EXTENT, clip); }
UI_ID timeline_snap_mark_id(UI_ID panel_id, Clip_Handle clip, bool end_edge) {
  return timeline_item_id(panel_id, CLIP_ID_SNAP_MARK + (end_edge ? 1 : 0), clip);
}
UI_ID timeline_snap_mark_fill_id(UI_ID panel_id, Clip_Handle clip, bool end_edge) {
  return timeline_item_id(panel_id, CLIP_ID_SNAP_MARK_FILL + (end_edge ? 1 : 0), clip);
}
UI_ID timeline_transition_handle_id(UI_ID panel_id, Clip_Handle clip, Transition_Kind kind) {
  return timeline_item_id(panel_id, CLIP_ID_TRANSITION_HANDLE + (uint32_t)kind, clip);
}
// Bodies take the odd constants and the wedges drawn behind them the even ones: kind 1 uses + 3
// here and + 2 for its wedge. A change to one formula must keep the two apart.
UI_ID timeline_transition_body_id(UI_ID panel_id, Clip_Handle clip, Transition_Kind kind) {
  return timeline_item_id(panel_id, CLIP_ID_TRANSITION + 1 + 2 * (uint32_t)kind, clip);
}

// Later rules replace earlier ones: the file name first, then a text clip's content, then the
// colour effect's name. The result is a view into the media, the document or the translations, so
// it must not be kept after those change.
std::string_view timeline_clip_label_text(const Timeline_Document* doc, const Clip* clip, const Media_File* media) {
  std::string_view label;
  if (media) label = media->file_name;
  if (clip->type == Clip_Type::text) {
    if (clip->content_type == Text_Content_Type::timer) {
      label = tr("Timer");
    } else {
      std::string_view text = clip_text_get(doc, clip);
      // A label is a single line, so the text ends at its first line break. A text that begins
      // with a break leaves nothing and falls back to the generic name.
      size_t end = text.find_first_of("\r\n");
      if (end != std::string_view::npos) text = text.substr(0, end);
      // The cut respects UTF-8 characters, so the 128-byte limit does not leave half a character
      // at the end of the label.
      int64_t n = utf8_cut_length((const uint8_t*)text.data(), (int64_t)text.size(), (int64_t)CLIP_DRAW_LABEL_MAX_BYTES);
      label = n > 0 ? text.substr(0, (size_t)n) : std::string_view(tr("Text"));
    }
  }
  if (const Effect* e = clip_draw_effect_of_kind(doc, clip, effect_intrinsic_color)) {
    label = e->params.intrinsic_color.fill == Color_Clip_Fill::gradient ? tr("Gradient") : tr("Color");
  }
  return label;
}

int32_t timeline_clip_speed_text(const Clip* clip, char out[32]) {
  int n = std::snprintf(out, 32, "x %s%.2f", clip->reversed ? "-" : "", clip_speed(clip));
  // snprintf returns the length it wanted to write, or a negative value on error. The clamp turns
  // that into the number of characters really in the buffer, at most 31 beside the terminator.
  return std::clamp(n, 0, 31);
}

// Fills the four noise values of the custom shader as raw float bits: media width in pixels,
// pattern phase, signed scale and zoom exponent. They stay all zero without media or a usable
// duration.
void waveform_lod_from_zoom(const Panel_State_Timeline* panel, float dpi, const Clip* clip, const Media_File* media,
                            bool reversed, double clipped_left_px, int32_t out[4]) {
  for (int i = 0; i < 4; i++) out[i] = 0;
  if (!media) return;
  double z = panel->zoom;
  double length = (double)clip_length(clip);
  // A still image has no length of its own here, so the clip's length stands in for it.
  double duration = clip->type == Clip_Type::image ? length / 1e9 : (double)media->duration_us / 1e6;
  if (!(duration > 0) || !std::isfinite(z)) return;
  double g = std::log2(std::max(z, 1e-6));
  // Brings the zoom up to the next power of two: zoom 100 has g of about 6.64 and m = 1.28, and
  // 100 * 1.28 = 128. m stays from 1 to below 2, so the pattern's scale changes in steps while
  // zooming.
  double m = std::exp2(std::ceil(g) - g);
  double s = clip_speed(clip);
  double x;
  if (reversed) {
    // For a reversed clip the left edge shows the far end of the used source, in point plus speed
    // times length, and the source position falls towards the right. The cut-off part is therefore
    // subtracted here and added in the other branch.
    x = z * ((double)clip->track_begin_ts + s * length) / 1e9 - clipped_left_px;
  } else {
    double from = clip->type == Clip_Type::image ? (double)clip->timeline_start : (double)clip->track_begin_ts;
    x = clipped_left_px + z * from / 1e9;
  }
  double o = m * dpi * x;
  // Wrapping before the cast to float keeps the fraction of a pixel that a large offset would
  // lose. The floor also brings negative offsets into 0 up to the period.
  double phase = o - std::floor(o / CLIP_DRAW_WAVE_PERIOD) * CLIP_DRAW_WAVE_PERIOD;
  float values[4] = {(float)(dpi * duration * z), (float)phase, (float)(reversed ? -m : m), (float)g};
  // The slots are integers but the values are floats, so the bits are copied and not converted.
  for (int i = 0; i < 4; i++) std::memcpy(&out[i], &values[i], 4);
}

namespace {

// The shared part of the waveform and colour-strip values: N entries over
// the media's duration, starting at `offset` in the GPU buffer.
void clip_draw_strip_values(const Timeline_Draw_Context* ctx, const Panel_State_Timeline* panel, const Clip* clip,
                            const Media_File* media, double block_left, double clip_x, double n,
                            int64_t offset, double* count_out, int64_t* first_out, int32_t out[4]) {
  // Works in device pixels, and a dpi that is not positive counts as 1. The block may start right
  // of the clip's true edge after clamping, which is why both `block_left` and `clip_x` are
  // needed.
  double z = panel->zoom, d = ctx->dpi > 0 ? ctx->dpi : 1;
  double length = (double)clip_length(clip), s = clip_speed(clip);
  double duration = (double)media->duration_us;
  double first, last, fraction = 0, span;
  // Without a usable duration nothing can be mapped to source time, so all entries are spread
  // across the clip.
  if (duration < 1) {
    first = 0, last = n, span = n;
  } else {
    // Entries per microsecond. With 1000 entries over 10 s, a clip entered at 2 s and 3 s long at
    // speed 1 runs from entry 200 to 500, a span of 300.
    double per = n / duration;
    double f0 = (double)clip->track_begin_ts / 1000 * per;
    double f1 = per * ((double)clip->track_begin_ts + s * length) / 1000;
    first = std::floor(f0), last = std::floor(f1), fraction = f0 - first, span = f1 - f0;
  }
  // The clip's whole width in pixels without the 2 points of its border, at least 1 so the
  // division below holds for tiny clips. Step is then the number of entries per pixel.
  double u = std::max((z * length / 1e9 - 2) * d, 1.0);
  double step = span / u;
  // Pixel columns of the clip that lie left of the block. It is 0 until the clip's left edge is
  // clamped.
  double c = clip_draw_round_away((block_left - (clip_x - panel->scroll_x)) * d);
  double k_raw = fraction + step * c;
  double hi = std::max(last - first, 0.0);
  // Whole entries to skip for those columns, held inside the clip's own range. The finite test
  // comes first because clamping a NaN would pass it on to the integer conversion.
  double k = std::trunc(std::isfinite(k_raw) ? std::clamp(k_raw, 0.0, hi) : 0.0);
  first += k;
  double count = fraction + (span - k);
  *count_out = count;
  *first_out = (int64_t)first;
  // The part of an entry left after the whole skips. Keeping it lets the strip scroll smoothly and
  // not jump from entry to entry.
  float fcount = (float)count, frac = (float)(fraction + step * c - k), fstep = (float)step;
  // The first slot is a true integer index into the shared buffer; the three after it hold float
  // bits.
  out[0] = (int32_t)((int64_t)first + offset);
  std::memcpy(&out[1], &fcount, 4);
  std::memcpy(&out[2], &frac, 4);
  std::memcpy(&out[3], &fstep, 4);
}

}  // namespace

// Takes the shared strip values and then adjusts them for a waveform still being built, and
// attaches the gains that scale its height. `block_left` and `clip_x` must be the values the block
// was placed with, or waveform and gains shift against the clip.
void timeline_clip_update_waveform_shader(const Timeline_Draw_Context* ctx, const Panel_State_Timeline* panel,
                                          const Clip* clip, const Media_File* media, const Media_Stream* stream,
                                          double block_left, UI_Block* waveform, double clip_x) {
  // Leaves the block's shader values as they were when the stream has no waveform; the caller
  // checks the same conditions before it builds the block.
  if (!stream || stream->kind != Media_Stream_Kind::audio || !stream->waveform) return;
  const Audio_Waveform* wave = stream->waveform;
  double n = (double)wave->waveform_total_frames.load(std::memory_order_acquire);
  double count = 0;
  int64_t first = 0;
  clip_draw_strip_values(ctx, panel, clip, media, block_left, clip_x, n, wave->waveform_gpu_offset, &count, &first,
                         waveform->custom_shader_data);
  if (!wave->waveform_ready.load(std::memory_order_acquire)) {
    // only the points built so far exist: a negative count says how many
    double a = (double)wave->waveform_points_built.load(std::memory_order_acquire) - (double)first;
    // With 500 points built and a first point of 200, 300 are there to draw, so a count of 800
    // becomes -300. A view that starts past the built points gets 0.
    if (a < count) {
      float fc = a > 0 ? (float)-a : 0.0f;
      std::memcpy(&waveform->custom_shader_data[1], &fc, 4);
    }
  }
  // Gains: one value unless ramps change it along the clip.
  bool ramps = false;
  for (int64_t i = 0; i < clip->transition_count && i < CLIP_MAX_TRANSITIONS; i++) {
    const Transition* t = transition_get(ctx->doc, clip->transitions[i]);
    if (t && (t->kind == Transition_Kind::ramp_in || t->kind == Transition_Kind::ramp_out)) ramps = true;
  }
  UI_Context* ui = ctx->widgets->ui;
  float d = ctx->dpi > 0 ? ctx->dpi : 1;
  // About one gain per pixel of the block plus 2 for rounding, at most 65535. A block 100 points
  // wide at dpi 2 gets 202.
  int64_t samples = ramps ? std::clamp<int64_t>((int64_t)std::ceil(d * waveform->layout.size[0].value) + 2, 1, 65535) : 1;
  // The gains come from one of two arenas chosen by the frame's parity and are not freed here. The
  // block points straight at them, so they must not be kept for later frames.
  float* gains = arena_push_array<float>(&ui->frame_text[ui->frame_index & 1], (size_t)samples);
  if (!gains) return;
  double length = (double)clip_length(clip);
  double u = std::max((panel->zoom * length / 1e9 - 2) * d, 1.0);
  double c = clip_draw_round_away((block_left - (clip_x - panel->scroll_x)) * d);
  bool all_equal = true;
  for (int64_t i = 0; i < samples; i++) {
    // Samples the middle of the pixel column, counted from the clip's true left edge through `c`.
    // The clamp keeps the extra samples at the ends inside the clip.
    double at = std::clamp((c + (double)i + 0.5) / u, 0.0, 1.0) * length;
    float volume = 1;
    Effect_Intrinsic_Audio a = {};
    if (clip_audio_intrinsics_evaluate(ctx->doc, clip, clip->timeline_start + (int64_t)at, &a)) volume = a.value;
    float f = ramps ? transition_factor_at(ctx->doc, clip, clip->track_begin_ts + (int64_t)at, true) : 1.0f;
    // A negative gain inverts the signal but not its loudness, so its size is what sets the drawn
    // height.
    gains[i] = std::fabs(f * volume);
    if (i > 0 && gains[i] != gains[0]) all_equal = false;
  }
  waveform->custom_shader_samples = gains;
  // When the gains are all equal the first one speaks for the whole block, and the shader data
  // stays small.
  waveform->custom_shader_sample_count = all_equal ? 1 : samples;
}

// Returns null for a clip outside the view and otherwise its block, already popped as parent.
// Positions come in three systems: `x` counts from time 0, `left` from the track area's left edge
// after clamping, and children count from the block, so child positions subtract `left`.
UI_Block* timeline_clip_draw(Timeline_Draw_Context* ctx, Panel_State_Timeline* panel, const Clip* clip,
                             const Timeline_Clip_Row& row, float area_width, UI_ID panel_id) {
  UI_Context* ui = ctx->widgets->ui;
  const UI_Widget_Theme& t = ctx->widgets->theme;
  const UI_Theme_Palette& p = t.palette;
  Timeline_Document* doc = ctx->doc;
  uint32_t slot = handle_index(clip->handle);
  // The flags array is optional and indexed by the handle's pool slot; without it no highlight is
  // shown.
  uint8_t frame_flags = ctx->clip_frame_flags && slot < CLIP_POOL_SIZE ? ctx->clip_frame_flags[slot] : 0;
  bool selected = clip_is_selected(doc, clip);
  UI_ID id = timeline_clip_block_id(panel_id, clip->handle);

  // Placement and culling.
  double zoom = panel->zoom, scroll = panel->scroll_x;
  // The row's shift shows a move that is not yet stored in the clip, so every position below has
  // to use `start` and not the clip's own time.
  int64_t start = clip->timeline_start + row.shift_ns;
  double x = (double)start * zoom / 1e9;
  double width = (double)clip_length(clip) * zoom / 1e9;
  // moving with a clip drag or a range move
  bool running = selected && !row.locked && (panel->any_clip_dragging || ctx->drag.moving);
  bool active = ui->active_id == id;
  bool edge_held = ui->active_id != 0 && (ui->active_id == timeline_trim_handle_id(panel_id, clip->handle, Frontend_Handle_State::begin) ||
                                          ui->active_id == timeline_trim_handle_id(panel_id, clip->handle, Frontend_Handle_State::end));
  // Clips under a running gesture are built even when scrolled out of view. Their trim handles are
  // children of this block, so culling it would drop the held handle in the middle of the drag.
  if (!running && !active && !edge_held && !(frame_flags & clip_frame_trim_highlight) &&
      (x + width < scroll || x > scroll + area_width)) {
    return nullptr;
  }
  double W = ctx->window_width;
  // In a 1000 point window a clip from -50000 to 80000 becomes a block from -1000 to 2000. The
  // edges stay well out of sight and the coordinates small enough for a float.
  double left = std::max(x - scroll, -W), right = std::min(x + width - scroll, 2 * W);
  float visible = (float)std::max(right - left, 0.0);

  const Media_File* media = ctx->media_get ? ctx->media_get(ctx->media_user, clip->src) : nullptr;
  // Has to come before the clip's own block, so the hatched span lies behind it.
  clip_draw_media_extent(ctx, panel, clip, media, start, row, frame_flags, panel_id);
  const Media_Stream* stream = clip_draw_stream(media, clip->stream_index);
  bool missing = clip_draw_media_missing(media);
  bool done = media && media->load_state.load(std::memory_order_acquire) == Media_Load_State::done;
  bool audio = clip->type == Clip_Type::audio;
  const Effect* color_effect = clip_draw_effect_of_kind(doc, clip, effect_intrinsic_color);
  UI_Color prominent = stream && stream->kind == Media_Stream_Kind::picture ? stream->prominent_color : 0;

  // Fill and frame.
  UI_Color fill = done || clip->type == Clip_Type::text ? p.color_clip_video : p.color_clip_video_miss;
  // From here on the later line wins: colour effect, then the picture's prominent colour, then the
  // audio colours.
  if (color_effect) fill = clip_draw_byte_color(color_effect->params.intrinsic_color.color_start);
  if (prominent) fill = prominent;
  if (audio) fill = missing ? p.color_clip_audio_miss : p.color_clip_audio;
  UI_Color frame = t.background_tints[1];
  bool nothing_pressed = ui->active_id == 0 && !ui->mouse_buttons.left_down;
  // While a button is held no clip lights up under the pointer, so a drag across the track does
  // not flicker.
  bool hovered = ui->hot_id == id && nothing_pressed;
  if (hovered || (frame_flags & clip_frame_link_highlight)) {
    fill = prominent ? ui_color_lift(prominent, 17.85f) : (audio ? p.color_clip_audio_light : p.color_clip_video_light);
    frame = p.color_clip_hover_frame;
  } else if (frame_flags & clip_frame_participant_highlight) {
    fill = ui_color_lift(fill, 15.3f);
    frame = tl_alpha(p.color_clip_hover_frame, 0.5f);
  }
  // Comes after the hover colours so that a held or moving clip keeps its drag look whatever lies
  // under the pointer.
  if (active || running || edge_held) {
    fill = prominent ? ui_color_lift(prominent, 30.6f) : p.color_clip_drag;
    frame = p.color_accent;
  }
  bool focused = selected && doc->focused.tag == Selected_Item_Tag::clip && doc->focused.clip == clip->handle;
  // Selection replaces the frame colour chosen above and leaves the fill alone. Clips under 15
  // points wide get a dimmer frame, since two bright edges that close would cover the clip.
  if (selected) frame = visible < 15 ? t.text_dimmed[0] : TIMELINE_SELECTED_FRAME;

  UI_Block_Layout l = {};
  l.size[0] = tl_px(visible);
  l.size[1] = tl_px(std::max(row.height - 2, 0.0f));
  l.position[0] = tl_at((float)left);
  l.position[1] = tl_at(row.top + 1);
  // This margin moves the origin of the children one point in, which is why children that cover
  // the whole block sit at -1, -1.
  l.margin[0] = l.margin[1] = 1;
  // The stretch hold leaves the block under the pointer: its trim handles,
  // built only over a hovered clip, are where a stretch starts (the body
  // itself takes no press then).
  bool holds = ctx->holds.knife || ctx->holds.slip || ctx->holds.text || ctx->holds.color || ctx->ranges_take_presses;
  l.flags = ui_block_clip_children | (!row.locked && !holds ? (uint32_t)ui_block_hittest : 0u);
  UI_Block_Style s = {};
  s.colors[(int)UI_Color_Type::fill] = fill;
  s.colors[(int)UI_Color_Type::frame] = frame;
  for (auto& r : s.corner_roundness) r = CLIP_DRAW_CLIP_ROUNDNESS;
  s.frame_thickness = 1;
  s.animation_flags = ui_animate_size_x | ui_animate_color | ui_animate_frame_color;
  s.animation_alphas[ui_alpha_size_x] = t.animation_half_lives[1];
  s.animation_alphas[ui_alpha_color] = t.animation_half_lives[1];
  s.animation_alphas[ui_alpha_frame_color] = t.animation_half_lives[1];
  UI_Block* block = ui_block(ui, l, s);
  block->id = id;
  ui_parent_push(ui, block);

  // Narrower clips keep their frames, knife mark, trim handles and snap marks but get no content.
  if (visible >= 15) {
    // Fades that let content appear gradually with size: wf is 0 at 15 points of width, 0.75 at 25
    // and 1 from about 28.3. hf does the same for heights from 17, and g runs from 0 at a row
    // height of 23 to 1 at 46.
    float wf = std::min(std::max(visible - 15.0f, 0.0f) * 0.075f, 1.0f);
    float hf = std::min(std::max(row.height - 17.0f, 0.0f) * 0.075f, 1.0f);
    float g = std::min(std::max(row.height - 23.0f, 0.0f) / 23.0f, 1.0f);
    bool over = ui_mouse_over(ui, id);
    float veil_text = hovered || (frame_flags & clip_frame_link_highlight) ? 0.065f
                      : (frame_flags & clip_frame_participant_highlight) ? 0.03f : 0.0f;

    // The hover veil, built only while it shows.
    if (over && wf > 0) tl_rect(ui, 0, -1, -1, visible, row.height - 2, tl_alpha(p.color_accent, 0.1f * wf));

    // Colour strip or waveform, where the media's analyses exist.
    const Video_Gradient_State* gradient = stream && stream->kind == Media_Stream_Kind::video ? stream->gradient : nullptr;
    // One finished frame is enough to start showing the strip, and a waveform is also drawn while
    // it is still being built.
    bool strip = clip->type == Clip_Type::video && gradient && gradient->frames_ready.load(std::memory_order_acquire) > 0;
    bool wave = audio && media && stream && stream->kind == Media_Stream_Kind::audio && stream->waveform;
    if ((strip || wave) && visible >= 5) {
      UI_Block* b = tl_rect(ui, timeline_clip_strip_id(panel_id, clip->handle), -1, -1, visible, row.height - 2,
                            0xFFFFFFFF, ui_block_custom_shader);
      for (auto& r : b->style.corner_roundness) r = CLIP_DRAW_CLIP_ROUNDNESS;
      if (strip) {
        b->custom_shader_id = CLIP_DRAW_SHADER_COLOR_STRIP;
        double count = 0;
        int64_t first = 0;
        clip_draw_strip_values(ctx, panel, clip, media, left, x, (double)gradient->total_frames.load(std::memory_order_acquire),
                               gradient->gpu_offset, &count, &first, b->custom_shader_data);
        waveform_lod_from_zoom(panel, ctx->dpi, clip, media, clip->reversed, left - (x - scroll),
                               b->custom_shader_noise_data);
      } else {
        b->custom_shader_id = CLIP_DRAW_SHADER_WAVEFORM;
        timeline_clip_update_waveform_shader(ctx, panel, clip, media, stream, left, b, x);
        waveform_lod_from_zoom(panel, ctx->dpi, clip, media, false, left - (x - scroll), b->custom_shader_noise_data);
      }
    }
    if ((strip || audio) && veil_text * wf > 0) {
      tl_rect(ui, 0, -1, -1, visible, row.height - 2, tl_alpha(p.color_text_0, veil_text * wf));
    }
    // The volume shows on every audio clip, with or without its waveform.
    if (audio && ctx->volume_band) {
      // Passes the clip's true left edge relative to the block, which is negative when the block
      // was clamped.
      ctx->volume_band(ctx->volume_band_user, panel, clip->handle, row, x - scroll - left, visible, panel_id);
    }

    // Transitions, for clips with known media and for text and colour clips.
    double L = x - scroll - left, R = x + width - scroll - left, span = R - L;
    // Widths taken by the transitions, which the label row then leaves free at both ends.
    float in_w = 0, out_w = 0;
    if (media || clip->type == Clip_Type::text || clip->type == Clip_Type::color) {
      for (int64_t i = 0; i < clip->transition_count && i < CLIP_MAX_TRANSITIONS; i++) {
        const Transition* tr_ = transition_get(doc, clip->transitions[i]);
        if (!tr_) continue;
        // At zoom 50 a transition of 0.5 s is 25 points wide. One longer than the clip is cut to
        // the clip's width.
        double w = std::min(std::max(zoom * (double)tr_->duration_ns / 1e9, 0.0), span);
        // Skips slivers under 2 points, and a NaN width too because the test is negated.
        if (!(w >= 2)) continue;
        bool in = tr_->kind == Transition_Kind::fade_in || tr_->kind == Transition_Kind::ramp_in;
        if (in) in_w = (float)w;
        else out_w = (float)w;
        float tx = (float)(in ? L : R - w) - 1;
        UI_Block* tb = tl_rect(ui, timeline_item_id(panel_id, CLIP_ID_TRANSITION + 2 * (uint32_t)tr_->kind, clip->handle),
                               tx, -1, (float)w, row.height - 2, tl_alpha(t.background_tints_fine[2], 0.5f));
        int corner = audio ? (in ? 3 : 2) : (in ? 0 : 1);
        tb->style.corner_roundness[corner] = t.corner_roundness_default;
        if (UI_Free_Shape* shape = ui_free_shape_add(ui, tb, UI_Command_Tag::triangle)) {
          shape->size[0] = shape->size[1] = tl_fill();
          auto* tri = (UI_Command_Triangle*)shape->variant.record;
          // Corners in fractions of the block with y pointing down: the wedge rises to the right
          // at the clip's start and falls to the right at its end.
          tri->triangle = in ? UI_Shape_Triangle{{0, 1}, {1, 0}, {1, 1}} : UI_Shape_Triangle{{0, 0}, {1, 1}, {0, 1}};
          tri->color = p.color_text_0;
        }
        ui_parent_push(ui, tb);
        // Body and handle share the width without overlapping. For a fade-in 20 points wide the
        // body covers 0 to 15.5 and the handle the last 4.5; at the clip's end the handle comes
        // first.
        float body_x = in ? 0 : CLIP_DRAW_TRANSITION_HANDLE;
        tl_rect(ui, timeline_transition_body_id(panel_id, clip->handle, tr_->kind), body_x, 0,
                std::max((float)w - CLIP_DRAW_TRANSITION_HANDLE, 0.0f), row.height - 2, 0, row.locked ? 0u : (uint32_t)ui_block_hittest);
        // the handle on the inner edge, which the clip's gestures resize
        tl_rect(ui, timeline_transition_handle_id(panel_id, clip->handle, tr_->kind),
                in ? std::max((float)w - CLIP_DRAW_TRANSITION_HANDLE, 0.0f) : 0, 0, CLIP_DRAW_TRANSITION_HANDLE,
                row.height - 2, 0, ui_block_hittest);
        ui_parent_pop(ui);
      }
    }

    // The label row and its badges.
    float label_x = (float)L + in_w;
    // Keeps the name in view when the clip starts left of it. With the clip at -100 and a 20 point
    // transition the maximum is 0, and subtracting a `left` of -100 puts the label at 100, exactly
    // on the view's left edge.
    if (scroll >= 0 && x - scroll < 3) label_x = (float)(std::max((double)in_w + x - scroll, 0.0) - left);
    // Ends before the closing transition or 16 points before the area's right edge, whichever
    // comes first.
    float label_end = std::min((float)R - out_w, area_width - 16 - (float)left);
    float label_w = std::max(label_end - label_x, 0.0f);
    bool picture = stream && (stream->kind == Media_Stream_Kind::video || stream->kind == Media_Stream_Kind::picture);
    UI_Color text_color = clip_speed(clip) != 1 || clip->reversed ? ui_color_shift(p.color_accent, 0, -0.4f)
                                                                  : p.color_text_0;
    text_color = tl_alpha(text_color, wf);
    UI_Block_Layout rl = {};
    rl.size[0] = tl_px(label_w);
    rl.size[1] = audio ? tl_px(18) : tl_children();
    rl.position[0] = tl_at(label_x - 1);
    // Slides an audio label up out of a low row: at g = 0 it sits at -19 and the clip block cuts
    // it off entirely, at 0.5 at -10, and at 1 in its place at -1.
    rl.position[1] = tl_at(audio ? -(1 - g) * 18 - 1 : -1);
    rl.margin[0] = 4;
    rl.margin[1] = audio ? 0 : 1;
    rl.align[1] = UI_Align::center;
    rl.flags = ui_block_clip_children;
    UI_Block_Style rs = {};
    // Only clips with a picture behind the text get a dark backing, which fades in with width and
    // height.
    if (picture && !audio) {
      rs.colors[(int)UI_Color_Type::fill] = tl_alpha(p.color_background_0, 0.7f * wf * hf);
      rs.colors[(int)UI_Color_Type::frame] = tl_alpha(p.color_background_0, 0.8f * wf * hf);
      rs.frame_thickness = 1;
    }
    UI_Block* label_row = ui_block(ui, rl, rs);
    label_row->id = timeline_clip_label_id(panel_id, clip->handle);
    ui_parent_push(ui, label_row);
    std::string_view name = timeline_clip_label_text(doc, clip, media);
    int32_t regular = t.fonts[(int)UI_Font_Style::regular];
    UI_Text_Options plain = {};
    UI_Block* name_block = ui_text(ui, regular, text_color, name.data(), (int64_t)name.size(), CLIP_DRAW_LABEL_SIZE, plain);
    name_block->id = timeline_clip_name_id(panel_id, clip->handle);
    clip_draw_gap(name_block);
    // Text and colour clips need no media file, so a missing one is no news there. For other clips
    // a missing file shows a fixed dot, and an analysis still running a pulsing one.
    if (clip->type != Clip_Type::text && clip->type != Clip_Type::color) {
      UI_Color dot = 0;
      if (missing) {
        dot = TIMELINE_CLIP_MISSING_DOT;
      } else if (stream) {
        bool ready = stream->kind == Media_Stream_Kind::audio
                         ? stream->waveform && stream->waveform->mw_ready.load(std::memory_order_acquire)
                     : stream->kind == Media_Stream_Kind::video
                         ? stream->gradient && stream->gradient->gradient_ready.load(std::memory_order_acquire)
                         : true;
        // Swings between 0 and 0.4, one beat in about 1.26 seconds.
        float pulse = (float)((std::sin(5 * ctx->time_seconds) * 0.5 + 0.5) * 0.4);
        if (!ready) dot = tl_alpha(p.color_accent, pulse);
      }
      if (dot) {
        UI_Block_Layout dl = {};
        dl.size[0] = dl.size[1] = tl_px(6);
        UI_Block_Style ds = {};
        ds.colors[(int)UI_Color_Type::fill] = dot;
        for (auto& r : ds.corner_roundness) r = 3;
        ui_block(ui, dl, ds)->id = timeline_clip_status_dot_id(panel_id, clip->handle);
        clip_draw_space(ui, 4);
      }
    }
    // Uses the same condition as the label colour above, so the badge and the tinted text appear
    // together.
    if (clip_speed(clip) != 1 || clip->reversed) {
      clip_draw_icon(ui, t, UI_Icon::clock, text_color, 8);
      char speed[32];
      int32_t n = timeline_clip_speed_text(clip, speed);
      UI_Block* sb = ui_text(ui, t.fonts[(int)UI_Font_Style::mono], text_color, speed, n, 12.8f, plain);
      sb->id = timeline_clip_speed_id(panel_id, clip->handle);
      clip_draw_gap(sb);
    }
    // A neighbour on either side is enough, so the first and last clip of a link chain show the
    // badge too.
    if (clip->next || clip->prev) {
      clip_draw_gap(clip_draw_icon(ui, t, UI_Icon::link, text_color, 8));
    }
    if (clip->sync_group != 0) {
      bool ok = clip_draw_in_sync(ctx, clip);
      clip_draw_gap(clip_draw_icon(ui, t, ok ? UI_Icon::sync : UI_Icon::sync_broken,
                                   ok ? text_color : tl_alpha(text_color, 0.6f), 11.2f));
    }
    bool fx = false, keyframed = false;
    clip_draw_effect_state(doc, clip, &fx, &keyframed);
    if (fx) {
      UI_Block* icon = clip_draw_icon(ui, t, UI_Icon::fx, tl_alpha(t.text_dimmed[0], wf), 9.6f);
      if (keyframed) {
        if (UI_Free_Shape* shape = ui_free_shape_add(ui, icon, UI_Command_Tag::diamond)) {
          shape->size[0] = icon->layout.size[0];  // the glyph's own width, before its gap
          shape->size[1] = tl_fill();
          auto* dm = (UI_Command_Diamond*)shape->variant.record;
          dm->diamond = {{0.5f, 0.5f}, {0.5f, 0.5f}};
          dm->color = tl_alpha(t.text_dimmed[0], wf);
        }
      }
      clip_draw_gap(icon);
    }
    // Closes the label row; the blocks that follow are children of the clip again.
    ui_parent_pop(ui);
  }

  // Selection frames; the focused clip gets a stronger one.
  if (focused) {
    // Built after the content so that the frame lies over strip, transitions and label.
    UI_Block* f = tl_rect(ui, timeline_clip_focus_frame_id(panel_id, clip->handle), -1, -1, visible, row.height - 2, 0);
    f->style.colors[(int)UI_Color_Type::frame] = 0xFFFFFFFF;
    f->style.frame_thickness = 2;
    for (auto& r : f->style.corner_roundness) r = CLIP_DRAW_CLIP_ROUNDNESS;
  }
  // The knife's mark inside the clip it would cut.
  if ((frame_flags & clip_frame_knife_target) && panel->knife_ns > start && panel->knife_ns < start + clip_length(clip)) {
    float kx = (float)((double)panel->knife_ns * zoom / 1e9 - scroll - left) - 1;
    UI_Block* k = tl_rect(ui, 0, kx, -1, 1, row.height - 2, p.color_accent);
    for (auto& r : k->style.corner_roundness) r = 0.5f;
  }
  // The trim handles, while no clip is dragged.
  if (ctx->trim && !panel->any_clip_dragging) {
    UI_Window* window = ui_window_current(ui);
    // With several windows the pointer may be over another one, and the handles need to know that
    // before they react to it.
    bool in_window = window && ui->mouse_window == window->platform_handle;
    for (Frontend_Handle_State edge : {Frontend_Handle_State::begin, Frontend_Handle_State::end}) {
      if (timeline_clip_trim_handle(ctx, ctx->trim, clip, id, edge, panel_id, visible, row.height - 2, row.locked,
                                    frame_flags, in_window)) {
        // The press is just noted in the context here. This function starts no trim, so the clips
        // drawn after this one still see the same state.
        ctx->trim_pressed_clip = clip->handle;
        ctx->trim_pressed_edge = edge;
      }
    }
  }
  // The range cursor's mark on a range_cursor_target clip is drawn with the
  // ranges, over the rows (timeline_ranges_update_and_draw).
  // The snap mark at an edge the running drag is caught on; a dragged clip's
  // own edge sits on the target anyway, so it marks only the playhead.
  if (ctx->snap && ctx->snap->engaged && !row.locked) {
    bool dragged = active || running;
    bool at_playhead = ctx->snap->target == ctx->playhead_ns;
    if (!dragged || at_playhead) {
      for (bool end_edge : {false, true}) {
        int64_t edge = end_edge ? start + clip_length(clip) : start;
        // Compared in exact nanoseconds, so the mark appears on whichever clips have an edge right
        // on the target, not on those merely close to it.
        if (edge == ctx->snap->target) clip_draw_snap_mark(ctx, clip->handle, end_edge, visible, row.height - 2, panel_id);
      }
    }
  }
  // Matches the push right after the block was created. An early return added in between would
  // leave this clip as parent of whatever is built next.
  ui_parent_pop(ui);
  return block;
}

// Custom curves share the easy ease glyph, and presets not listed fall back to the diamond.
UI_Keyframe_Glyph keyframe_glyph_for_preset(Keyframe_Preset preset) {
  switch (preset) {
    case Keyframe_Preset::hold: return UI_Keyframe_Glyph::box;
    case Keyframe_Preset::ease_in: return UI_Keyframe_Glyph::ease_in;
    case Keyframe_Preset::ease_out: return UI_Keyframe_Glyph::ease_out;
    case Keyframe_Preset::easy_ease:
    case Keyframe_Preset::custom: return UI_Keyframe_Glyph::easy_ease;
    case Keyframe_Preset::swish: return UI_Keyframe_Glyph::swish;
    default: return UI_Keyframe_Glyph::diamond;
  }
}

// `inner` and `outer` are insets from the marker's edge as fractions of its size. An `inner` below
// `outer` draws an outline between them, anything else a solid shape that ignores `outer` and
// `thickness`.
UI_Block* keyframe_marker_shape(UI_Context* ui, UI_Color color, UI_Keyframe_Glyph glyph, float inner, float outer,
                                float thickness, UI_Source_Location location) {
  UI_Block* b = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                UI_Layout_Direction::horizontal, 0, location);
  b->layout.position[0] = {UI_Position_Type::pixel_offset, 0, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, 0, true};
  bool box = glyph == UI_Keyframe_Glyph::box;
  // The easing glyphs are not drawn here; their callers get the empty block back.
  if (!box && glyph != UI_Keyframe_Glyph::diamond) return b;
  if (inner < outer) {
    // four lines painted as one fill, so their overlapping ends do not
    // darken the corners
    b->style.colors[(int)UI_Color_Type::fill] = color;
    b->shape_group_paint = UI_Shape_Group_Paint::fill;
    float k = box ? 0.85f : 1.0f;
    // The middle of the band between the two insets. For a diamond with insets 0 and 0.2 the two
    // terms are 0.25 and 0.15, so r is 0.2, and the band is 0.05 times the thickness.
    float r = ((0.5f - inner) / 2 + (0.5f - outer) / 2) / 2 * k;
    float band = thickness * ((0.5f - inner) / 2 - (0.5f - outer) / 2) / 2 * k;
    // a diamond's band is measured along its axes, its lines run at 45°
    if (!box) band /= std::sqrt(2.0f);
    float corners[4][2];
    for (int i = 0; i < 4; i++) {
      float a = (float)i * 1.5707964f;  // right, down, left, up; a box turned by 45°
      // Rounding removes the tiny remainders of cos and sin, leaving exact steps of -1, 0 and 1.
      float cx = std::round(std::cos(a)), cy = std::round(std::sin(a));
      // Turns and stretches the axis points into the corners of a square: (1, 0) becomes (1, 1)
      // and (0, 1) becomes (-1, 1).
      corners[i][0] = box ? (cx - cy) : cx;
      corners[i][1] = box ? (cx + cy) : cy;
    }
    for (int i = 0; i < 4; i++) {
      UI_Free_Shape* s = ui_free_shape_add(ui, b, UI_Command_Tag::line);
      if (!s) break;
      s->size[0] = s->size[1] = ui_size(UI_Size_Type::fill, 1);
      const float* p = corners[i];
      // The modulo joins the last corner to the first and closes the outline.
      const float* q = corners[(i + 1) % 4];
      auto* l = (UI_Command_Line*)s->variant.record;
      l->line = {{0.5f + r * p[0], 0.5f + r * p[1]}, {0.5f + r * q[0], 0.5f + r * q[1]}, band};
      l->color = 0xffffffffu;  // the group's fill paints it
    }
    return b;
  }
  // An inset over half the marker would give a negative size, so it ends at 0.
  float half = std::max(0.5f - inner, 0.0f);
  UI_Free_Shape* s = ui_free_shape_add(ui, b, box ? UI_Command_Tag::rect : UI_Command_Tag::diamond);
  if (!s) return b;
  s->size[0] = s->size[1] = ui_size(UI_Size_Type::fill, 1);
  if (box) {
    auto* r = (UI_Command_Rect*)s->variant.record;
    r->rect.center_position[0] = r->rect.center_position[1] = 0.5f;
    // The same 0.85 as in the outline, so solid and outlined boxes are both reduced against the
    // diamond by one factor.
    r->rect.half_size[0] = r->rect.half_size[1] = half * 0.85f;
    r->color = color;
  } else {
    auto* d = (UI_Command_Diamond*)s->variant.record;
    d->diamond.center[0] = d->diamond.center[1] = 0.5f;
    d->diamond.half_size[0] = d->diamond.half_size[1] = half;
    d->color = color;
  }
  return b;
}
