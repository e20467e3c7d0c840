#pragma once
// Layout presets as the frame sees them: a request to load one, and the check
// whether the live layout differs from the loaded one. The layout itself is
// not built yet.

#include <cstdint>
#include <string>

struct App_State;

constexpr int64_t LAYOUT_PRESET_NAME_MAX = 256;

struct Layout_Preset_Request {
  bool pending;
  int64_t name_length;
  char name[LAYOUT_PRESET_NAME_MAX];
};

// Asks the frame to load `name`, cut to its first 256 bytes.
void layout_preset_request_set(Layout_Preset_Request* request, const std::string& name);
// Frame: loads the requested preset when one is pending.
void layout_preset_load(App_State* app);
// Frame, every 500 ms: whether the layout differs from the loaded preset.
void layout_preset_process_modified(App_State* app);
