/*
 * Draws a read-only panel of label and value rows about one target: a media file, a font file, a
 * clip, or the clip a keyframe belongs to. The work has two halves: builder functions turn records
 * into Inspector_Section values without touching the UI, and drawing helpers turn those sections
 * into blocks under the current UI parent. panel_inspector picks the target, pinned or focused,
 * and dispatches on its tag. Stream lists, waveforms, frame indexes and fonts are filled in
 * elsewhere, so an atomic state is read with acquire ordering before their contents are shown.
 * Each parent pushed while drawing must be popped in reverse order, or later blocks land in the
 * wrong container.
 */
#include "src/dynamic/frontend_panels/inspector.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/decoder/video.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend_panels/rows.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/cache.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/stream_tasks.h"
#include "src/dynamic/media/waveform.h"
#include "src/dynamic/playback/geometry.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float INSPECTOR_TEXT_SIZE = 16;
// inspector_prop_row adds 3 to this for the whole row, so a row takes up 23.
constexpr float INSPECTOR_ROW_HEIGHT = 20;
constexpr float INSPECTOR_MARGIN = 8;
constexpr float INSPECTOR_SPACING = 1;
// Space put above each stream section, so that the streams of one file read as separate groups.
constexpr float INSPECTOR_STREAM_GAP = 8;

// The format attribute lets the compiler check the arguments against the format string. It stands
// on a declaration of its own because GCC does not accept it in this place on a definition.
std::string _insp_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed 256-byte buffer. vsnprintf returns the length the full text would have had,
// so the result is capped at 255: a 300-character text comes back as its first 255 characters. A
// formatting error (negative result) gives an empty string. Text of unbounded length, such as
// paths, should go to _insp_row directly and not through here.
std::string _insp_format(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(buffer, (size_t)std::min<int>(n, (int)sizeof buffer - 1));
}

// Appends one row. `separator` asks for an extra line above the row; the builders set it on the
// first row of a section, since each row already draws a line below itself.
void _insp_row(Inspector_Section* s, const char* label, std::string value, bool separator = false) {
  s->rows.push_back({label, std::move(value), separator});
}

// Shows the exact fraction with its decimal value: 30000 and 1001 give "30000/1001 (29.970 fps)".
// It divides by `den` unchecked, so callers test _insp_rate_valid first.
std::string _insp_rate(int32_t num, int32_t den) {
  double fps = (double)num / (double)den;
  return _insp_format("%d/%d (%.3f fps)", num, den, fps);
}

// Both parts must be positive. That rules out a zero denominator in the rate and a zero rate in
// the frame duration, which is its inverse.
bool _insp_rate_valid(int32_t num, int32_t den) { return num > 0 && den > 0; }

const AVCodecDescriptor* _insp_codec(int32_t codec_id) { return avcodec_descriptor_get((AVCodecID)codec_id); }

// FFmpeg has no descriptor for an ID it does not know; the section then simply gets no codec rows.
void _insp_codec_rows(Inspector_Section* s, int32_t codec_id) {
  const AVCodecDescriptor* d = _insp_codec(codec_id);
  if (d && d->name) _insp_row(s, tr("Codec:"), d->name);
  if (d && d->long_name) _insp_row(s, tr("Codec name:"), d->long_name);
}

// Returns null for a value outside the enum, and inspector_media_overview then leaves the status
// row out.
const char* _insp_load_state(Media_Load_State state) {
  switch (state) {
    case Media_Load_State::none: return tr("Not loaded");
    case Media_Load_State::working: return tr("Loading...");
    case Media_Load_State::success: return tr("Loaded");
    case Media_Load_State::fail: return tr("Failed");
    case Media_Load_State::done: return tr("Done");
  }
  return nullptr;
}

// Any value outside 1 to 5, 0 included, gives null, which makes the caller drop the scan row.
const char* _insp_scan(int32_t field_order) {
  switch (field_order) {
    case 1: return tr("Progressive");
    case 2: return tr("Interlaced TFF");
    case 3: return tr("Interlaced BFF");
    case 4: return tr("Interlaced TB");
    case 5: return tr("Interlaced BT");
    default: return nullptr;
  }
}

// What the loader wrote before it published the file as loaded; nothing of
// it may be read before.
bool _insp_loaded(const Media_File& media) {
  // Acquire ordering keeps the reads that follow a true result from being moved ahead of this
  // load. With a relaxed load, a caller could see the loaded state and still read old stream data.
  Media_Load_State state = media.load_state.load(std::memory_order_acquire);
  return state == Media_Load_State::success || state == Media_Load_State::done;
}

// Looks a stream up by its own `index` field, not by its place in the array, as the two need not
// agree. Gives null for no media, for a file that is not loaded yet and for an unknown index, so
// callers need only the one null check.
const Media_Stream* _insp_stream(const Media_File* media, int32_t index) {
  if (!media || !_insp_loaded(*media)) return nullptr;
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    if (media->streams[i].index == index) return &media->streams[i];
  }
  return nullptr;
}

// Joins the folder and the cache file name derived from the media and stream. With an empty folder
// the bare file name is returned, without a leading slash. Whether the file exists on disk is not
// checked here.
std::string _insp_cache_path(const std::string& folder, const Media_File& media, const Media_Stream& stream,
                             Media_Cache_Kind kind) {
  Media_Cache_Source source = media_stream_cache_source(&media, stream);
  std::string name = media_cache_file_name(&source, kind);
  return folder.empty() ? name : folder + "/" + name;
}

// --- drawing

UI_Size _insp_px(float v) { return ui_size(UI_Size_Type::pixels, v); }
UI_Size _insp_fill() { return ui_size(UI_Size_Type::fill, 1); }
UI_Size _insp_children() { return ui_size(UI_Size_Type::children, 1); }

// Apart from section titles, all text of the panel is drawn through here, which keeps it at one
// size. `font` is used directly as an index into the theme's font table.
UI_Block* _insp_text(App_State* app, UI_Font_Style font, UI_Color color, const std::string& text) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Text_Options options;
  return ui_text(&app->ui, th.fonts[(int)font], color, text.data(), (int64_t)text.size(), INSPECTOR_TEXT_SIZE, options);
}

// Adds an empty block that only takes up height. It makes a vertical gap only while the current
// parent stacks its children vertically.
void _insp_gap(App_State* app, float height) {
  ui_widget_block(&app->ui, 0, _insp_px(1), _insp_px(height), 0, UI_Layout_Direction::vertical, 0);
}

UI_Block* _insp_line(App_State* app) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* line = ui_widget_block(&app->ui, 0, _insp_fill(), _insp_px(1), 0, UI_Layout_Direction::horizontal,
                                   th.background_tints_fine[1]);
  panel_dotted_line_style(line);
  return line;
}

// An empty title draws no heading. _show_media_info and _show_font_info rely on this: they draw
// the title themselves to put a gap below it, then clear it before calling.
void _insp_section(App_State* app, const Inspector_Section& s) {
  if (!s.title.empty()) panel_section_title(app, s.title.c_str());
  for (const Inspector_Row& r : s.rows) inspector_prop_row(app, r.label.c_str(), r.value, r.separator);
}

// A centred line of dimmed text: what a section says when it has nothing.
void _insp_notice(App_State* app, const char* text) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* row = ui_widget_block(&app->ui, 0, _insp_fill(), _insp_children(), 0, UI_Layout_Direction::horizontal, 0);
  row->layout.align[0] = row->layout.align[1] = UI_Align::center;
  row->layout.margin[0] = 4 * INSPECTOR_SPACING;
  row->layout.margin[1] = 1 * INSPECTOR_SPACING;
  ui_parent_push(&app->ui, row);
  _insp_text(app, UI_Font_Style::regular, th.text_dimmed[0], text);
  ui_parent_pop(&app->ui);
}

// Picks the first of the candidate cache folders. Gives an empty string when no folder callback is
// set or there are no candidates; the cache rows then show only file names.
std::string _insp_cache_folder(App_State* app) {
  Media_Editor_Services& e = app->media_jobs.editor;
  if (!e.cache_folders) return {};
  Media_Cache_Folders folders;
  e.cache_folders(e.user, &folders);
  std::vector<std::string> candidates = media_cache_candidates(&folders);
  return candidates.empty() ? std::string() : candidates.front();
}

// Draws one media file: an optional selection count, the overview, then its streams. A negative
// `stream_index` shows all streams, otherwise only the one with that index. `selected` affects
// just the count line; the details are still those of `media` alone.
void _show_media_info(App_State* app, const Media_File* media, int32_t stream_index, int64_t selected) {
  const UI_Widget_Theme& th = *app->ui_style;
  if (!media) {
    panel_section_title(app, tr("Media info"));
    _insp_gap(app, INSPECTOR_MARGIN);
    _insp_notice(app, tr("No media selected."));
    return;
  }
  if (selected > 1) {
    _insp_text(app, UI_Font_Style::regular, th.text_dimmed[2], tr_format("%v media selected", selected));
    _insp_gap(app, 0.5f * INSPECTOR_MARGIN);
  }
  Inspector_Section overview = inspector_media_overview(*media);
  panel_section_title(app, overview.title.c_str());
  _insp_gap(app, INSPECTOR_MARGIN);
  // The title was drawn above, with a gap after it; left in place, _insp_section would draw it a
  // second time.
  overview.title.clear();
  _insp_section(app, overview);
  // The overview handles any load state, but the stream array must not be read until loading has
  // finished, so an unfinished file stops here.
  if (!_insp_loaded(*media)) return;
  // Fetched once for all streams, and only when there are streams to show.
  std::string folder = _insp_cache_folder(app);
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& s = media->streams[i];
    if (stream_index >= 0 && s.index != stream_index) continue;
    _insp_gap(app, INSPECTOR_STREAM_GAP);
    _insp_section(app, inspector_stream_section(*media, s, folder));
  }
}

// Draws the font file as a whole for a negative `face_index`, or the one face with that index. No
// registry, an unknown hash, an asset that is not loaded and a face that is not found all end in
// the same notice at the bottom.
void _show_font_info(App_State* app, Asset_Hash hash, int32_t face_index) {
  Asset* asset = app->asset_registry ? asset_get(app->asset_registry, hash) : nullptr;
  // The font is fetched only after this acquire load has seen the loaded state.
  bool loaded = asset && asset->state.load(std::memory_order_acquire) == (int64_t)Asset_State::loaded;
  const Loaded_Font_File* font = loaded ? asset_get_font(app->asset_registry, hash) : nullptr;
  Inspector_Section s;
  if (font && inspector_font_section(font, std::string(asset->path), face_index, &s)) {
    panel_section_title(app, s.title.c_str());
    _insp_gap(app, INSPECTOR_MARGIN);
    s.title.clear();
    _insp_section(app, s);
    return;
  }
  panel_section_title(app, tr("Font info"));
  _insp_gap(app, INSPECTOR_MARGIN);
  _insp_notice(app, tr("No font selected."));
}

// Draws the details of one clip. `count` only controls the line about several selected clips; with
// 3 selected, the rows still describe `clip` alone.
void _show_clip_info(App_State* app, const Clip& clip, int64_t count) {
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  const Media_File* media = app->asset_registry ? asset_get_media(app->asset_registry, clip.src) : nullptr;
  if (count >= 2) {
    _insp_text(app, UI_Font_Style::regular, th.text_dimmed[2], tr_format("%v clips selected", count));
    _insp_gap(app, 0.5f * INSPECTOR_MARGIN);
  }
  // The kind text and the file name are two text blocks side by side, so the ": " between them has
  // to come from inspector_clip_kind_text. A clip without media shows an empty name.
  UI_Block* header = ui_widget_block(&app->ui, 0, _insp_fill(), _insp_children(), 0, UI_Layout_Direction::horizontal, 0);
  ui_parent_push(&app->ui, header);
  _insp_text(app, UI_Font_Style::regular, th.text_dimmed[3], inspector_clip_kind_text(clip, media));
  _insp_text(app, UI_Font_Style::regular, th.text_dimmed[2], media ? media->file_name : std::string());
  ui_parent_pop(&app->ui);
  _insp_gap(app, INSPECTOR_MARGIN);

  // Stays 0 x 0 for audio clips, whose sections never print a render size.
  int32_t render[2] = {0, 0};
  if (clip.type != Clip_Type::audio) {
    // The transform can be animated, so the size shown is the one at the playhead and changes as
    // the playhead moves. Relaxed ordering is enough because only the time value itself is used.
    int64_t t = doc->playhead.load(std::memory_order_relaxed);
    Document_View view = document_view(doc);
    Effect_Transform transform = {};
    clip_transform_evaluate(doc, &clip, t, &transform);
    Clip_Fit_Rect fit = clip_fit_rect(&view, &app->media_jobs.services, &clip, transform, t);
    // The cast drops the fraction instead of rounding: 1919.9 is shown as 1919.
    render[0] = (int32_t)fit.size[0];
    render[1] = (int32_t)fit.size[1];
  }
  for (const Inspector_Section& s : inspector_clip_sections(clip, media, render)) _insp_section(app, s);
}

// A zero handle means no clip and is answered with null without a lookup.
const Clip* _insp_live_clip(const Timeline_Document* doc, Clip_Handle h) { return h ? clip_get(doc, h) : nullptr; }

// The selected clip in the lowest slot, when it is live.
const Clip* _insp_first_selected(const Timeline_Document* doc) {
  const Clip_Selection& sel = doc->clip_selection;
  // Scans the selection 64 slots at a time; CLIP_POOL_SIZE has to be a multiple of 64 for this to
  // reach every slot. Empty words are skipped, since countr_zero would return 64 for them. With
  // word 0 empty and only bit 3 set in word 1, the slot is 64 + 3 = 67.
  for (int64_t w = 0; w < CLIP_POOL_SIZE / 64; w++) {
    if (!sel.bits[w]) continue;
    int64_t i = w * 64 + std::countr_zero(sel.bits[w]);
    // A set bit is not enough: the slot must hold a live clip and clip_is_selected must agree. If
    // either fails the result is null; later bits are not tried.
    if (!fixed_slot_map_is_live(&doc->clips, i)) return nullptr;
    const Clip* c = &doc->clips.records[i];
    return clip_is_selected(doc, c) ? c : nullptr;
  }
  return nullptr;
}

}  // namespace

// Uses steps of 1024 and more decimals for larger units: 1023 gives "1023 B", 1536 gives "1.5 KB"
// and 5242880 gives "5.00 MB". Anything beyond a gigabyte stays in GB.
std::string inspector_format_size(int64_t bytes) {
  if (bytes < 1024) return _insp_format("%" PRId64 " B", bytes);
  if (bytes < 1048576) return _insp_format("%.1f KB", (double)bytes / 1024);
  if (bytes < 1073741824) return _insp_format("%.2f MB", (double)bytes / 1048576);
  return _insp_format("%.2f GB", (double)bytes / 1073741824);
}

std::string inspector_format_duration(int64_t microseconds) {
  int64_t s = microseconds / 1000000;
  int64_t hours = s / 3600, minutes = s % 3600 / 60;
  double rest = (double)(microseconds - (hours * 3600 + minutes * 60) * 1000000) / 1e6;
  if (s < 3600) return _insp_format("%" PRId64 ":%06.3fs", minutes, rest);
  return _insp_format("%" PRId64 ":%02" PRId64 ":%06.3fs", hours, minutes, rest);
}

// Up to and including 1000000 the value is cut to whole kbps, so 128500 gives "128 kbps". Above
// that it is shown in Mbps with two decimals: 5250000 gives "5.25 Mbps".
std::string inspector_format_bit_rate(int64_t bits_per_second) {
  if (bits_per_second <= 1000000) return _insp_format("%" PRId64 " kbps", bits_per_second / 1000);
  return _insp_format("%.2f Mbps", (double)bits_per_second / 1e6);
}

// Prints the upper and lower 32 bits as two separate hex groups: 0x0000000500000012 gives
// "00000005 00000012".
std::string inspector_format_handle(uint64_t handle) {
  return _insp_format("%08X %08X", (unsigned)(uint32_t)(handle >> 32), (unsigned)(uint32_t)handle);
}

// The name follows from the channel count alone; no channel layout is looked at. Counts without a
// name repeat the number, as in "4 (4)".
std::string inspector_format_channels(int32_t channels) {
  switch (channels) {
    case 1: return _insp_format("%d (%s)", channels, tr("Mono"));
    case 2: return _insp_format("%d (%s)", channels, tr("Stereo"));
    case 6: return "6 (5.1)";
    case 8: return "8 (7.1)";
    default: return _insp_format("%d (%d)", channels, channels);
  }
}

// Accepts null, which FFmpeg's name functions return for values they do not know, and gives an
// empty string for it. Only ASCII letters are changed, independent of the locale: "yuv420p"
// becomes "YUV420P".
std::string inspector_enum_name(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  }
  return out;
}

// Prefers what is decoding now: the first live decoder of the stream with a known kind decides the
// answer. Without one, it falls back to the kind last recorded with the stream's frames, and then
// to a hint to play the file.
std::string inspector_decoder_text(const Media_Stream& stream) {
  const Video_Decode_Stream* video = stream.video;
  if (video && video->decode_map.data.items) {
    const Lock_Free_Slot_Map_Base& base = video->decode_map.data.base;
    // Starts at 1, so slot 0 is never looked at. A generation without the live bit is a slot that
    // was used and released, and the search goes on past it.
    for (int64_t i = 1; i < base.capacity; i++) {
      uint32_t g = base.generation[i].load(std::memory_order_acquire);
      if (g == 0) break;  // never used: none live beyond it
      if (!(g & LF_LIVE_BIT)) continue;
      // Only the displayed word depends on this value, so a relaxed read will do. A live decoder
      // whose kind is still unknown is passed over in favour of the next slot.
      Video_Decoder_Kind kind = video->decode_map.data.items[i].kind.load(std::memory_order_relaxed);
      if (kind == Video_Decoder_Kind::hardware) return tr("Hardware");
      if (kind == Video_Decoder_Kind::software) return tr("Software");
    }
  }
  Video_Decoder_Kind last = video ? video->frames.last_decoder_kind.load(std::memory_order_relaxed)
                                  : Video_Decoder_Kind::unknown;
  switch (last) {
    case Video_Decoder_Kind::software: return tr("Software (last used)");
    case Video_Decoder_Kind::hardware: return tr("Hardware (last used)");
    default: return tr("Please play a clip of this media file first");
  }
}

// Can be called in any load state. The name, path and status rows are built regardless; everything
// the loader fills in is added only once the file is loaded.
Inspector_Section inspector_media_overview(const Media_File& media) {
  Inspector_Section s;
  s.title = tr("Media overview");
  _insp_row(&s, tr("File:"), media.file_name.empty() ? "Unknown" : media.file_name, true);
  // Both sides of the choice are strings of `media`, so the reference binds to one of them without
  // a copy. The full path stands in when there is no display path.
  const std::string& path = media.display_path.empty() ? media.full_path : media.display_path;
  if (!path.empty()) _insp_row(&s, tr("Path:"), path);
  Media_Load_State state = media.load_state.load(std::memory_order_acquire);
  if (_insp_loaded(media)) {
    if (media.input.size > 0) _insp_row(&s, tr("File size:"), inspector_format_size(media.input.size));
    if (media.container_name) _insp_row(&s, tr("Container:"), media.container_name);
    if (media.duration_us > 0) _insp_row(&s, tr("Duration:"), inspector_format_duration(media.duration_us));
    if (media.container_bit_rate > 0) _insp_row(&s, tr("Bitrate:"), inspector_format_bit_rate(media.container_bit_rate));
    bool video = false, audio = false;
    // Clamping keeps the loop inside the fixed stream array, and the same clamped number is the
    // one shown as the stream count.
    int32_t count = std::clamp(media.stream_count, 0, MEDIA_STREAMS_MAX);
    for (int32_t i = 0; i < count; i++) {
      // Still pictures count as video here, so a file whose only visual stream is a picture also
      // answers "Yes".
      video = video || media.streams[i].kind == Media_Stream_Kind::video || media.streams[i].kind == Media_Stream_Kind::picture;
      audio = audio || media.streams[i].kind == Media_Stream_Kind::audio;
    }
    _insp_row(&s, tr("Streams:"), _insp_format("%d", count));
    _insp_row(&s, tr("Video:"), video ? tr("Yes") : tr("No"));
    _insp_row(&s, tr("Audio:"), audio ? tr("Yes") : tr("No"));
  }
  if (const char* status = _insp_load_state(state)) _insp_row(&s, tr("Status:"), status);
  return s;
}

// Picks the builder for the stream's kind. Other kinds give a section with neither title nor rows,
// for which _insp_section draws nothing.
Inspector_Section inspector_stream_section(const Media_File& media, const Media_Stream& stream,
                                           const std::string& cache_folder) {
  switch (stream.kind) {
    case Media_Stream_Kind::video: return inspector_video_stream_rows(media, stream, cache_folder);
    case Media_Stream_Kind::audio: return inspector_audio_stream_rows(stream);
    case Media_Stream_Kind::picture: return inspector_image_stream_rows(stream);
    default: return {};
  }
}

// Builds the rows of a video stream, leaving out most values that are unset. `media` serves only
// to derive the cache paths. The stream must come from a loaded file, as nothing here checks the
// load state.
Inspector_Section inspector_video_stream_rows(const Media_File& media, const Media_Stream& v,
                                              const std::string& cache_folder) {
  Inspector_Section s;
  s.title = tr_format("Stream %v: Video", v.index);
  _insp_codec_rows(&s, v.codec_id);
  if (const char* profile = avcodec_profile_name((AVCodecID)v.codec_id, v.profile)) _insp_row(&s, tr("Profile:"), profile);
  // A negative level and 255 both count as no level.
  if (v.level >= 0 && v.level != 255) _insp_row(&s, tr("Level:"), _insp_format("%d", v.level));
  int32_t w = v.coded_width, h = v.coded_height;
  _insp_row(&s, tr("Resolution:"), _insp_format("%d x %d", w, h));
  // Without a valid pixel aspect the pixels are taken as square, and the row for it is left out.
  bool sar = v.sample_aspect_num > 0 && v.sample_aspect_den > 0;
  if (w > 0 && h > 0) {
    double pixel = sar ? (double)v.sample_aspect_num / v.sample_aspect_den : 1.0;
    // Frame shape times pixel shape: 720 x 576 with a pixel aspect of 16:15 gives 1.25 * 1.0667,
    // shown as "1.3333". Rotation is not taken into account.
    _insp_row(&s, tr("Display AR:"), _insp_format("%.4f", (double)w / h * pixel));
  }
  if (sar) {
    _insp_row(&s, tr("Pixel AR:"), _insp_format("%d:%d (%.4f)", v.sample_aspect_num, v.sample_aspect_den,
                                                (double)v.sample_aspect_num / v.sample_aspect_den));
  }
  _insp_row(&s, tr("Pixel format:"), inspector_enum_name(av_get_pix_fmt_name((AVPixelFormat)v.pixel_format)));
  _insp_row(&s, tr("Decoder:"), inspector_decoder_text(v));
  if (v.bit_rate > 0) _insp_row(&s, tr("Bitrate:"), inspector_format_bit_rate(v.bit_rate));
  // The base rate names the frame grid; the average rate differs from it
  // only for variable-rate files, and then gets a row of its own.
  bool base = _insp_rate_valid(v.frame_rate_num, v.frame_rate_den);
  bool average = _insp_rate_valid(v.avg_frame_rate_num, v.avg_frame_rate_den);
  // The average rate stands in when there is no base rate. The pair may still be invalid here; the
  // check below keeps it from being divided.
  int32_t num = base ? v.frame_rate_num : v.avg_frame_rate_num, den = base ? v.frame_rate_den : v.avg_frame_rate_den;
  if (base || average) {
    _insp_row(&s, tr("Frame rate:"), _insp_rate(num, den));
    // The inverse of the rate in milliseconds: 25/1 gives "40.000 ms".
    _insp_row(&s, tr("Frame duration:"), _insp_format("%.3f ms", 1000.0 / ((double)num / den)));
    // Compares the two fractions by cross-multiplying in 64 bits, which avoids both rounding and
    // 32-bit overflow. 50/2 and 25/1 give 50 on both sides and count as equal; 30000/1001 and 30/1
    // give 30000 and 30030, so the second row appears.
    if (base && average && (int64_t)v.frame_rate_num * v.avg_frame_rate_den != (int64_t)v.avg_frame_rate_num * v.frame_rate_den) {
      _insp_row(&s, tr("Avg frame rate:"), _insp_rate(v.avg_frame_rate_num, v.avg_frame_rate_den));
    }
  }
  if (v.time_base_den > 0) _insp_row(&s, tr("Time base:"), _insp_format("%d/%d", v.time_base_num, v.time_base_den));
  if (const char* scan = _insp_scan(v.field_order)) _insp_row(&s, tr("Scan:"), scan);
  if (v.rotation != 0) _insp_row(&s, tr("Rotation:"), _insp_format("%d°", v.rotation));
  // Zero is not excluded here, unlike for primaries and transfer below: in FFmpeg, colour space 0
  // is RGB, a real value, while 0 is reserved in the other two enums.
  if (v.color_space != AVCOL_SPC_UNSPECIFIED) {
    _insp_row(&s, tr("Color space:"), inspector_enum_name(av_color_space_name((AVColorSpace)v.color_space)));
  }
  if (v.color_primaries != 0 && v.color_primaries != AVCOL_PRI_UNSPECIFIED) {
    _insp_row(&s, tr("Color primaries:"),
              inspector_enum_name(av_color_primaries_name((AVColorPrimaries)v.color_primaries)));
  }
  if (v.color_trc != 0 && v.color_trc != AVCOL_TRC_UNSPECIFIED) {
    _insp_row(&s, tr("Transfer:"), inspector_enum_name(av_color_transfer_name((AVColorTransferCharacteristic)v.color_trc)));
  }
  if (v.color_range != AVCOL_RANGE_UNSPECIFIED) {
    _insp_row(&s, tr("Color range:"), inspector_enum_name(av_color_range_name((AVColorRange)v.color_range)));
  }
  // The frame index is the strip builder's until it is published ready.
  const Video_Gradient_State* g = v.gradient;
  if (g && g->intraframe_ready.load(std::memory_order_acquire)) {
    // Read only after the ready flag was seen. Until then, or when the index is empty, these rows
    // are missing rather than shown as 0.
    int64_t frames = (int64_t)g->index.frames.size(), keys = (int64_t)g->index.keyframes.size();
    if (frames > 0) {
      _insp_row(&s, tr("Total frames:"), _insp_format("%" PRId64, frames));
      // Guards the division below. 250 frames with 10 keyframes give an average of "25.0".
      if (keys > 0) {
        _insp_row(&s, tr("Keyframes:"), _insp_format("%" PRId64, keys));
        _insp_row(&s, tr("Avg GOP size:"), _insp_format("%.1f", (double)frames / (double)keys));
      }
    }
  }
  if (v.start_time_pts != 0) _insp_row(&s, tr("Start PTS:"), _insp_format("%" PRId64, v.start_time_pts));
  if (v.last_frame_pts > 0) {
    _insp_row(&s, tr("Last frame PTS:"), _insp_format("%" PRId64, v.last_frame_pts));
    if (v.time_base_den > 0) {
      // Converts from time base units to seconds: 450000 at 1/90000 gives "5.000s". The cast to
      // double comes first so that the product cannot overflow and the division keeps its
      // fraction. The time counts from PTS 0, not from the start PTS.
      _insp_row(&s, tr("Last frame time:"),
                _insp_format("%.3fs", (double)v.last_frame_pts * v.time_base_num / v.time_base_den));
    }
  }
  // Both paths are computed from the names alone, so they also appear when no such cache file has
  // been written.
  _insp_row(&s, tr("UBR cache:"), _insp_cache_path(cache_folder, media, v, Media_Cache_Kind::video_gradient));
  _insp_row(&s, tr("IFI cache:"), _insp_cache_path(cache_folder, media, v, Media_Cache_Kind::intraframe_index));
  return s;
}

// Builds the rows of an audio stream. Unset numbers are skipped, while the sample format and
// waveform rows are always present.
Inspector_Section inspector_audio_stream_rows(const Media_Stream& a) {
  Inspector_Section s;
  s.title = tr_format("Stream %v: Audio", a.index);
  _insp_codec_rows(&s, a.codec_id);
  if (a.sample_rate > 0) _insp_row(&s, tr("Sample rate:"), _insp_format("%d Hz", a.sample_rate));
  if (a.channels > 0) _insp_row(&s, tr("Channels:"), inspector_format_channels(a.channels));
  _insp_row(&s, tr("Sample format:"), inspector_enum_name(av_get_sample_fmt_name((AVSampleFormat)a.sample_format)));
  // Stays in kbps at any size, unlike inspector_format_bit_rate: 1411200 is shown as "1411 kbps".
  if (a.bit_rate > 0) _insp_row(&s, tr("Bitrate:"), _insp_format("%" PRId64 " kbps", a.bit_rate / 1000));
  if (a.bits_per_raw_sample > 0) _insp_row(&s, tr("Bit depth:"), _insp_format("%d bit", a.bits_per_raw_sample));
  if (a.time_base_den > 0) _insp_row(&s, tr("Time base:"), _insp_format("%d/%d", a.time_base_num, a.time_base_den));
  // A stream with no waveform state at all is reported as still processing, the same as one whose
  // waveform is unfinished.
  bool ready = a.waveform && a.waveform->waveform_ready.load(std::memory_order_acquire);
  _insp_row(&s, tr("Waveform:"), ready ? tr("Ready") : tr("Processing..."));
  if (a.waveform_total_frames != 0) {
    _insp_row(&s, tr("Waveform frames:"), _insp_format("%" PRId64, a.waveform_total_frames));
  }
  return s;
}

// A still picture gets no rate, decoder or cache rows, only its codec, size, pixel format and
// rotation.
Inspector_Section inspector_image_stream_rows(const Media_Stream& p) {
  Inspector_Section s;
  s.title = tr_format("Stream %v: Image", p.index);
  _insp_codec_rows(&s, p.codec_id);
  _insp_row(&s, tr("Resolution:"), _insp_format("%d x %d", p.coded_width, p.coded_height));
  _insp_row(&s, tr("Pixel format:"), inspector_enum_name(av_get_pix_fmt_name((AVPixelFormat)p.pixel_format)));
  if (p.rotation != 0) _insp_row(&s, tr("Rotation:"), _insp_format("%d°", p.rotation));
  return s;
}

// Each kind ends in ": " because the clip header places the file name directly after it. `media`
// may be null; it is needed only to tell an image sequence from an ordinary video clip.
const char* inspector_clip_kind_text(const Clip& clip, const Media_File* media) {
  switch (clip.type) {
    case Clip_Type::video:
      return media && media->sequence.frame_count > 0 ? tr("Image sequence clip: ") : tr("Video clip: ");
    case Clip_Type::audio: return tr("Audio clip: ");
    case Clip_Type::image: return tr("Image clip: ");
    case Clip_Type::text: return tr("Text clip: ");
    case Clip_Type::color: return tr("Color clip: ");
  }
  return "";
}

// Builds the sections in display order: info, bounds, timebase for video clips with a known
// stream, and debug. `media` may be null or still loading; rows that depend on the stream are then
// left out. `render_size` must point to a width and a height.
std::vector<Inspector_Section> inspector_clip_sections(const Clip& clip, const Media_File* media,
                                                       const int32_t render_size[2]) {
  std::vector<Inspector_Section> out;
  const Media_Stream* stream = _insp_stream(media, clip.stream_index);
  Inspector_Section info;
  info.title = tr("Info");
  std::string render = _insp_format("%d x %d", render_size[0], render_size[1]);
  switch (clip.type) {
    case Clip_Type::video:
    case Clip_Type::image: {
      bool picture = stream && (stream->kind == Media_Stream_Kind::video || stream->kind == Media_Stream_Kind::picture);
      if (picture && stream->coded_width > 0 && stream->coded_height > 0) {
        _insp_row(&info, tr("Orig size:"), _insp_format("%d x %d", stream->coded_width, stream->coded_height), true);
        _insp_row(&info, tr("Orig aspect:"), _insp_format("%.3f", (double)stream->coded_width / stream->coded_height));
      }
      // A render height of 0 gives an aspect of 0.000 instead of a division by zero.
      double aspect = render_size[1] != 0 ? (double)render_size[0] / render_size[1] : 0.0;
      // Asks for the top line only if no source rows came before, so that exactly the first row of
      // the section has it whichever row that is. The text and timebase cases use the same test.
      _insp_row(&info, tr("Curr aspect:"), _insp_format("%.3f", aspect), info.rows.empty());
      _insp_row(&info, tr("Render size:"), render);
      break;
    }
    case Clip_Type::audio:
      if (media) _insp_row(&info, tr("Source:"), media->display_path, true);
      break;
    case Clip_Type::text:
      if (media) _insp_row(&info, tr("Source:"), media->display_path, true);
      _insp_row(&info, tr("Render size:"), render, info.rows.empty());
      break;
    case Clip_Type::color:
      _insp_row(&info, tr("Render size:"), render, true);
      break;
  }
  out.push_back(std::move(info));

  Inspector_Section bounds;
  bounds.title = tr("Clip bounds");
  // Timeline times are in nanoseconds, hence the division by 1e9: 2500000000 is shown as "2.50s".
  int64_t begin = clip.timeline_start, end = clip_end(&clip);
  _insp_row(&bounds, tr("Begin:"), _insp_format("%.2fs", (double)begin / 1e9), true);
  _insp_row(&bounds, tr("End:"), _insp_format("%.2fs", (double)end / 1e9));
  _insp_row(&bounds, tr("Duration:"), _insp_format("%.2fs", (double)(end - begin) / 1e9));
  out.push_back(std::move(bounds));

  if (clip.type == Clip_Type::video && stream) {
    Inspector_Section timebase;
    timebase.title = tr("Timebase");
    if (stream->time_base_den > 0) {
      _insp_row(&timebase, tr("Time base:"), _insp_format("%d/%d", stream->time_base_num, stream->time_base_den), true);
    }
    // Uses the average rate only, whereas the stream section of a media file prefers the base
    // rate; the two views can therefore differ for a variable-rate file.
    if (stream->kind == Media_Stream_Kind::video && _insp_rate_valid(stream->avg_frame_rate_num, stream->avg_frame_rate_den)) {
      double fps = (double)stream->avg_frame_rate_num / stream->avg_frame_rate_den;
      _insp_row(&timebase, tr("Frame rate:"), _insp_rate(stream->avg_frame_rate_num, stream->avg_frame_rate_den),
                timebase.rows.empty());
      _insp_row(&timebase, tr("Frame length:"), _insp_format("%.3f ms", 1000.0 / fps));
    }
    out.push_back(std::move(timebase));
  }

  Inspector_Section debug;
  debug.title = tr("Debug");
  _insp_row(&debug, tr("Clip handle:"), inspector_format_handle(clip.handle), true);
  out.push_back(std::move(debug));
  return out;
}

// Fills `out` and returns true for the whole file (negative `face_index`) or for one face. Returns
// false for a null font, leaving `out` untouched, and for an index no face has, leaving `out`
// empty.
bool inspector_font_section(const Loaded_Font_File* font, const std::string& path, int32_t face_index,
                            Inspector_Section* out) {
  if (!font) return false;
  int32_t count = std::clamp(font->face_count, 0, FONT_FILE_FACES_MAX);
  *out = {};
  if (face_index < 0) {
    out->title = tr("Font file overview");
    _insp_row(out, tr("Path:"), path);
    _insp_row(out, tr("Faces:"), _insp_format("%d", count));
    std::string names;
    for (int32_t i = 0; i < count; i++) {
      // Unnamed faces are skipped before the comma is added, so they leave no empty entry in the
      // list.
      if (font->faces[i].name.empty()) continue;
      if (!names.empty()) names += ", ";
      names += font->faces[i].name;
    }
    if (!names.empty()) _insp_row(out, tr("Fonts:"), names);
    return true;
  }
  for (int32_t i = 0; i < count; i++) {
    const Font_Face& face = font->faces[i];
    // Matches the face's own index, not its place in the array.
    if (face.face_index != face_index) continue;
    out->title = tr("Font overview");
    _insp_row(out, tr("Name:"), std::string(face.name));
    _insp_row(out, tr("Path:"), path);
    // Face 0 gets no index row, so the row appears only for the further faces of a file.
    if (face_index > 0) _insp_row(out, tr("Face index:"), _insp_format("%d", face_index));
    return true;
  }
  return false;
}

// The pinned item wins only when the panel is locked and actually holds one. A locked panel with
// an empty selection, or a null `state`, follows the focused item.
Selected_Item inspector_target(const Panel_State_Inspector* state, const Selected_Item& focused) {
  return state && state->locked && state->selection.tag != Selected_Item_Tag::none ? state->selection : focused;
}

// Derived from the panel's ID, so two inspector panels have different content blocks.
// panel_inspector gives this ID to the block that holds all rows.
UI_ID inspector_content_id(UI_ID panel) { return ui_combine_id(panel, 0x696e7370u); }

// Draws one row: an optional line on top, then the label on the left and the value in the mono
// font on the right, and a line below. Returns the block of that bottom line, not the row itself.
// A null label is drawn as empty text.
UI_Block* inspector_prop_row(App_State* app, const char* label, const std::string& value, bool separator) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* outer = ui_widget_block(ui, 0, _insp_fill(), _insp_px(INSPECTOR_ROW_HEIGHT + 3), 0, UI_Layout_Direction::vertical, 0);
  ui_parent_push(ui, outer);
  if (separator) _insp_line(app);
  UI_Block* inner = ui_widget_block(ui, 0, _insp_fill(), _insp_children(), 0, UI_Layout_Direction::horizontal, 0);
  inner->layout.align[1] = UI_Align::center;
  inner->layout.margin[1] = 2;
  ui_parent_push(ui, inner);
  ui_widget_block(ui, 0, _insp_px(2 * INSPECTOR_MARGIN), _insp_px(1), 0, UI_Layout_Direction::horizontal, 0);
  _insp_text(app, UI_Font_Style::regular, th.text_dimmed[2], label ? label : "");
  // An empty block that fills the leftover width, which pushes the value to the right edge.
  ui_widget_block(ui, 0, _insp_fill(), _insp_px(1), 0, UI_Layout_Direction::horizontal, 0);
  _insp_text(app, UI_Font_Style::mono, th.palette.color_text_0, value);
  ui_parent_pop(ui);
  // Comes after the inner pop so that the line belongs to the outer, vertical block and lies below
  // the text.
  UI_Block* closing = _insp_line(app);
  ui_parent_pop(ui);
  return closing;
}

// Draws the whole panel into the current parent: a body, a vertical scroll view in it, and a
// content block that grows with its rows. `state` and the document may be null.
void panel_inspector(App_State* app, UI_ID panel, Panel_State_Inspector* state) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  UI_Block* body = ui_widget_block(ui, ui_combine_id(panel, 0x626f6479u), _insp_fill(), _insp_fill(), ui_block_hittest,
                                   UI_Layout_Direction::vertical, 0);
  panel_row_style_make(app, body, app->editor.focused_panel == (Panel_Handle)panel);
  ui_parent_push(ui, body);
  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = scroll.size[1] = _insp_fill();
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  scroll.smooth = 1;
  scroll.wheel_step = 3 * th.line_height;
  ui_scrollview_begin(&app->widgets, ui_combine_id(panel, 0x7363726cu), scroll);
  UI_Block* content = ui_widget_block(ui, inspector_content_id(panel), _insp_fill(), _insp_children(), 0,
                                      UI_Layout_Direction::vertical, 0);
  content->layout.align[0] = content->layout.align[1] = UI_Align::begin;
  content->layout.margin[0] = content->layout.margin[1] = INSPECTOR_MARGIN;
  ui_parent_push(ui, content);

  // The clip and keyframe cases below use `doc` without a check. A null document therefore relies
  // on a default Selected_Item carrying neither of those tags.
  Selected_Item target = doc ? inspector_target(state, doc->focused) : Selected_Item{};
  // Must stay the same condition as in inspector_target, since it tells the clip case whether the
  // target came from the pin.
  bool pinned = state && state->locked && state->selection.tag != Selected_Item_Tag::none;
  switch (target.tag) {
    case Selected_Item_Tag::media: {
      const Media_File* media = app->asset_registry ? asset_get_media(app->asset_registry, target.media) : nullptr;
      _show_media_info(app, media, -1, (int64_t)app->editor.media_selection.media.size());
      break;
    }
    case Selected_Item_Tag::font:
      _show_font_info(app, target.font, -1);
      break;
    // A pinned clip is shown whatever the selection is. Otherwise the selection decides: with one
    // clip selected, that clip is shown even if the focus names another; with several, the focused
    // clip is shown with the count. With none selected, or when the clip is no longer live, the
    // panel stays empty.
    case Selected_Item_Tag::clip: {
      int64_t count = doc->clip_selection.count;
      const Clip* named = _insp_live_clip(doc, target.clip);
      if (pinned) {
        if (named) _show_clip_info(app, *named, 1);
      } else if (count == 1) {
        if (const Clip* first = _insp_first_selected(doc)) _show_clip_info(app, *first, 1);
      } else if (count > 1 && named) {
        _show_clip_info(app, *named, count);
      }
      break;
    }
    // Keyframes have no rows of their own; the clip that holds the keyframe is described instead.
    case Selected_Item_Tag::keyframe:
      if (const Clip* c = _insp_live_clip(doc, target.keyframe.clip)) _show_clip_info(app, *c, 1);
      break;
    case Selected_Item_Tag::none: {
      UI_Block* block = ui_widget_block(ui, 0, _insp_fill(), _insp_children(), 0, UI_Layout_Direction::vertical, 0);
      ui_parent_push(ui, block);
      _insp_text(app, UI_Font_Style::regular, th.text_dimmed[2], tr("Nothing selected."));
      _insp_text(app, UI_Font_Style::regular, th.text_dimmed[2], tr("Click on a clip or a media item to show its info."));
      ui_parent_pop(ui);
      break;
    }
  }
  // Closes in reverse order: the content block, the scroll view, then the body.
  ui_parent_pop(ui);
  ui_scrollview_end(&app->widgets);
  ui_parent_pop(ui);
}
