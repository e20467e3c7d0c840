#pragma once
// Timelines exchanged with other editors as FCP7 XML (xmeml): the export of
// the timeline, the import that replaces the project, and the fix-up lists
// the import leaves for clips whose media or font is still loading.
//
// Files from other programs come in here, so the import reads them without
// any DTD processing (only the five predefined and the numeric entities are
// decoded), clamps every number it takes over, and refuses media paths that
// are not plain local files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/dynamic/timeline/clip.h"

struct Logger;
struct Project_State;
struct Asset_Cache;
struct New_Project_Defaults;

// Larger XML files are refused before they are read.
constexpr int64_t XMEML_FILE_MAX_BYTES = int64_t(256) << 20;

// A clip of the import whose stream is chosen once its media has loaded.
struct Xml_Stream_Fixup {
  Clip_Handle clip;
  int32_t stream_hint;  // < 0: picture or video; n >= 0: the n-th audio stream
  int32_t spare;
};

// A text clip of the import placed once its font can measure the text.
struct Xml_Text_Fixup {
  Clip_Handle clip;
  float centre[2];  // the motion centre of the XML file
};

struct Xml_Import_Fixups {
  std::vector<Xml_Stream_Fixup> streams;
  std::vector<Xml_Text_Fixup> texts;
  bool changed;  // the second "XML import" checkpoint is still owed
};

// What the import and the export need of the editor above them; any slot
// may be null.
struct Xml_Services {
  void* user;
  // Shows an already translated text in the status bar.
  void (*status_message)(void* user, const char* message);
  // Registers and queues a media or font file; its Asset_Hash.
  Asset_Hash (*asset_load)(void* user, const std::string& path);
  void (*refresh_display_paths)(void* user);
  // A clip's natural picture at t: width, height, pixel aspect, rotation.
  void (*source_geometry)(void* user, const Clip* clip, int64_t t, float size[2], float* aspect,
                          int32_t* rotation);
  // The text a text clip shows at t.
  void (*text_content)(void* user, const Clip* clip, int64_t t, std::string* out);
  // The laid-out size of a text clip at t; false without a usable font.
  bool (*text_measure)(void* user, const Clip* clip, int64_t t, float size[2]);
  // The font file of the system font list holding a face named `name`.
  bool (*font_face_by_name)(void* user, std::string_view name, std::string* path, int32_t* face);
};

struct Xml_State {
  Xml_Import_Fixups fixups;
  // Set once at start-up.
  Project_State* project;
  Asset_Cache* assets;
  const New_Project_Defaults* defaults;
  Xml_Services services;
  const Logger* logger;
};

// Imports the timeline of `path` as the project (one undo step "XML
// import"). false, with the project untouched and a status message saying
// why, when the file cannot be read, is not well formed or has no <media>.
bool xml_load(Xml_State* xml, const std::string& path);
// Writes the timeline to `path` (temporary file, flush, rename; mode 0644)
// and shows its own status message. Changes nothing in the project.
bool xml_save(Xml_State* xml, const std::string& path);
// New project and project load: both lists empty, nothing owed.
void xml_import_reset(Xml_Import_Fixups* fixups);
// Each frame: gives imported clips their streams and places text clips once
// their media and fonts have loaded; stores the second "XML import" step.
void xmeml_apply_fixups(Xml_State* xml);

// ---- the text forms, shared by both directions

// The five XML special characters as entities; control characters that XML
// cannot carry and bytes that are not UTF-8 become U+FFFD.
std::string xmeml_escape(std::string_view text);
// "file://localhost" and the percent-encoded segments of `path`.
std::string xmeml_local_to_pathurl(std::string_view path);
// The local path a path URL names (prefix removed, percent-decoded; a text
// that does not decode is kept as it stands).
std::string xmeml_pathurl_to_local(std::string_view url);
// An integer element text: trimmed, optional sign, base prefixes 0b 0o 0d
// 0z 0x, underscores skipped; nothing unless the whole text reads and fits.
std::optional<int64_t> xmeml_parse_int(std::string_view text);
// A trimmed decimal number; nothing unless the whole text reads.
std::optional<double> xmeml_parse_number(std::string_view text);

struct Xmeml_Rate {
  int64_t timebase;
  bool ntsc;
};
// The rate written for a video stream's average frame rate (29.97 becomes
// 30 with ntsc).
Xmeml_Rate xmeml_rate_of(int32_t num, int32_t den);
// Nanoseconds to frames, rounding half up; 0 for a timebase below 1.
int64_t xmeml_ns_to_frames(int64_t ns, int64_t timebase, bool ntsc);
// Frames to nanoseconds, to the nearest; saturates instead of overflowing.
int64_t xmeml_frames_to_ns(int64_t frames, int64_t timebase, bool ntsc);
