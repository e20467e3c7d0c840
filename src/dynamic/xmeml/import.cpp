// The xmeml document read into a new project: the sequence settings, then
// each track (import_track.cpp), then the link chains.

#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "lib/platform/file_write.h"
#include "lib/platform/log.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/translate.h"
#include "src/dynamic/xmeml/import.h"

namespace {

// `english` is the untranslated text, marked with TR_NOOP at the call sites, and takes the path as
// its argument. The message dies on return, so a receiver that keeps it must copy it.
void _import_status(Xml_State* xml, const char* english, const std::string& path) {
  std::string message = tr_format(english, path);
  if (xml->services.status_message) xml->services.status_message(xml->services.user, message.c_str());
}

// A sample rate outside this list is ignored by xml_load, and the project keeps the one it has.
constexpr int64_t SAMPLE_RATES[] = {8000,  11025, 16000, 22050,  32000,  44100,
                                    48000, 88200, 96000, 176400, 192000};

bool _has_scheme(std::string_view s) {
  size_t colon = s.find(':');
  // one letter before the colon is a drive letter, not a scheme
  if (colon == std::string_view::npos || colon < 2) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (size_t i = 1; i < colon; i++) {
    char c = s[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Every element named `file` with an id, in document order: the first one
// that holds a path URL defines the id, wherever it stands.
void _scan_file_definitions(Xmeml_Import* im, pugi::xml_node root) {
  // A preorder walk by sibling and parent links instead of recursion, so deep nesting can't
  // exhaust the call stack.
  pugi::xml_node n = root;
  while (n) {
    if (n.type() == pugi::node_element && std::strcmp(n.name(), "file") == 0) {
      const char* id = n.attribute("id").value();
      pugi::xml_node url = n.child("pathurl");
      // A refused path is stored as "" and still claims the id, so a later definition with the
      // same id doesn't replace it.
      if (*id && url && !im->files.count(id)) im->files.emplace(id, xmeml_safe_local_path(im, xmeml_text(url)));
    }
    if (pugi::xml_node c = n.first_child()) {
      n = c;
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    // Climbing back to the root means every subtree is done; the root's own siblings are never
    // entered.
    if (!n || n == root) break;
    n = n.next_sibling();
  }
}

// Treats the links as an undirected graph and turns each connected group of clips into one doubly
// linked prev/next chain. Runs after all tracks are imported, since a link may name a clip that is
// registered later.
void _link_chains(Xmeml_Import* im) {
  Timeline_Document* t = im->t;
  // Keeps the order in which clips first appear in the links, so the chains don't depend on the
  // hash map's iteration order.
  std::vector<Clip_Handle> keys;
  std::unordered_map<Clip_Handle, std::vector<Clip_Handle>> graph;
  auto add_edge = [&](Clip_Handle a, Clip_Handle b) {
    auto [at, inserted] = graph.try_emplace(a);
    if (inserted) keys.push_back(a);
    at->second.push_back(b);
  };
  for (const auto& [id, ref] : im->links) {
    auto a = im->clip_ids.find(id);
    auto b = im->clip_ids.find(ref);
    // Links to ids that were never registered, and links from a clip to itself, are ignored.
    if (a == im->clip_ids.end() || b == im->clip_ids.end() || a->second == b->second) continue;
    add_edge(a->second, b->second);
    add_edge(b->second, a->second);
  }
  std::unordered_set<Clip_Handle> visited;
  std::vector<Clip_Handle> stack, group;
  for (Clip_Handle key : keys) {
    // A clip already reached from an earlier key belongs to that key's chain.
    if (!visited.insert(key).second) continue;
    group.clear();
    stack.assign(1, key);
    while (!stack.empty()) {
      Clip_Handle h = stack.back();
      stack.pop_back();
      group.push_back(h);
      // Both directions were added for every link, so each clip reached has its own entry and the
      // lookup inserts nothing.
      for (Clip_Handle o : graph[h]) {
        if (visited.insert(o).second) stack.push_back(o);
      }
    }
    std::vector<Clip*> live;
    for (Clip_Handle h : group) {
      if (Clip* c = clip_get(t, h)) live.push_back(c);
    }
    // The chain follows the order of discovery, not timeline position. Links A-B and A-C are
    // popped as A, C, B, giving A <-> C <-> B with 0 at both ends.
    for (size_t i = 0; i < live.size(); i++) {
      live[i]->prev = i > 0 ? live[i - 1]->handle : 0;
      live[i]->next = i + 1 < live.size() ? live[i + 1]->handle : 0;
    }
  }
}

}  // namespace

std::string xmeml_text(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// Empty for a missing element as well as for text that xmeml_parse_int rejects, so callers choose
// their own fallback.
std::optional<int64_t> xmeml_int(pugi::xml_node element) {
  if (!element) return std::nullopt;
  return xmeml_parse_int(xmeml_text(element));
}

int64_t xmeml_child_int(pugi::xml_node parent, const char* name, int64_t fallback) {
  return xmeml_int(parent.child(name)).value_or(fallback);
}

Xmeml_Rate xmeml_read_rate(pugi::xml_node element, Xmeml_Rate fallback) {
  pugi::xml_node rate = element.child("rate");
  if (!rate) return fallback;
  // A missing, unreadable or non-positive timebase discards the whole rate, including its ntsc
  // flag. A timebase of 500 is lowered to 240.
  std::optional<int64_t> tb = xmeml_int(rate.child("timebase"));
  if (!tb || *tb <= 0) return fallback;
  // the range a project's frame rate may have
  return {std::min<int64_t>(*tb, 240), xmeml_text(rate.child("ntsc")) == "TRUE"};
}

std::string xmeml_safe_local_path(Xmeml_Import* im, std::string_view url) {
  // Text without a scheme is accepted and read as a plain path.
  if (_has_scheme(url) && url.substr(0, 5) != "file:") return "";
  std::string local = xmeml_pathurl_to_local(url);
  if (local.empty() || local.find('\0') != std::string::npos) return "";
  std::filesystem::path p(local);
  if (!p.is_absolute()) p = std::filesystem::path(im->folder) / p;
  // Normalises the text alone, folding "a/../b" to "b" without touching the disk, so it works for
  // files that don't exist.
  std::string normal = p.lexically_normal().string();
  struct stat st {};
  // devices, pipes and folders never reach a loader
  if (::stat(normal.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "";
  // A path that can't be examined is still returned, so a clip with missing media keeps its path.
  return normal;
}

// Everything that can fail comes before the first change to the document, so a false return leaves
// the timeline and pending fix-ups as they were. Recording is stopped in either case.
bool xml_load(Xml_State* xml, const std::string& path) {
  Project_State* project = xml->project;
  Timeline_Document* t = project->timeline;
  if (project->services.audio_recording_stop) project->services.audio_recording_stop(project->services.user);

  std::string bytes, error;
  struct stat st {};
  // Checked ahead of the read so that an oversized file gets its own message; the read is given
  // the same limit.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > XMEML_FILE_MAX_BYTES) {
    LOG_WARNF(xml->logger, "xml_load %s: %s", path.c_str(), "File_Too_Large");
    _import_status(xml, TR_NOOP("The XML timeline is larger than 256 MiB: %s."), path);
    return false;
  }
  if (!file_read_all(path, XMEML_FILE_MAX_BYTES, &bytes, &error)) {
    LOG_WARNF(xml->logger, "xml_load %s: %s", path.c_str(), "File_Error");
    _import_status(xml, TR_NOOP("Could not read the XML timeline: %s."), path);
    return false;
  }
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text made only of white space, which pugixml drops by default.
  unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_doctype;
  // Parsing in place rewrites `bytes`, and the tree points into it, so the buffer must outlive
  // `doc`. Declaring it first ensures that.
  pugi::xml_parse_result parsed = doc.load_buffer_inplace(bytes.data(), bytes.size(), options);
  if (!parsed) {
    LOG_WARNF(xml->logger, "xml_load %s: %s at byte %lld", path.c_str(), parsed.description(),
              (long long)parsed.offset);
    _import_status(xml, TR_NOOP("The XML timeline is not well-formed: %s."), path);
    return false;
  }
  pugi::xml_node root = doc.document_element();
  pugi::xml_node sequence = root.child("sequence");
  // Without a <sequence> child, the root element itself is taken as the sequence.
  if (!sequence) sequence = root;
  pugi::xml_node media = sequence.child("media");
  if (!media) {
    LOG_WARNF(xml->logger, "xml_load: no <media> element found");
    _import_status(xml, TR_NOOP("The XML timeline has no <media> element: %s."), path);
    return false;
  }

  // Fix-ups left from an earlier import name clips of the timeline being replaced.
  xml_import_reset(&xml->fixups);
  if (xml->defaults) project_empty_for_import(project, xml->defaults);

  Xmeml_Import im;
  im.xml = xml;
  im.t = t;
  im.folder = std::filesystem::path(project_path_absolute(path)).parent_path().string();
  // A sequence without a usable rate is read at 60 frames per second, non-NTSC.
  im.rate = xmeml_read_rate(sequence, {60, false});
  t->sequence_timebase = im.rate.timebase;
  t->sequence_format_set = true;

  pugi::xml_node video = media.child("video");
  pugi::xml_node audio = media.child("audio");
  pugi::xml_node vs = video.child("format").child("samplecharacteristics");
  int64_t w = xmeml_child_int(vs, "width", 0), h = xmeml_child_int(vs, "height", 0);
  if (w > 0 && h > 0) {
    // the sizes the sequence settings allow: 2 to 16384, even
    auto even = [](int64_t v) {
      // Clamping first keeps the rounding in range: 1 becomes 2, 1081 becomes 1082, and 16384 is
      // already even.
      v = std::clamp<int64_t>(v, 2, 16384);
      return v + (v & 1);
    };
    t->master_video_size_x = even(w);
    t->master_video_size_y = even(h);
  }
  int64_t rate = xmeml_child_int(audio.child("format").child("samplecharacteristics"), "samplerate", 0);
  if (std::find(std::begin(SAMPLE_RATES), std::end(SAMPLE_RATES), rate) != std::end(SAMPLE_RATES)) {
    project->document.audio_sample_rate = rate;
  }
  // Copied only once the size is settled, because the track import below works from this state.
  im.frame_size[0] = (float)t->master_video_size_x;
  im.frame_size[1] = (float)t->master_video_size_y;

  // Must precede the tracks: a clip may refer to a file id whose path is given further down.
  _scan_file_definitions(&im, root);
  for (pugi::xml_node track = video.child("track"); track; track = track.next_sibling("track")) {
    xmeml_import_track(&im, track, true);
  }
  for (pugi::xml_node track = audio.child("track"); track; track = track.next_sibling("track")) {
    xmeml_import_track(&im, track, false);
  }
  // Guarantees at least one track of each kind, even for an empty sequence.
  if (t->video_track_count == 0) track_create(t, true);
  if (t->audio_track_count == 0) track_create(t, false);
  _link_chains(&im);
  t->timeline_revision++;
  if (xml->services.refresh_display_paths) xml->services.refresh_display_paths(xml->services.user);

  // Clears the old history before recording the import, so undo can't step back into the previous
  // project.
  history_free_all(&project->history);
  _history_checkpoint(project, true, tr("XML import"));
  LOG_INFOF(xml->logger, "XML timeline loaded: %s", path.c_str());
  _import_status(xml, TR_NOOP("XML timeline loaded: %s"), path);
  return true;
}

void xml_import_reset(Xml_Import_Fixups* fixups) {
  fixups->streams.clear();
  fixups->texts.clear();
  fixups->changed = false;
}
