#pragma once
// A running core with a real video loaded, for the suites that test what
// the editor does with one.

#include <string>

#include "tests/core_harness.h"
#include "tests/video_fixture.h"

// Starts the core and loads a counter clip made in the harness's own folder;
// null when the load failed.
inline Media_File* core_harness_start_with_counter_clip(Core_Harness* h, const std::string& name,
                                                        const Core_Harness_Options& options, Asset_Hash* hash) {
  Temp_Folder* was = g_video_dir;
  g_video_dir = &h->folder;
  std::string path = counter_clip(name, "30");
  g_video_dir = was;
  core_harness_start(h, options);
  return core_harness_load_media(h, path, hash);
}
