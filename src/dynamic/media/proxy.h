#pragma once
// Proxy files: a lighter copy of a media file decoded in its place while
// editing. A link is stored on the source (`proxy`, `use_proxy`); the proxy
// carries only its role. Clips always name the source: the substitution
// happens when a clip's stream is resolved, so switching proxies on and off
// never edits the timeline.
//
// Everything here runs on the application thread except
// clip_resolve_stream, which only reads the records.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/clip.h"

struct Media_Jobs;
struct Media_File;
struct Media_Stream;
struct Media_Services;
struct Fixed_List16;

// A media file's proxy fields.
struct Media_Proxy_Link {
  Proxy_Role role;
  Asset_Hash proxy;  // of a source; 0 = none
  bool use_proxy;
};

struct Media_Display_Size {
  float width, height;
};

// The selected media without repeats (selection order, then the focused
// media); with `all_if_empty` every project media when none is selected.
// False when the editor gives no selection.
bool proxy_selection_collect_media(Media_Jobs* jobs, bool all_if_empty, std::vector<Asset_Hash>* out);
// The linked sources of those media: a media with a proxy, or the media
// whose proxy it is; no repeats.
bool proxy_selection_collect_sources(Media_Jobs* jobs, bool all_if_empty, std::vector<Asset_Hash>* out);
// False when `media` is not a media file.
bool media_proxy_link_get(Media_Jobs* jobs, Asset_Hash media, Media_Proxy_Link* out);
void media_proxy_link_set(Media_Jobs* jobs, Asset_Hash media, const Media_Proxy_Link& link);
// The media file's name without folders (empty when unknown).
std::string media_file_name(Media_Jobs* jobs, Asset_Hash media);

// The display size of the first video stream: the sample aspect counts
// when both its terms are 1 or more; swapped for 90 and 270 degrees; (0, 0)
// without video.
Media_Display_Size media_display_size(const Media_File* media);
// The first project media whose linked proxy is `proxy`, or 0.
Asset_Hash proxy_find_source(Media_Jobs* jobs, Asset_Hash proxy);
// Every linked proxy's source, from one pass over the project's media, for
// callers that ask about many media at once.
struct Proxy_Sources {
  std::unordered_map<Asset_Hash, Asset_Hash> of_proxy;
};
void proxy_sources_collect(Media_Jobs* jobs, Proxy_Sources* out);
// As proxy_find_source.
Asset_Hash proxy_sources_find(const Proxy_Sources& sources, Asset_Hash proxy);
// `stem` (lower case) without its proxy suffix: the built-in ones, then the
// project's; false when it has none.
bool proxy_stem_strip_suffix(const Fixed_List16* project_suffixes, std::string_view stem, std::string* out);
// The key under which a source and its proxy file match: the lower-case
// stem without its proxy suffix (and without a transcode's "_" + 8 hex
// digits after the suffix); `stripped` tells whether a suffix was removed.
std::string proxy_name_key(const Fixed_List16* project_suffixes, std::string_view file_name,
                           bool* stripped = nullptr);
// The stream of `other` of the same kind and ordinal as `media`'s stream of
// container index `index`; null when there is none.
const Media_Stream* proxy_find_matching_stream(const Media_File* media, int32_t index, const Media_File* other);

// Which of the two is the source and which the proxy; false with a
// translated reason when they cannot be linked.
bool proxy_link_validate(Media_Jobs* jobs, Asset_Hash a, Asset_Hash b, Asset_Hash* source, Asset_Hash* proxy,
                         std::string* error);
// Moves the proxy's clips to the source (matching streams; a manual scale
// kept on screen) and links the two.
void proxy_link_apply(Media_Jobs* jobs, Asset_Hash proxy, Asset_Hash source);
// Whether a proxy can be made of the media: done, with video, unlinked
// either way.
bool proxy_is_eligible(Media_Jobs* jobs, Asset_Hash media, const Proxy_Sources& sources);

// The media and stream to decode for a clip: the source's, or the matching
// stream of its loaded proxy when proxies are in use or the source cannot be
// used. Video clips only; either may be null. Any thread.
struct Clip_Stream {
  Media_File* media;
  const Media_Stream* stream;
};
Clip_Stream clip_resolve_stream(const Media_Services* services, const Clip* clip);
