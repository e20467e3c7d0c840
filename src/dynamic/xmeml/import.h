#pragma once
// What the parts of the XML import share: the state of one import and the
// reading rules of the element tree (exact, case-sensitive names; the first
// child of a name counts).

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/dynamic/timeline/document.h"
#include "src/dynamic/xmeml/xmeml.h"

struct Xmeml_Import {
  Xml_State* xml;
  Timeline_Document* t;
  std::string folder;  // of the XML file: relative media paths are read against it
  Xmeml_Rate rate;     // the sequence's
  float frame_size[2];
  std::unordered_set<Asset_Hash> seen_media;
  // file id -> local path of its first definition ("" for a refused path)
  std::unordered_map<std::string, std::string> files;
  std::unordered_map<std::string, Clip_Handle> clip_ids;
  std::vector<std::pair<std::string, std::string>> links;
  std::unordered_map<std::string, Clip_Handle> audio_items;
};

// An item of a track with its timeline frames resolved (-1: not yet).
struct Xmeml_Item {
  pugi::xml_node element;
  bool generator;
  int64_t start, end;
  int64_t fade_in_ns, fade_out_ns;
};

// The text pieces of an element (CDATA unwrapped), joined.
std::string xmeml_text(pugi::xml_node element);
std::optional<int64_t> xmeml_int(pugi::xml_node element);
int64_t xmeml_child_int(pugi::xml_node parent, const char* name, int64_t fallback);
// The element's own rate, else `fallback`; the timebase held to 1..240.
Xmeml_Rate xmeml_read_rate(pugi::xml_node element, Xmeml_Rate fallback);
// The absolute local file a path URL names; "" when it names another scheme,
// holds a NUL, or names something other than a regular file.
std::string xmeml_safe_local_path(Xmeml_Import* im, std::string_view url);

// Frames of the file to nanoseconds, held to +-2^61 so that a few of them
// add up without overflowing.
inline int64_t xmeml_ns_held(int64_t frames, Xmeml_Rate rate) {
  constexpr int64_t LIMIT = int64_t(1) << 61;
  int64_t ns = xmeml_frames_to_ns(frames, rate.timebase, rate.ntsc);
  return ns > LIMIT ? LIMIT : ns < -LIMIT ? -LIMIT : ns;
}

void xmeml_import_track(Xmeml_Import* im, pugi::xml_node track, bool video);
// Reads the Basic Motion filter of `item` into the clip's transform; the
// centre it gives, if any.
bool xmeml_import_motion(Xmeml_Import* im, pugi::xml_node item, Clip* clip, float centre[2]);
void xmeml_register_clip_id_and_links(Xmeml_Import* im, pugi::xml_node item, Clip_Handle clip);
// A generator item on a video track as a colour or text clip; null when
// skipped.
Clip* xmeml_import_generator(Xmeml_Import* im, const Xmeml_Item& item, Track_Handle track);
