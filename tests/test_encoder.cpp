/*
 * Checks how an export's output path is formed: which extensions are stripped, how a full path
 * splits into name and folder, and which folder wins. The target folder test reuses one set of
 * structs, so it clears each winning source before checking the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/platform/folders.h"
#include "src/dynamic/encoder/encoder.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/settings/settings.h"

namespace {

TEST(EncoderOutput, StripExtension) {
  // Mixed case as in .Mov stays on, and so does .mkv. Only the last ending goes, so film.v2.mov
  // gives film.v2, and a dot in a folder name does not count.
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"/a/film.mp4", "/a/film"}, {"/a/film.MOV", "/a/film"}, {"/a/film.Mov", "/a/film.Mov"},
               {"/a/film.mkv", "/a/film.mkv"}, {"/a.mp4/film", "/a.mp4/film"}, {"film.v2.mov", "film.v2"},
               {".mp4", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(encoder_strip_extension(c.path), c.want) << c.path;
}

TEST(EncoderOutput, PathSplitAndTargetFolder) {
  // The document block is large: keep it off the stack.
  auto owned = std::make_unique<Project_State>();
  Project_State& state = *owned;
  Project_Files files{};
  files.state = &state;
  App_Config config{};
  Platform_Folders folders{};
  folders.documents = "/home/u/Documents";
  struct Split {
    const char* path;
    const char* name;
    const char* dir;
  } splits[] = {{"/v/final cut.mp4", "final cut", "/v"}, {"/out.mov", "out", "/"}, {"clip.mp4", "clip", ""},
                {"/v/", "", "/v"}, {"", ".", "."}};
  for (const Split& s : splits) {
    encoder_output_path_set(&files, s.path);
    EXPECT_EQ(files.render_filename, s.name) << s.path;
    EXPECT_EQ(files.render_dir, s.dir) << s.path;
  }

  files.render_dir = "/chosen";
  EXPECT_EQ(encoder_compute_target_dir(&files, &config, &folders), "/chosen");
  files.render_dir.clear();
  state.project_path = "/films/trip/trip.tarno";
  config.default_relative_output_dir = "../exports/./final";
  // The relative folder is joined to the project file's folder and normalized: /films/trip plus
  // ../exports/./final gives /films/exports/final.
  EXPECT_EQ(encoder_compute_target_dir(&files, &config, &folders), "/films/exports/final");
  config.default_relative_output_dir.clear();
  EXPECT_EQ(encoder_compute_target_dir(&files, &config, &folders), "/films/trip");
  state.project_path.clear();
  config.default_output_dir = "/renders";
  EXPECT_EQ(encoder_compute_target_dir(&files, &config, &folders), "/renders");
  config.default_output_dir.clear();
  std::string dated = encoder_compute_target_dir(&files, &config, &folders);
  // The last part changes with the day, so only the prefix (rfind at position 0) and the total
  // length are compared.
  EXPECT_EQ(dated.rfind("/home/u/Documents/tarno/exports/", 0), 0u) << dated;
  EXPECT_EQ(dated.size(), std::string("/home/u/Documents/tarno/exports/yyyy-mm-dd").size()) << dated;
}

}  // namespace
