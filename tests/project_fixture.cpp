/*
 * Fills a New_Project_Defaults with fixed values and hands it to project_clear, so tests start
 * from known settings.
 */
#include "src/dynamic/settings/settings.h"
#include "tests/project_fixture.h"

void project_clear_with_test_defaults(Project_State* state) {
  New_Project_Defaults d = {};
  d.video_width = 1920;
  d.video_height = 1080;
  d.frame_rate = 30;
  d.audio_sample_rate = 48000;
  d.audio_bitrate = 320000;
  d.bits_per_pixel = 0.12f;
  project_clear(state, &d);
}
