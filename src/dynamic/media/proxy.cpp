#include "src/dynamic/media/proxy.h"

#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

bool _not_available(App_State* app) {
  status_message_set(app, tr("Proxies are not available yet."));
  LOG_WARNF(app->logger, "[media] proxies: the media registry is not built yet");
  return false;
}

}  // namespace

bool proxy_selection_collect_media(App_State* app, bool, std::vector<Asset_Hash>* out) {
  out->clear();
  return _not_available(app);
}

bool proxy_selection_collect_sources(App_State* app, bool, std::vector<Asset_Hash>* out) {
  out->clear();
  return _not_available(app);
}

bool media_proxy_link_get(App_State*, Asset_Hash, Media_Proxy_Link* out) {
  *out = {};
  return false;
}

void media_proxy_link_set(App_State*, Asset_Hash, const Media_Proxy_Link&) {}

std::string media_file_name(App_State*, Asset_Hash) { return {}; }

std::string proxy_name_key(std::string_view file_name) { return std::string(file_name); }

bool proxy_link_validate(App_State*, Asset_Hash, Asset_Hash, Asset_Hash*, Asset_Hash*, std::string* error) {
  *error = tr("Proxies are not available yet.");
  return false;
}

void proxy_link_apply(App_State*, Asset_Hash, Asset_Hash) {}

bool proxy_is_eligible(App_State*, Asset_Hash) { return false; }
