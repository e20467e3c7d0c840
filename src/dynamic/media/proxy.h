#pragma once
// Proxy files: a smaller copy of a media file played in its place. The
// registry that holds the links is not built yet: the collecting services
// say so and answer "not available", so the proxy actions change nothing.

#include <string>
#include <string_view>
#include <vector>

#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/clip.h"

struct Media_Jobs;

// A media file's proxy fields as the registry keeps them.
struct Media_Proxy_Link {
  Proxy_Role role;
  Asset_Hash proxy;  // of a source; 0 = none
  bool use_proxy;
};

// The candidates among the media panel's selection (`by_name`: for linking by
// name). False when proxies are not available.
bool proxy_selection_collect_media(Media_Jobs* jobs, bool by_name, std::vector<Asset_Hash>* out);
// The proxy sources among the selection (`switching`: for choosing proxy or
// source). False when proxies are not available.
bool proxy_selection_collect_sources(Media_Jobs* jobs, bool switching, std::vector<Asset_Hash>* out);
// False when `media` is not a loaded media file.
bool media_proxy_link_get(Media_Jobs* jobs, Asset_Hash media, Media_Proxy_Link* out);
void media_proxy_link_set(Media_Jobs* jobs, Asset_Hash media, const Media_Proxy_Link& link);
// The media file's name without folders (empty when unknown).
std::string media_file_name(Media_Jobs* jobs, Asset_Hash media);
// The key under which a source and its proxy file match.
std::string proxy_name_key(std::string_view file_name);
// Which of the two is the source and which the proxy; false with a
// translated reason when they cannot be linked.
bool proxy_link_validate(Media_Jobs* jobs, Asset_Hash a, Asset_Hash b, Asset_Hash* source, Asset_Hash* proxy,
                         std::string* error);
void proxy_link_apply(Media_Jobs* jobs, Asset_Hash proxy, Asset_Hash source);
// Whether a proxy can be made of the media.
bool proxy_is_eligible(Media_Jobs* jobs, Asset_Hash media);
