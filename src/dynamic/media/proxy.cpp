#include "src/dynamic/media/proxy.h"

#include "lib/platform/log.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/translate.h"

namespace {

bool _not_available(Media_Jobs* jobs) {
  media_status(jobs, tr("Proxies are not available yet."));
  LOG_WARNF(jobs->logger, "[media] proxies: the media registry is not built yet");
  return false;
}

}  // namespace

bool proxy_selection_collect_media(Media_Jobs* jobs, bool, std::vector<Asset_Hash>* out) {
  out->clear();
  return _not_available(jobs);
}

bool proxy_selection_collect_sources(Media_Jobs* jobs, bool, std::vector<Asset_Hash>* out) {
  out->clear();
  return _not_available(jobs);
}

bool media_proxy_link_get(Media_Jobs*, Asset_Hash, Media_Proxy_Link* out) {
  *out = {};
  return false;
}

void media_proxy_link_set(Media_Jobs*, Asset_Hash, const Media_Proxy_Link&) {}

std::string media_file_name(Media_Jobs*, Asset_Hash) { return {}; }

std::string proxy_name_key(std::string_view file_name) { return std::string(file_name); }

bool proxy_link_validate(Media_Jobs*, Asset_Hash, Asset_Hash, Asset_Hash*, Asset_Hash*, std::string* error) {
  *error = tr("Proxies are not available yet.");
  return false;
}

void proxy_link_apply(Media_Jobs*, Asset_Hash, Asset_Hash) {}

bool proxy_is_eligible(Media_Jobs*, Asset_Hash) { return false; }
