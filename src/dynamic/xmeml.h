#pragma once
// FCP XML timelines (xmeml). Export is not built yet: it says so and writes
// nothing. Import runs through the project load request.

#include <string>

struct App_State;

// Writes the timeline to `path`; shows its own status message.
void xml_save(App_State* app, const std::string& path);
