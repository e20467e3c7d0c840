#pragma once
// The Inspector: a read-only list of facts about one item, the clip, media
// file or font in focus, or the item the panel is pinned to. Everything is
// recomputed every frame from the document, the media records and the
// decoders' published kinds; stale items show nothing, or the "No media
// selected." and "No font selected." rows.
//
// The rows are built as plain records first (labels already translated,
// values formatted), so their content can be checked without a window.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_panels/panels.h"

struct App_State;
struct Clip;
struct Media_File;
struct Media_Stream;
struct Loaded_Font_File;

struct Inspector_Row {
  std::string label;  // translated
  std::string value;
  bool separator;     // a dotted line above the row too
};

struct Inspector_Section {
  std::string title;  // translated; empty: no caption
  std::vector<Inspector_Row> rows;
};

// Value formats.
// "1023 B", "1.0 KB", "1.00 MB", "1.00 GB".
std::string inspector_format_size(int64_t bytes);
// From microseconds: "59:59.500s" below an hour, else "1:00:00.000s".
std::string inspector_format_duration(int64_t microseconds);
// "1000 kbps" up to 1,000,000 bits per second, above it "1.00 Mbps".
std::string inspector_format_bit_rate(int64_t bits_per_second);
// Generation (high half) first, then the slot: "00000002 00000005".
std::string inspector_format_handle(uint64_t handle);
// "6 (5.1)", "2 (Stereo)", "4 (4)".
std::string inspector_format_channels(int32_t channels);
// An FFmpeg enumeration name in upper case; "" for none.
std::string inspector_enum_name(const char* name);

// The "Decoder:" value of a video stream: the kind a live playback decoder
// published, else the stream's last decoded kind. Reads atomics only, so it
// is safe while decode workers open and free decoders.
std::string inspector_decoder_text(const Media_Stream& stream);

// The overview rows of a media file (without its stream sections).
Inspector_Section inspector_media_overview(const Media_File& media);
// One stream's section by its kind; an untitled empty section for a kind
// without one. `cache_folder` is where the stream's cache files are named
// (empty: the cache rows show empty paths).
Inspector_Section inspector_stream_section(const Media_File& media, const Media_Stream& stream,
                                           const std::string& cache_folder);
Inspector_Section inspector_video_stream_rows(const Media_File& media, const Media_Stream& stream,
                                              const std::string& cache_folder);
Inspector_Section inspector_audio_stream_rows(const Media_Stream& stream);
Inspector_Section inspector_image_stream_rows(const Media_Stream& stream);

// The clip's "Info", "Clip bounds", "Timebase" and "Debug" sections;
// `media` may be null, `render_size` is the fitted rectangle at the playhead.
std::vector<Inspector_Section> inspector_clip_sections(const Clip& clip, const Media_File* media,
                                                       const int32_t render_size[2]);
// The header line's kind text ("Video clip: " ...).
const char* inspector_clip_kind_text(const Clip& clip, const Media_File* media);

// A font file (face -1) or one face of it; false when the font is not a
// loaded font or has no such face.
bool inspector_font_section(const Loaded_Font_File* font, const std::string& path, int32_t face_index,
                            Inspector_Section* out);

// The item the panel shows: its pinned item when locked and set, else the
// focused one.
Selected_Item inspector_target(const Panel_State_Inspector* state, const Selected_Item& focused);

// The panel body.
void panel_inspector(App_State* app, UI_ID panel, Panel_State_Inspector* state);
// One label/value row closed by a dotted line (opened by one too with
// `separator`); returns the closing line.
UI_Block* inspector_prop_row(App_State* app, const char* label, const std::string& value, bool separator);
// The identity of the panel's content column, for tests and scripts.
UI_ID inspector_content_id(UI_ID panel);
