#include "src/dynamic/frontend/layout_presets.h"

#include <algorithm>
#include <cstring>

#include "src/dynamic/main.h"

void layout_preset_request_set(Layout_Preset_Request* request, const std::string& name) {
  int64_t n = std::min<int64_t>((int64_t)name.size(), LAYOUT_PRESET_NAME_MAX);
  std::memcpy(request->name, name.data(), (size_t)n);
  request->name_length = n;
  request->pending = true;
}

void layout_preset_load(App_State* app) {
  // Layouts are not built yet: the request is taken and nothing changes.
  app->layout_preset_request.pending = false;
}

void layout_preset_process_modified(App_State*) {}
