/*
 * Checks the settings record on its way between the table of defaults, a JSON file and the running
 * program: building defaults, loading with recovery from bad files, clamping, saving, snapshots
 * and lookup of fields by key. Most tests write a file into a fresh Temp_Folder, load it and
 * compare whole records through their encoded text, so a difference shows only in what the encoder
 * writes. Folder paths come from a fixed set, which keeps the expected defaults the same on any
 * machine. The later tests cover the table itself and the rules that decide which proxy rows are
 * shown.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "src/dynamic/settings/settings.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"

namespace {

// Binary mode keeps the bytes as given, which matters for the tests that compare a file with its
// source text. The stream closes on return, so the file is complete before a loader opens it.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Folders as on a machine of a user "ann", so the defaults do not depend on
// the machine the tests run on.
Platform_Folders fixed_folders() {
  Platform_Folders f;
  f.home = "/home/ann";
  f.config = "/home/ann/.config/tarno";
  f.autosave = "/home/ann/.local/share/tarno/autosave";
  f.media_cache = "/home/ann/.cache/tarno/media_cache";
  f.documents = "/home/ann/Documents";
  return f;
}

// Uses EXPECT rather than ASSERT because ASSERT can only be used in functions returning void.
// After a failure the caller still gets the record, and the error text names the reason.
App_Config table_defaults() {
  Platform_Folders folders = fixed_folders();
  App_Config d;
  std::string error;
  EXPECT_TRUE(settings_defaults_make(settings_table(), &folders, &d, &error)) << error;
  return d;
}

// Turns a record into indented JSON, which the tests use to compare two records in one step. A
// record holding NaN or broken UTF-8 cannot be encoded and fails here.
std::string encode(const App_Config& c) {
  std::string text;
  EXPECT_TRUE(config_encode(&c, true, &text));
  return text;
}

// The start-up record from a settings file holding `text`.
App_Config load_text(const std::string& dir, const std::string& text, bool* read = nullptr) {
  std::string path = dir + "/tarno.json";
  write_text(path, text);
  Platform_Folders folders = fixed_folders();
  App_Config c;
  std::string error;
  // This route clamps values out of range as well as parsing, which config_load is not asked to do
  // elsewhere. Its result is expected to be true here, so `read` looks for the .corrupt copy that
  // a file failing to parse leaves behind.
  EXPECT_TRUE(settings_config_load_table(nullptr, settings_table(), &folders, path, &c, &error));
  if (read) *read = !file_exists(path + ".corrupt");
  return c;
}

// The comparison is byte for byte, so a changed default, a new field, another field order or
// another number format all need the golden file updated with them.
TEST(Settings, DefaultsAreWrittenExactlyAsTheGoldenFile) {
  Temp_Folder dir;
  App_Config d = table_defaults();
  std::string path = dir.path + "/tarno.json";
  ASSERT_TRUE(config_save(nullptr, &d, path));
  std::string golden = read_file(TARNO_TEST_GOLDEN_DIR "/settings_defaults.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_file(path), golden);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions: the owner may write, others may
  // read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Settings, EveryFieldSurvivesASaveAndALoad) {
  Temp_Folder dir;
  App_Config c = table_defaults();
  c.last_project = "/p/old.tarno";
  // Quotes, a tab and two-byte UTF-8 characters check the escaping in both directions.
  c.recent_projects = {"/p/a \"quoted\".tarno", "/p/\xc3\xa9t\xc3\xa9\t.tarno"};
  c.plt = {{1920, 1080}, true};
  c.ui_scale = 1.25f;
  c.language = "de";
  c.selection_follow_mode = Selection_Follow_Mode::track_cursor;
  c.timecode_format = Timecode_Format::seconds;
  c.new_project.bits_per_pixel = 0.1f;
  c.new_project.audio_bitrate = 320000;
  c.theme_scheme = -3;
  // The second override has no binds. It must come back as an entry with an empty list, not
  // vanish, since it says that the action has no keys.
  c.keybind_overrides = {{"toggle_playback", {{true, false, true, "space"}, {false, true, false, "F5"}}},
                         {"split", {}}};
  c.scroll_bindings = {Scroll_Modifier::shift, Scroll_Modifier::none, Scroll_Modifier::alt_or_option,
                       Scroll_Modifier::ctrl_or_cmd};
  c.proxy_codec = Encoder_Codec::prores;
  std::string path = dir.path + "/tarno.json";
  ASSERT_TRUE(config_save(nullptr, &c, path));
  App_Config back;
  // The base is a bare App_Config{}, not the table defaults, so a field left out of the file would
  // fall back to its bare value and show up in the comparison.
  ASSERT_TRUE(config_load(nullptr, App_Config{}, &back, path));
  EXPECT_EQ(encode(back), encode(c));
}

// Keys missing from the file keep the value of the base record, so one key changes exactly one
// field.
TEST(Settings, AFileWithOnlyALanguageKeepsEveryOtherDefault) {
  Temp_Folder dir;
  bool read = false;
  App_Config c = load_text(dir.path, "{\"language\": \"fr\"}", &read);
  EXPECT_TRUE(read);
  App_Config expected = table_defaults();
  expected.language = "fr";
  EXPECT_EQ(encode(c), encode(expected));
}

// Having nothing to read is not an error: a missing file, an empty one, an empty path, a FIFO and
// a folder all return false, log nothing and give the defaults. An empty file is also left where
// it is, unlike one that fails to parse.
TEST(Settings, AnEmptyObjectOrNoFileGivesTheTableDefaults) {
  Temp_Folder dir;
  EXPECT_EQ(encode(load_text(dir.path, "{}")), encode(table_defaults()));
  EXPECT_TRUE(table_defaults().recent_projects.empty());

  App_Config c;
  Captured_Log log;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(config_load(&log.logger, table_defaults(), &c, dir.path + "/missing.json"));
  write_text(dir.path + "/empty.json", "");
  EXPECT_FALSE(config_load(&log.logger, table_defaults(), &c, dir.path + "/empty.json"));
  EXPECT_FALSE(config_load(&log.logger, table_defaults(), &c, ""));
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a loader that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo((dir.path + "/fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(config_load(&log.logger, table_defaults(), &c, dir.path + "/fifo.json"));
  EXPECT_FALSE(config_load(&log.logger, table_defaults(), &c, dir.path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(encode(c), encode(table_defaults()));
  EXPECT_TRUE(file_exists(dir.path + "/empty.json"));
  EXPECT_FALSE(file_exists(dir.path + "/empty.json.corrupt"));
}

// Unknown keys sit at the top level, inside a nested record, in a list entry and in a bind within
// it, and none of them stops the load. The save writes from the record, which has no place for
// them, so they are gone afterwards.
TEST(Settings, UnknownKeysAreIgnoredAndGoneAtTheNextSave) {
  Temp_Folder dir;
  std::string path = dir.path + "/tarno.json";
  write_text(path,
             "{\"from_the_future\": {\"a\": [1, 2]}, \"plt\": {\"window_size\": [800, 600], "
             "\"docked\": true}, \"language\": \"sv\", \"keybind_overrides\": [{\"action\": \"split\", "
             "\"binds\": [{\"key\": \"S\", \"hyper\": true}], \"note\": 1}]}");
  App_Config c;
  ASSERT_TRUE(config_load(nullptr, table_defaults(), &c, path));
  EXPECT_EQ(c.language, "sv");
  EXPECT_EQ(c.plt.window_size[0], 800);
  ASSERT_EQ(c.keybind_overrides.size(), 1u);
  EXPECT_EQ(c.keybind_overrides[0].binds[0].key, "S");
  ASSERT_TRUE(config_save(nullptr, &c, path));
  std::string text = read_file(path);
  for (const char* gone : {"from_the_future", "docked", "hyper", "note"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
}

// One bad value rejects the whole file: a valid "language" beside a trailing comma is dropped too,
// and the record equals the defaults. The limits are those of the field types, so 200 fails in a
// signed 8-bit field whose top is 127, and 4294967296 is 2^32, one more than even an unsigned
// 32-bit field holds.
TEST(Settings, AnUnreadableFileIsMovedAsideAndTheDefaultsStand) {
  const char* cases[] = {
      "{\"language\": \"de\",}",                           // trailing comma
      "{\"ui_scale\": \"big\"}",                           // string for a number
      "{\"layout_locked\": \"yes\"}",                      // string for a bool
      "{\"language\": \"de\"",                             // cut short
      "not json at all",                                   //
      "[1, 2]",                                            // not an object
      "{\"scroll_bindings\": {\"meta\": 1}}",              // not a gesture name
      "{\"scroll_bindings\": {\"shift\": 7}}",             // no such gesture
      "{\"plt\": {\"window_size\": [1, 2, 3]}}",           //
      "{\"theme_scheme\": 200}",                           // does not fit 8 bits
      "{\"autosave_max_files\": 2.5}",                     // fraction for an integer
      "{\"ui_scale\": 1e39}",                              // no float holds it
      "{\"new_project\": {\"video_width\": 4294967296}}",   // does not fit 32 bits
      "{\"proxy_long_edge\": 18446744073709551615}",       // does not fit 64 bits signed
      "{\"recent_projects\": [\"/a\", 3]}",                //
      "{\"keybind_overrides\": [{\"binds\": [{\"shift\": 1}]}]}",
      "{\"language\": null}",                              //
      "{\"language\": \"de\"} // comment",                 // strict: no comments
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // A new folder per case keeps the name .corrupt free; a copy from an earlier case would push
    // the next one to a numbered name.
    Temp_Folder dir;
    std::string path = dir.path + "/tarno.json";
    write_text(path, text);
    App_Config c;
    Captured_Log log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config_load(&log.logger, table_defaults(), &c, path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the line goes to the log only";
    EXPECT_EQ(log.text(), "[WARN ] --- [settings] Config file failed to parse, moved to " + path +
                              ".corrupt and starting from defaults\n");
    EXPECT_EQ(encode(c), encode(table_defaults()));
    // The file is moved, not copied: the old path is empty and the bytes survive unchanged under
    // the new name.
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(read_file(path + ".corrupt"), text);
    // The next save writes a fresh file that reads back.
    ASSERT_TRUE(config_save(nullptr, &c, path));
    EXPECT_TRUE(config_load(nullptr, App_Config{}, &c, path));
  }
}

// The first free name is taken. With .corrupt and .corrupt.1 both present the bad file becomes
// .corrupt.2, so no earlier copy is overwritten.
TEST(Settings, AnEarlierCorruptCopyIsKept) {
  Temp_Folder dir;
  std::string path = dir.path + "/tarno.json";
  write_text(path + ".corrupt", "first");
  write_text(path + ".corrupt.1", "second");
  write_text(path, "third,");
  App_Config c;
  Captured_Log log;
  EXPECT_FALSE(config_load(&log.logger, App_Config{}, &c, path));
  EXPECT_NE(log.text().find("[settings] Config file failed to parse, moved to " + path + ".corrupt.2 and"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(read_file(path + ".corrupt"), "first");
  EXPECT_EQ(read_file(path + ".corrupt.1"), "second");
  EXPECT_EQ(read_file(path + ".corrupt.2"), "third,");
}

// The four gestures must use four different modifiers. The first two rows repeat a value, and the
// third holds 7, which is no modifier. The last row names two gestures and must still be a
// permutation once the defaults fill the other two.
TEST(Settings, ScrollBindingsThatAreNotAPermutationAreReset) {
  using M = Scroll_Modifier;
  struct Case {
    const char* json;
    bool reset;
  } cases[] = {
      {"{\"pan_y\": 0, \"pan_x\": 0, \"zoom_x\": 1, \"zoom_y\": 2}", true},
      {"{\"pan_y\": 1, \"pan_x\": 1, \"zoom_x\": 2, \"zoom_y\": 3}", true},
      {"{\"pan_y\": 0, \"pan_x\": 1, \"zoom_x\": 2, \"zoom_y\": 7}", true},
      {"{\"pan_y\": 3, \"pan_x\": 2, \"zoom_x\": 1, \"zoom_y\": 0}", false},
      {"{\"pan_x\": 1, \"zoom_x\": 3}", false},  // the rest from the defaults
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    Temp_Folder dir;
    App_Config c = load_text(dir.path, std::string("{\"scroll_bindings\": ") + k.json + "}");
    // Taken before the check, because loading leaves bad bindings as they are. Only
    // config_scroll_bindings_check resets them, and it returns true when it did.
    Scroll_Bindings loaded = c.scroll_bindings;
    EXPECT_EQ(config_scroll_bindings_check(&c), k.reset);
    EXPECT_EQ(c.scroll_bindings, k.reset ? SCROLL_BINDINGS_DEFAULT : loaded);
  }
  EXPECT_EQ(SCROLL_BINDINGS_DEFAULT,
            (Scroll_Bindings{M::none, M::alt_or_option, M::ctrl_or_cmd, M::shift}));
}

// Files that key the bindings by modifier, with the gesture as the value,
// read as the same bindings and are written back in the gesture form.
TEST(Settings, ScrollBindingsKeyedByModifierAreRead) {
  using M = Scroll_Modifier;
  Temp_Folder dir;
  // Here the value is the place of the gesture: ctrl_or_cmd 0 goes first, none 1 second,
  // alt_or_option 2 third and shift 3 last, which is the order expected below.
  App_Config c = load_text(
      dir.path, "{\"scroll_bindings\": {\"none\": 1, \"ctrl_or_cmd\": 0, \"shift\": 3, \"alt_or_option\": 2}}");
  EXPECT_EQ(c.scroll_bindings, (Scroll_Bindings{M::ctrl_or_cmd, M::none, M::alt_or_option, M::shift}));
  EXPECT_FALSE(config_scroll_bindings_check(&c));
  EXPECT_FALSE(file_exists(dir.path + "/tarno.json.corrupt"));
  App_Config again = load_text(dir.path, encode(c));
  EXPECT_EQ(again.scroll_bindings, c.scroll_bindings);
  EXPECT_NE(encode(c).find("zoom_x"), std::string::npos);
}

// A value that fits its type but not its range is pulled to a limit, and the file still counts as
// read. Rows such as proxy_long_edge 7 and selection_follow_mode 9 expect the number back
// unchanged, so not every odd value is corrected at this stage.
TEST(Settings, RangedValuesAreClampedAtStartUp) {
  struct Case {
    const char* json;
    double (*get)(const App_Config&);
    // Compared as double so that one column serves integers and floats. A float limit has to be
    // written as a float, as in 0.01f, since the double 0.01 is a slightly different number.
    double expected;
  } cases[] = {
      {"{\"autosave_interval_minutes\": 0}", [](const App_Config& c) { return (double)c.autosave_interval_minutes; }, 1},
      {"{\"autosave_max_files\": 1000}", [](const App_Config& c) { return (double)c.autosave_max_files; }, 100},
      {"{\"snapping_threshold\": 250}", [](const App_Config& c) { return (double)c.snapping_threshold; }, 100},
      {"{\"snapping_threshold\": -1}", [](const App_Config& c) { return (double)c.snapping_threshold; }, 0},
      {"{\"new_project\": {\"video_width\": 1}}", [](const App_Config& c) { return (double)c.new_project.video_width; }, 2},
      {"{\"new_project\": {\"video_width\": 20000}}", [](const App_Config& c) { return (double)c.new_project.video_width; }, 16384},
      {"{\"new_project\": {\"video_height\": -5}}", [](const App_Config& c) { return (double)c.new_project.video_height; }, 2},
      {"{\"new_project\": {\"bits_per_pixel\": 0}}", [](const App_Config& c) { return (double)c.new_project.bits_per_pixel; }, 0.01f},
      {"{\"new_project\": {\"frame_rate\": 1000}}", [](const App_Config& c) { return (double)c.new_project.frame_rate; }, 240},
      {"{\"new_project\": {\"audio_sample_rate\": 4000}}", [](const App_Config& c) { return (double)c.new_project.audio_sample_rate; }, 8000},
      {"{\"proxy_quality\": 1.5}", [](const App_Config& c) { return (double)c.proxy_quality; }, 1},
      {"{\"proxy_long_edge\": 7}", [](const App_Config& c) { return (double)c.proxy_long_edge; }, 7},
      {"{\"proxy_gop_frames\": 0}", [](const App_Config& c) { return (double)c.proxy_gop_frames; }, 1},
      {"{\"shuttle_step_factor\": 9.5}", [](const App_Config& c) { return (double)c.shuttle_step_factor; }, 8},
      {"{\"scroll_sensitivity\": 0.1}", [](const App_Config& c) { return (double)c.scroll_sensitivity; }, 0.25},
      {"{\"ui_scale\": 0}", [](const App_Config& c) { return (double)c.ui_scale; }, 1},
      {"{\"ui_scale\": -2}", [](const App_Config& c) { return (double)c.ui_scale; }, 1},
      {"{\"ui_scale\": 40}", [](const App_Config& c) { return (double)c.ui_scale; }, 4},
      {"{\"ui_scale\": 1.5}", [](const App_Config& c) { return (double)c.ui_scale; }, 1.5},
      {"{\"selection_follow_mode\": 9}", [](const App_Config& c) { return (double)c.selection_follow_mode; }, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    Temp_Folder dir;
    bool read = false;
    App_Config c = load_text(dir.path, k.json, &read);
    EXPECT_TRUE(read);
    EXPECT_EQ(k.get(c), k.expected);
  }
}

// NaN compares false with both limits, so plain comparisons would let it through. Infinity could
// be cut to a limit, but the default is wanted instead, which is why settings_clamp gets the
// default record as well as the one to correct.
TEST(Settings, FloatsNoRangeCanHoldTakeTheDefault) {
  App_Config d = table_defaults();
  App_Config c = d;
  c.scroll_sensitivity = INFINITY;
  c.ui_scale = -INFINITY;
  c.snapping_threshold = NAN;
  c.new_project.bits_per_pixel = NAN;
  settings_clamp(settings_table(), &d, &c);
  EXPECT_EQ(encode(c), encode(d));
}

// One side that is too small replaces both: 319 by 800 opens at 1600 by 900, not at 1600 by 800.
// The limits themselves are allowed, so 320 by 240 stays.
TEST(Settings, AWindowSizeBelow320By240OpensAt1600By900) {
  struct Case {
    int32_t stored[2];
    int32_t width, height;
  } cases[] = {{{0, 0}, 1600, 900}, {{319, 800}, 1600, 900}, {{800, 239}, 1600, 900},
               {{320, 240}, 320, 240}, {{2000, 1000}, 2000, 1000}, {{-5, 900}, 1600, 900}};
  for (const Case& k : cases) {
    App_Config c{};
    c.plt.window_size[0] = k.stored[0];
    c.plt.window_size[1] = k.stored[1];
    int32_t w = 0, h = 0;
    config_window_initial_size(&c, &w, &h);
    EXPECT_EQ(w, k.width);
    EXPECT_EQ(h, k.height);
  }
}

// The text is the shortest decimal that reads back as the same float, with ".0" added to whole
// numbers. 123456789 is held as 123456792, and 123456790 is already close enough to give that
// float again. Exponents begin at 1e21 and below 1e-6.
TEST(Settings, FloatsAreWrittenInTheirShortestForm) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},         {1.0f, "1.0"},          {100.0f, "100.0"},
      {0.12f, "0.12"},       {0.7f, "0.7"},          {35.0f, "35.0"},
      {-2.5f, "-2.5"},       {0.0f, "0.0"},          {-0.0f, "-0.0"},
      {1e21f, "1e+21"},      {1e20f, "100000000000000000000.0"},
      {1e-7f, "1e-7"},       {1e-6f, "0.000001"},    {1.5e-7f, "1.5e-7"},
      {123456789.0f, "123456790.0"},                 {3.4028235e38f, "3.4028235e+38"},
      {1.4e-45f, "1e-45"},   {16777216.0f, "16777216.0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::string text = config_f32_text(k.value);
    EXPECT_EQ(text, k.text);
    // Zero and minus zero compare equal, so the sign of -0.0 is checked by the text comparison
    // above and not by this one.
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), k.value);
  }
  // JSON has no NaN or infinity, so such values have no text at all.
  EXPECT_EQ(config_f32_text(NAN), "");
  EXPECT_EQ(config_f32_text(INFINITY), "");
}

// Both records fail in the encoding: JSON cannot express NaN, and the bytes FF and FE do not occur
// in UTF-8. The save must give up before it touches the existing file, which is compared after
// both attempts.
TEST(Settings, ARecordThatIsNotJsonIsNotSavedAndTheOldFileStays) {
  Temp_Folder dir;
  std::string path = dir.path + "/tarno.json";
  App_Config good = table_defaults();
  ASSERT_TRUE(config_save(nullptr, &good, path));
  std::string before = read_file(path);

  App_Config bad_float = good;
  bad_float.ui_scale = NAN;
  App_Config bad_text = good;
  bad_text.recent_projects = {"/p/\xff\xfe.tarno"};
  for (const App_Config* bad : {&bad_float, &bad_text}) {
    Captured_Log log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config_save(&log.logger, bad, path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.text(), "[ERROR] --- [settings] settings not saved: a value cannot be written as JSON\n");
    EXPECT_EQ(read_file(path), before);
  }
}

TEST(Settings, ASaveThatCannotWriteIsLoggedAndLeavesNothing) {
  Temp_Folder dir;
  // A plain file stands where the folder should be, so creating the folder fails even for root,
  // whom permission bits would not stop.
  write_text(dir.path + "/not_a_folder", "x");
  App_Config c = table_defaults();
  Captured_Log log;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(config_save(&log.logger, &c, dir.path + "/not_a_folder/tarno.json"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the line, after the path, open.
  EXPECT_EQ(log.text().rfind("[ERROR] --- [settings] settings not saved: cannot create " + dir.path + "/not_a_folder", 0),
            0u)
      << log.text();
  EXPECT_FALSE(config_save(nullptr, &c, ""));
}

// Two levels of folders are missing at first and have to be made. The second save covers the case
// where the folder and the file already exist.
TEST(Settings, SavingCreatesPrivateFoldersAndLeavesNoTemporaryFile) {
  Temp_Folder dir;
  std::string folder = dir.path + "/config/tarno";
  App_Config c = table_defaults();
  ASSERT_TRUE(config_save(nullptr, &c, folder + "/tarno.json"));
  ASSERT_TRUE(config_save(nullptr, &c, folder + "/tarno.json"));
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The folder is open to its owner alone, even though the file inside has mode 0644.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string listing;
  // With -A, names starting with a dot are listed too, so a hidden temporary file would be
  // noticed.
  FILE* ls = popen(("ls -A '" + folder + "'").c_str(), "r");
  char line[256];
  while (fgets(line, sizeof line, ls)) listing += line;
  pclose(ls);
  EXPECT_EQ(listing, "tarno.json\n");
}

// A save killed after writing and before the rename never leaves a cut or
// empty settings file.
TEST(Settings, AKilledSaveLeavesTheOldFileWhole) {
  Temp_Folder dir;
  std::string path = dir.path + "/tarno.json";
  App_Config old_config = table_defaults();
  old_config.language = "nl";
  ASSERT_TRUE(config_save(nullptr, &old_config, path));
  std::string before = read_file(path);

  // The child sends a byte through this pipe once it has reached the hook, so the kill cannot come
  // too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    App_Config c = old_config;
    c.language = "ja";
    // At 34 characters a path, the list alone is 68,000 bytes, which makes the new file far larger
    // than the old one, so the two cannot be mistaken for each other.
    c.recent_projects.assign(2000, "/a/long/path/to/some/project.tarno");
    // The hook runs between the writing and the rename. It reports to the parent and then sleeps
    // for good, so the child cannot reach the rename on its own.
    Config_Save_Hooks hooks{[](void* user) {
                              int fd = *(int*)user;
                              (void)!write(fd, "r", 1);
                              while (true) pause();
                            },
                            &ready[1]};
    config_save(nullptr, &c, path, &hooks);
    // If the save did return, _exit ends the child without running the remaining tests or the exit
    // handlers it inherited from the parent.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // SIGKILL cannot be caught, so the child gets no chance to tidy up. WIFSIGNALED below confirms
  // that it died from the signal and had not finished the save.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  close(ready[0]);
  close(ready[1]);

  EXPECT_EQ(read_file(path), before);
  App_Config c;
  ASSERT_TRUE(config_load(nullptr, App_Config{}, &c, path));
  EXPECT_EQ(c.language, "nl");
}

// The stored 1024 by 768 stands unless the window is at least 320 by 240. Fractions are cut, so
// 1280.7 becomes 1280. A maximized window changes just the flag and keeps the stored size, which
// is the one to return to. NaN counts as too small, and 1e20 is capped at 1 << 30 because it would
// not fit an int32_t.
TEST(Settings, TheSnapshotTakesTheMainWindowOnlyWhenItIsLargeEnough) {
  App_Config stored = table_defaults();
  stored.plt = {{1024, 768}, false};
  struct Case {
    Config_Main_Window window;
    int32_t width, height;
    bool maximized;
  } cases[] = {
      {{true, 1280.7f, 720.2f, false}, 1280, 720, false},
      {{true, 300, 500, false}, 1024, 768, false},
      {{true, 500, 239.9f, false}, 1024, 768, false},
      {{true, 320, 240, false}, 320, 240, false},
      {{true, 2560, 1440, true}, 1024, 768, true},
      {{false, 1280, 720, false}, 1024, 768, false},
      {{true, NAN, 720, false}, 1024, 768, false},
      {{true, 1e20f, 1e20f, false}, 1 << 30, 1 << 30, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.window.width);
    App_Config s = config_snapshot_make(&stored, &k.window, {});
    EXPECT_EQ(s.plt.window_size[0], k.width);
    EXPECT_EQ(s.plt.window_size[1], k.height);
    EXPECT_EQ(s.plt.window_maximized, k.maximized);
  }
}

TEST(Settings, KeyBindingOverridesRoundTripThroughChords) {
  App_Config stored = table_defaults();
  // The stored list is replaced by the actions passed in, not merged with them, so this entry must
  // be gone from the snapshot.
  stored.keybind_overrides = {{"stale_action", {}}};
  Keybind_Custom_Action actions[] = {
      {"toggle_playback", {{1 | 4, "space"}, {2, "K"}}},
      {"split", {}},
  };
  App_Config s = config_snapshot_make(&stored, nullptr, actions);
  ASSERT_EQ(s.keybind_overrides.size(), 2u);
  const Keybind_Override& o = s.keybind_overrides[0];
  EXPECT_EQ(o.action, "toggle_playback");
  ASSERT_EQ(o.binds.size(), 2u);
  EXPECT_TRUE(o.binds[0].alt_or_option && o.binds[0].shift && !o.binds[0].ctrl_or_cmd);
  EXPECT_EQ(o.binds[0].key, "space");
  EXPECT_TRUE(o.binds[1].ctrl_or_cmd && !o.binds[1].alt_or_option && !o.binds[1].shift);
  EXPECT_TRUE(s.keybind_overrides[1].binds.empty());

  std::vector<Keybind_Chord_Name> chords = keybind_override_chords(o);
  ASSERT_EQ(chords.size(), 2u);
  EXPECT_EQ(chords[0].modifiers, 5);
  EXPECT_EQ(chords[1].modifiers, 2);
  EXPECT_EQ(chords[1].key, "K");

  // An action takes three chords at most. Of A, B, C and D the first three are kept in order and D
  // is dropped.
  Keybind_Override four{"split", {{false, false, false, "A"}, {false, false, false, "B"},
                                  {false, false, false, "C"}, {false, false, false, "D"}}};
  chords = keybind_override_chords(four);
  ASSERT_EQ(chords.size(), 3u);
  EXPECT_EQ(chords[2].key, "C");
}

// The state remembers the encoding it last saw, and a call that reports a change remembers the new
// one. The same record passed twice is thus reported once, and the caller must save on true, as
// the change is not announced again.
TEST(Settings, TheSnapshotIsSavedOnlyWhenItsEncodingChanged) {
  Config_Snapshot_State state{};
  App_Config c = table_defaults();
  EXPECT_FALSE(config_snapshot_changed(&state, &c));  // the first is only remembered
  EXPECT_FALSE(config_snapshot_changed(&state, &c));
  c.snapping_threshold = 36;
  EXPECT_TRUE(config_snapshot_changed(&state, &c));
  EXPECT_FALSE(config_snapshot_changed(&state, &c));
  c.recent_projects.push_back("/p/a.tarno");
  EXPECT_TRUE(config_snapshot_changed(&state, &c));
  std::string compact;
  ASSERT_TRUE(config_encode(&c, false, &compact));
  EXPECT_EQ(compact.find_first_of("\n\t"), std::string::npos);
  // Fixes the compact form, without spaces, and the order of the first fields. A different order
  // would change the encoding and make an unchanged record look new.
  EXPECT_EQ(compact.rfind("{\"last_project\":\"\",\"recent_projects\":[\"/p/a.tarno\"],\"plt\":{", 0), 0u);
}

TEST(Settings, StartUpChecksOnTheRecord) {
  Temp_Folder dir;
  App_Config c = load_text(dir.path, "{\"last_project\": \"/p/old.tarno\"}");
  // Fills the recent list from last_project when the list is empty. A list that already has an
  // entry is left alone, as the second call shows.
  config_recent_projects_from_last(&c);
  EXPECT_EQ(c.recent_projects, std::vector<std::string>{"/p/old.tarno"});
  c.recent_projects = {"/p/new.tarno"};
  config_recent_projects_from_last(&c);
  EXPECT_EQ(c.recent_projects, std::vector<std::string>{"/p/new.tarno"});

  std::string project = dir.path + "/a.tarno";
  write_text(project, "x");
  c.recent_projects = {project};
  c.autoload_last_project = true;
  // A path comes back only when the setting is on, the second argument is false and the newest
  // project exists on disk. The calls below break these conditions one at a time and get nullopt.
  EXPECT_EQ(config_autoload_path(&c, false), project);
  EXPECT_EQ(config_autoload_path(&c, true), std::nullopt);
  c.recent_projects = {dir.path + "/gone.tarno"};
  EXPECT_EQ(config_autoload_path(&c, false), std::nullopt);
  c.autoload_last_project = false;
  c.recent_projects = {project};
  EXPECT_EQ(config_autoload_path(&c, false), std::nullopt);

  // Stored values 0, 3 and 5 pass unchanged, while 9 and the negative ones down to -128, the
  // lowest an int8_t holds, all end at 5.
  for (auto [stored, applied] : {std::pair{0, 0}, {5, 5}, {3, 3}, {9, 5}, {-1, 5}, {-128, 5}}) {
    c.theme_scheme = (int8_t)stored;
    EXPECT_EQ(config_theme_scheme_index(&c), applied) << stored;
  }
}

// A key is split at its dots and followed into the record passed in, so the location points into
// the caller's own object and lives no longer than it.
TEST(SettingsTable, KeysResolveToTheirFields) {
  App_Config c{};
  auto f = settings_key_resolve(&c, "new_project.frame_rate");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->location, &c.new_project.frame_rate);
  EXPECT_EQ(f->type, Field_Type::i64);
  f = settings_key_resolve(&c, "scroll_bindings");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->location, &c.scroll_bindings);
  // "ui_scale.x" tries to enter a plain number and "new_project." ends in an empty part, so both
  // fail. "new_project" alone is the exception in this list: it resolves, but to a record and not
  // to a single value.
  for (const char* bad : {"", "new_project", "new_project.nope", "ui_scale.x", "nope", "new_project."}) {
    SCOPED_TRACE(bad);
    auto r = settings_key_resolve(&c, bad);
    if (std::string(bad) == "new_project") {
      EXPECT_EQ(r->type, Field_Type::record);
    } else {
      EXPECT_FALSE(r);
    }
  }
  std::span<const Setting_Desc> table = settings_table();
  // Both counts are pinned, so adding or removing a row, or leaving a label empty, needs a change
  // here as well.
  ASSERT_EQ(table.size(), 50u);
  int unlabelled = 0;
  for (const Setting_Desc& row : table) unlabelled += row.label[0] == 0;
  EXPECT_EQ(unlabelled, 2);
}

// Types must match exactly: an int32_t 10 is refused for an i64 field although the value would
// fit. A row with neither a value nor a path counts as a default of type nothing. The first row
// fails earlier, as its key leads to no field.
TEST(SettingsTable, ABrokenRowIsReportedWithItsMessage) {
  struct Case {
    Setting_Desc row;
    const char* message;
  } cases[] = {
      {{.key = "new_project.fps", .default_value = int64_t{30}},
       "[config] setting 'new_project.fps' names no field of App_Config"},
      {{.key = "autosave_max_files", .default_path = default_cache_dir},
       "[config] setting 'autosave_max_files': a default path needs a string field, the field is a i64"},
      {{.key = "autosave_max_files", .default_value = int32_t{10}},
       "[config] setting 'autosave_max_files': the default is a i32, the field is a i64"},
      {{.key = "language"}, "[config] setting 'language': the default is a nothing, the field is a string"},
  };
  for (const Case& k : cases) {
    App_Config c;
    std::string error;
    // The span covers just the row under test, so the error can come from no other.
    EXPECT_FALSE(settings_defaults_make({&k.row, 1}, nullptr, &c, &error));
    EXPECT_EQ(error, k.message);
  }
}

TEST(SettingsTable, DefaultFoldersFollowTheUsersFolders) {
  Platform_Folders folders = fixed_folders();
  App_Config d = table_defaults();
  EXPECT_EQ(d.autosave_dir, folders.autosave);
  EXPECT_EQ(d.cache_dir, folders.media_cache);
  EXPECT_EQ(d.default_output_dir, "/home/ann/Documents/tarno/exports");
  // With no folders known, the output folder falls back to the relative "exports", whereas the
  // autosave folder becomes empty.
  EXPECT_EQ(default_output_dir_make(nullptr), "exports");
  EXPECT_EQ(default_autosave_dir(nullptr), "");

  // Without a home folder nothing is read and the table defaults stand.
  App_Config c = settings_config_load(nullptr, nullptr);
  EXPECT_EQ(c.default_output_dir, "exports");
  EXPECT_EQ(c.proxy_suffix, "_proxy");
  EXPECT_EQ(c.new_project.video_height, 1440);
}

// The folder row appears once the location is custom. The quality row shows with the default
// codec, and ProRes hides both the quality and the GOP row. The steps build on one record, so
// their order matters.
TEST(SettingsTable, ProxyRowsDependOnTheCodecAndLocation) {
  App_Config c = table_defaults();
  EXPECT_FALSE(setting_proxy_dir_visible(&c));
  c.proxy_location = Proxy_Location::custom;
  EXPECT_TRUE(setting_proxy_dir_visible(&c));
  EXPECT_TRUE(setting_proxy_quality_visible(&c));
  c.proxy_codec = Encoder_Codec::prores;
  EXPECT_FALSE(setting_proxy_quality_visible(&c));
  EXPECT_FALSE(setting_proxy_gop_visible(&c));
  struct {
    float quality;
    const char* text;
  } words[] = {{0, "Effectively deep fried"}, {0.1f, "Pretty ugly"}, {0.7f, "Nice quality"},
               {0.99f, "Wastefully large"},    {1, "Wastefully large"}, {0.5f, "Losing fine details"}};
  for (auto w : words) {
    c.proxy_quality = w.quality;
    EXPECT_STREQ(settings_proxy_quality_text(&c), w.text) << w.quality;
  }
}

}  // namespace
