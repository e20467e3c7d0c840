// Media import: the folder walk and the grouping of numbered stills into
// image sequences on empty files, sequence frame rates, and the import from
// request to finish inside a running core.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/hash/hash.h"
#include "src/dynamic/media/registry.h"
#include "tests/core_test.h"
#include "tests/log_capture.h"

namespace {

// Creates an empty file together with its parent folders. The path must hold a slash: without one,
// rfind gives npos and the whole path would be made as a folder. It goes to the shell in single
// quotes, so a '%' passes through unchanged but a quote character would break the command. An
// existing file keeps its content, as O_TRUNC is not set. The ASSERT leaves only this helper, so
// the calling test runs on after a failure.
void _touch(const std::string& path) {
  size_t slash = path.rfind('/');
  std::system(("mkdir -p '" + path.substr(0, slash) + "'").c_str());
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

// There is no default case, so a compiler that warns about unhandled enum values can point here
// when an action is added. A value outside the enum gives "?" and so fails the string comparison
// visibly.
const char* _action_name(Import_Run_Action a) {
  switch (a) {
    case Import_Run_Action::sequence: return "sequence";
    case Import_Run_Action::images: return "images";
    case Import_Run_Action::skip: return "skip";
  }
  return "?";
}

// A sequence as "name|pattern relative to the folder|start|count|digits|action".
std::string _describe(const Import_Sequence& s, const std::string& folder) {
  std::string pattern = s.pattern;
  // Patterns hold a literal '%' as "%%", in the folder part too. The plain folder path must be
  // escaped the same way before it can match as a prefix: a folder "/tmp/a%b" stands in the
  // pattern as "/tmp/a%%b".
  std::string escaped_folder;
  for (char c : folder) {
    escaped_folder += c;
    if (c == '%') escaped_folder += '%';
  }
  // A pattern that does not begin with the folder stays whole, so a wrong folder shows up in the
  // failed comparison.
  if (pattern.rfind(escaped_folder + "/", 0) == 0) pattern = pattern.substr(escaped_folder.size() + 1);
  return s.name + "|" + pattern + "|" + std::to_string(s.sequence.start_number) + "|" +
         std::to_string(s.sequence.frame_count) + "|" + std::to_string(s.sequence.digit_count) + "|" +
         _action_name(s.action);
}

// A path outside the folder comes back unchanged, which keeps it distinguishable from a relative
// name in the expected lists.
std::string _relative(const std::string& path, const std::string& folder) {
  return path.rfind(folder + "/", 0) == 0 ? path.substr(folder.size() + 1) : path;
}

// The outcome of a scan as plain strings and a count, so that a test can compare whole lists with
// one EXPECT_EQ and get readable differences.
struct Scan_Result {
  std::vector<std::string> sequences;
  std::vector<std::string> files;  // sorted: listing order is the system's
  int64_t skipped;
};

// Runs a scan directly on the calling thread, without a core or its pool. It fills in the request
// fields and the scanning state by hand, and expects the run to leave the state at IMPORT_SCANNED
// before anything is read from it.
Scan_Result _scan(const std::string& folder, const std::vector<std::string>& paths, bool sequence_mode,
                  const Logger* logger = nullptr) {
  auto scan = std::make_unique<Import_Scan>();
  scan->paths = paths;
  scan->sequence_mode = sequence_mode;
  scan->frame_rate = 25;
  scan->logger = logger;
  scan->state = IMPORT_SCANNING;
  media_import_scan_run(scan.get());
  EXPECT_EQ(scan->state.load(), IMPORT_SCANNED);
  Scan_Result r;
  // The sequences are not sorted here, unlike the files, so the order in which the scan reports
  // them is part of what the tests check.
  for (const Import_Sequence& s : scan->sequences) {
    r.sequences.push_back(_describe(s, folder));
    // The requested rate of 25 belongs on the import entry. The rate inside the nested sequence
    // data must still be 0 after a scan.
    EXPECT_EQ(s.frame_rate, 25);
    EXPECT_EQ(s.sequence.frame_rate, 0);
  }
  for (const std::string& f : scan->files) r.files.push_back(_relative(f, folder));
  std::sort(r.files.begin(), r.files.end());
  r.skipped = scan->skipped;
  return r;
}

// Builds names for the inclusive range from..to; the result is empty when from is greater than to.
// The width is a minimum: width 3 turns 7 into "007" and leaves 1000 as it is, while the default 0
// adds no zeros.
std::vector<std::string> _numbered(const std::string& prefix, int from, int to, const std::string& suffix,
                                   int width = 0) {
  std::vector<std::string> out;
  for (int n = from; n <= to; n++) {
    char text[32];
    // The '*' takes the width from the argument list. The buffer bounds the text, so a width of 32
    // or more would be cut short.
    std::snprintf(text, sizeof text, "%0*d", width, n);
    out.push_back(prefix + text + suffix);
  }
  return out;
}

// Joins two name lists in order and keeps duplicates. The left list is taken by value, so chained
// uses extend a copy and leave the operands alone.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Each row gives a path and the parts expected from it. The number is the last digit run in the
// file name, so "shot_v2_0001.exr" splits into "shot_v2_", 1 and ".exr", and "take3.final.TIF"
// keeps ".final.TIF" as its suffix. Padded means a leading zero with further digits behind it:
// "07" is padded, while "0" and "12" are not.
TEST(Media_Import, NamesAreReadAsFramesOfASequence) {
  struct Case {
    const char* path;
    bool numbered;
    const char* folder;
    const char* prefix;
    const char* suffix;
    int64_t number;
    int32_t digits;
    bool padded;
  } cases[] = {
      {"/m/a_001.png", true, "/m", "a_", ".png", 1, 3, true},
      {"/m/shot_v2_0001.exr", true, "/m", "shot_v2_", ".exr", 1, 4, true},
      {"/m/take3.final.TIF", true, "/m", "take", ".final.TIF", 3, 1, false},
      {"/m/12.jpg", true, "/m", "", ".jpg", 12, 2, false},
      {"/m/0.png", true, "/m", "", ".png", 0, 1, false},
      {"/frame07.dpx", true, "/", "frame", ".dpx", 7, 2, true},
      {"x_123456789.png", true, "", "x_", ".png", 123456789, 9, false},
      {"/m/x_1234567890.png", false, "", "", "", 0, 0, false},  // more than 9 digits
      {"/m/clip_001.mov", false, "", "", "", 0, 0, false},      // not a still
      {"/m/nodigits.png", false, "", "", "", 0, 0, false},
      {"/m/.png", false, "", "", "", 0, 0, false},
      {"/m/frame_001", false, "", "", "", 0, 0, false},  // no extension
      {"/m/7/a.png", false, "", "", "", 0, 0, false},    // digits in the folder only
  };
  for (const Case& c : cases) {
    Import_Candidate out;
    bool numbered = import_split_numbered(c.path, &out);
    EXPECT_EQ(numbered, c.numbered) << c.path;
    // The parts are compared only when a split was both expected and made; for a rejected name
    // nothing is required of the output.
    if (!numbered || !c.numbered) continue;
    EXPECT_EQ(out.folder, c.folder) << c.path;
    EXPECT_EQ(out.prefix, c.prefix) << c.path;
    EXPECT_EQ(out.suffix, c.suffix) << c.path;
    EXPECT_EQ(out.number, c.number) << c.path;
    EXPECT_EQ(out.digit_count, c.digits) << c.path;
    EXPECT_EQ(out.padded, c.padded) << c.path;
    EXPECT_EQ(out.path, c.path);
  }
}

// Extensions are passed with their dot. The two lists answer different questions: ".png" is a
// sequence extension and absent from the media list, so a caller that wants every importable file
// has to ask both.
TEST(Media_Import, ExtensionListsIgnoreLetterCase) {
  EXPECT_TRUE(import_is_sequence_extension(".EXR"));
  EXPECT_TRUE(import_is_sequence_extension(".qoi"));
  EXPECT_FALSE(import_is_sequence_extension(".gif"));
  EXPECT_TRUE(import_is_media_extension(".Mp4"));
  EXPECT_TRUE(import_is_media_extension(".bw"));
  EXPECT_FALSE(import_is_media_extension(".png"));  // a sequence extension, not in the further list
  EXPECT_FALSE(import_is_media_extension(".txt"));
  EXPECT_FALSE(import_is_media_extension(""));
}

// Runs each row in a fresh folder. The files can be empty because the scan decides by name and
// file type, not by content.
TEST(Media_Import, ScansOfFoldersOfEmptyFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // created empty, relative to the folder
    std::vector<std::string> request;  // relative; "" is the folder itself
    bool sequence_mode;
    std::vector<std::string> sequences;
    std::vector<std::string> imported;
    int64_t skipped;
  };
  // Expected sequences use the format of _describe, where a digit count of 0 goes with a plain
  // "%d". A run needs at least two consecutive numbers: in the first row 1 to 3 form a sequence,
  // and 5, cut off by the gap, is imported as a file. Width 3 also takes numbers that outgrow it,
  // as "%03d" prints 1000 in full; hence 998, 999 and 1000 are one run of three.
  const std::vector<Case> cases = {
      {"a gap ends a run",
       {"a_001.png", "a_002.png", "a_003.png", "a_005.png"},
       {""}, false,
       {"a_001-003.png|a_%03d.png|1|3|3|sequence"},
       {"a_005.png"}, 0},
      {"unpadded numbers",
       _numbered("a_", 1, 12, ".png"),
       {""}, false,
       {"a_1-12.png|a_%d.png|1|12|0|sequence"},
       {}, 0},
      {"099 and 100 share width 3",
       {"a_099.png", "a_100.png"},
       {""}, false,
       {"a_099-100.png|a_%03d.png|99|2|3|sequence"},
       {}, 0},
      {"a_99 has no padded width of 2 or less; a_1000 joins width 3",
       {"a_99.png", "a_099.png", "a_100.png", "a_998.png", "a_999.png", "a_1000.png"},
       {""}, false,
       {"a_099-100.png|a_%03d.png|99|2|3|sequence", "a_998-1000.png|a_%03d.png|998|3|3|sequence"},
       {"a_99.png"}, 0},
      {"a % in the name is doubled in the pattern",
       {"50%_001.exr", "50%_002.exr"},
       {""}, false,
       {"50%_001-002.exr|50%%_%03d.exr|1|2|3|sequence"},
       {}, 0},
      {"the last digit run is the number",
       {"shot_v2_0001.exr", "shot_v2_0002.exr", "shot_v2_0003.exr"},
       {""}, false,
       {"shot_v2_0001-0003.exr|shot_v2_%04d.exr|1|3|4|sequence"},
       {}, 0},
      {"JPEG runs are images, PNG runs sequences",
       _numbered("j", 1, 10, ".jpg") + _numbered("k", 1, 3, ".JPEG") + _numbered("p", 1, 10, ".png"),
       {""}, false,
       {"j1-10.jpg|j%d.jpg|1|10|0|images", "k1-3.JPEG|k%d.JPEG|1|3|0|images",
        "p1-10.png|p%d.png|1|10|0|sequence"},
       {}, 0},
      {"runs keep their start number",
       _numbered("f_", 95, 97, ".dpx", 4),
       {""}, false,
       {"f_0095-0097.dpx|f_%04d.dpx|95|3|4|sequence"},
       {}, 0},
      {"mixed extensions are separate runs",
       {"m_001.png", "m_002.png", "m_003.exr", "m_004.exr", "m_005.tif"},
       {""}, false,
       {"m_001-002.png|m_%03d.png|1|2|3|sequence", "m_003-004.exr|m_%03d.exr|3|2|3|sequence"},
       {"m_005.tif"}, 0},
      {"padded and unpadded of one number are separate",
       {"n_1.png", "n_2.png", "n_01.png", "n_02.png"},
       {""}, false,
       {"n_01-02.png|n_%02d.png|1|2|2|sequence", "n_1-2.png|n_%d.png|1|2|0|sequence"},
       {}, 0},
      {"ten digits are no frame number",
       {"t_0000000001.png", "t_0000000002.png"},
       {""}, false,
       {},
       {"t_0000000001.png", "t_0000000002.png"}, 0},
      {"fonts and media are kept, the rest counted",
       {"font.TTF", "clip.MOV", "song.flac", "notes.txt", ".DS_Store", "README", "still.GIF"},
       {""}, false,
       {},
       {"clip.MOV", "font.TTF", "song.flac", "still.GIF"}, 3},
      {"hidden files count as any other",
       {".h_001.png", ".h_002.png", ".hidden"},
       {""}, false,
       {".h_001-002.png|.h_%03d.png|1|2|3|sequence"},
       {}, 1},
      {"one level of subfolders, not two",
       {"sub/s_001.png", "sub/s_002.png", "sub/deep/d_001.png", "sub/deep/d_002.png", "sub/deep/x.mov", "top.wav"},
       {""}, false,
       {"s_001-002.png|sub/s_%03d.png|1|2|3|sequence"},
       {"top.wav"}, 0},
      {"a chosen file outside the sequence mode is imported as asked",
       {"c_001.png", "c_002.png", "c.txt"},
       {"c_001.png", "c.txt"}, false,
       {},
       {"c.txt", "c_001.png"}, 0},
      {"the sequence mode imports only the chosen run",
       _numbered("a_", 1, 3, ".png", 3) + _numbered("b_", 1, 3, ".png", 3) + std::vector<std::string>{"c.png", "d_9.png"},
       {"b_002.png"}, true,
       {"a_001-003.png|a_%03d.png|1|3|3|skip", "b_001-003.png|b_%03d.png|1|3|3|sequence"},
       {}, 0},
      {"the sequence mode keeps a chosen lone file",
       {"lone.png", "z_1.png", "z_2.png"},
       {"lone.png"}, true,
       {"z_1-2.png|z_%d.png|1|2|0|skip"},
       {"lone.png"}, 0},
      {"the sequence mode keeps a chosen single numbered file",
       {"q_5.png", "q_7.png"},
       {"q_7.png"}, true,
       {},
       {"q_7.png"}, 0},
      {"a missing path goes on as a file",
       {},
       {"gone.mov"}, false,
       {},
       {"gone.mov"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps the files of one case out of the listing of the next.
    Temp_Folder folder;
    for (const std::string& f : c.files) _touch(folder.path + "/" + f);
    std::vector<std::string> request;
    // An empty request entry stands for the folder itself; the others become full paths, whether
    // or not the file was created.
    for (const std::string& r : c.request) request.push_back(r.empty() ? folder.path : folder.path + "/" + r);
    Scan_Result r = _scan(folder.path, request, c.sequence_mode);
    EXPECT_EQ(r.sequences, c.sequences);
    std::vector<std::string> expected = c.imported;
    // The scanned files come back sorted, so the expected names need the same byte order, whatever
    // order the row lists them in.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.files, expected);
    EXPECT_EQ(r.skipped, c.skipped);
  }
}

// Covers FIFOs inside a folder, one level down and chosen directly, as well as dangling links,
// links to real files and a folder named like a movie. The scan must tell them apart by file type,
// since the names alone all look importable.
TEST(Media_Import, ThingsThatAreNotFilesAreSkippedWithAMessageAndNeverOpened) {
  Temp_Folder folder;
  std::string f = folder.path;
  _touch(f + "/ok_001.png");
  _touch(f + "/ok_002.png");
  ASSERT_EQ(mkfifo((f + "/pipe.png").c_str(), 0644), 0);
  Temp_Folder elsewhere;
  std::string chosen = elsewhere.path + "/chosen.mov";
  ASSERT_EQ(mkfifo(chosen.c_str(), 0644), 0);
  ASSERT_EQ(symlink((f + "/nowhere.png").c_str(), (f + "/dangling.png").c_str()), 0);
  // This link leads to a regular file, so it must be kept. Its name holds no digits, which makes
  // it a single file and no part of the "ok_" run.
  ASSERT_EQ(symlink((f + "/ok_001.png").c_str(), (f + "/link_to_file.jpg").c_str()), 0);
  ASSERT_EQ(mkdir((f + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((f + "/sub/folder.mov").c_str(), 0755), 0);  // two levels down: not entered
  ASSERT_EQ(mkfifo((f + "/sub/pipe2.wav").c_str(), 0644), 0);
  Captured_Log log;
  // A scan that opened a FIFO would wait for a writer for ever.
  auto done = std::async(std::launch::async, [&] {
    return _scan(f, {f, chosen, f + "/ok_001.png/"}, false, &log.logger);
  });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Opening the write end releases a reader blocked on the FIFO. That has to happen before
    // leaving the test, because the destructor of a future from std::async waits for its thread.
    // With O_NONBLOCK an open without a reader fails at once, so this loop cannot hang itself.
    for (std::string p : {f + "/pipe.png", chosen, f + "/sub/pipe2.wav"}) {
      int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    FAIL() << "the scan hung";
  }
  Scan_Result r = done.get();
  EXPECT_EQ(r.sequences, (std::vector<std::string>{"ok_001-002.png|ok_%03d.png|1|2|3|sequence"}));
  // "ok_001.png/" does not name a folder and fails as a file later.
  EXPECT_EQ(r.files, (std::vector<std::string>{"link_to_file.jpg", "ok_001.png/"}));
  // The four are the three FIFOs and the dangling link. The folder "folder.mov" is logged as not
  // entered but does not count as a skipped file.
  EXPECT_EQ(r.skipped, 4) << log.text();
  std::string text = log.text();
  EXPECT_NE(text.find("[media] import skipped " + f + "/pipe.png: not a regular file"), std::string::npos) << text;
  EXPECT_NE(text.find("[media] import skipped " + f + "/sub/pipe2.wav: not a regular file"), std::string::npos) << text;
  EXPECT_NE(text.find("[media] import skipped " + chosen + ": not a regular file"), std::string::npos) << text;
  EXPECT_NE(text.find("[media] import skipped " + f + "/dangling.png: a link that leads nowhere"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[media] import did not enter " + f + "/sub/folder.mov"), std::string::npos) << text;
}

// Checks the round trip from file names to patterns and back. Each stem gets a padded run 001 to
// 003 and an unpadded run 7 to 8, so both forms of the pattern meet every awkward stem.
TEST(Media_Import, EverySequenceFrameNamesAFileTheScanFound) {
  // Names whose own text looks like a number pattern or its escapes.
  const std::vector<std::string> stems = {"a%03d_", "b%d_", "c%%_", "d%_", "e%%03d_", "f_%", "%"};
  Temp_Folder folder;
  std::vector<std::string> made;
  for (const std::string& stem : stems) {
    for (const std::string& n : _numbered(stem, 1, 3, ".png", 3) + _numbered(stem + "x", 7, 8, ".png")) {
      _touch(folder.path + "/" + n);
      made.push_back(n);
    }
  }
  auto scan = std::make_unique<Import_Scan>();
  scan->paths = {folder.path};
  scan->state = IMPORT_SCANNING;
  media_import_scan_run(scan.get());
  std::vector<std::string> covered;
  for (const Import_Sequence& s : scan->sequences) {
    for (int32_t k = 0; k < s.sequence.frame_count; k++) {
      // Rebuilds the file name of frame k from the pattern. The stem "%" shows the escaping at its
      // tightest: "%001.png" needs the pattern "%%%03d.png", which with digit count 3 and number 1
      // must give "%001.png" again.
      std::string path = media_sequence_frame_path(s.pattern, s.sequence.digit_count, s.sequence.start_number + k);
      EXPECT_TRUE(file_exists(path)) << s.pattern << " names " << path;
      covered.push_back(_relative(path, folder.path));
    }
  }
  // Files outside a run are added too, so the comparison accounts for everything the scan
  // returned.
  for (const std::string& f : scan->files) covered.push_back(_relative(f, folder.path));
  std::sort(covered.begin(), covered.end());
  std::sort(made.begin(), made.end());
  // Comparing the sorted lists, duplicates included, shows that no file was lost and none was
  // named by two sequences.
  EXPECT_EQ(covered, made);
}

// The listing reports no error to its caller; the list and the counter simply stay as they were.
// This differs from a missing path in the request itself, which the scan passes on as a file.
TEST(Media_Import, AFolderThatCannotBeListedAddsNothing) {
  std::vector<std::string> out;
  int64_t skipped = 0;
  list_directory("/nonexistent/tarno/folder", &out, 1, &skipped);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(skipped, 0);
}

// The digit count is a minimum width, so 1234 with 3 digits is written in full, and 0 writes the
// number without zeros. Each "%%" in a pattern turns back into one '%', in folder names as well.
TEST(Media_Import, FramePathsComeBackFromPatterns) {
  struct Case {
    const char* pattern;
    int32_t digits;
    int32_t number;
    const char* path;
  } cases[] = {
      {"/m/a_%03d.png", 3, 7, "/m/a_007.png"},
      {"/m/a_%03d.png", 3, 1234, "/m/a_1234.png"},
      {"/m/a_%d.png", 0, 12, "/m/a_12.png"},
      {"/m/50%%_%03d.exr", 3, 2, "/m/50%_002.exr"},
      {"/m/100%%/x%%%02d%%.png", 2, 5, "/m/100%/x%05%.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_sequence_frame_path(c.pattern, c.digits, c.number), c.path);
  // The number is appended to the existing text. The three calls add "00042", "42" and "123456" to
  // the "x".
  std::string out = "x";
  media_sequence_write_number(&out, 42, 5);
  media_sequence_write_number(&out, 42, 0);
  media_sequence_write_number(&out, 123456, 3);
  EXPECT_EQ(out, "x0004242123456");
}

// ---------------------------------------------------------------------------
// Inside a running core.

namespace {

// Gives the import tests a running core with shortcuts to its media jobs, its timeline and the
// table of sequence rates.
struct Import_Core_Test : Core_Harness_Test {
  Media_Jobs* jobs = nullptr;

  void SetUp() override {
    // The base class has to set up first, since the next line takes the address of a member of the
    // app.
    Core_Harness_Test::SetUp();
    jobs = &app->media_jobs;
  }

  // A request only starts an import; the frames run here carry it to its end. Returns false when
  // the harness gives up before the state is back at idle, so callers assert on it.
  bool run_until_idle() {
    return core_harness_frames_until(&h, [&] { return jobs->import.state.load() == IMPORT_IDLE; });
  }
  // Writes the clip straight into a timeline slot on the first video track. The fixed start of
  // 1000 lets a test check that a rate change does not move clips. Tests keep the handle and look
  // the clip up again after a change.
  Clip_Handle add_clip(Asset_Hash src, int64_t begin, int64_t end, float speed) {
    Clip* c = clip_take_slot(app->project.timeline, Clip_Type::video);
    c->src = src;
    c->track = app->project.timeline->video_tracks[0];
    c->timeline_start = 1000;
    c->track_begin_ts = begin;
    c->track_end_ts = end;
    c->speed = speed;
    return c->handle;
  }
  // Searches the used rows of the rate table and returns null when the media has none. The pointer
  // leads into the document itself, so it shows later changes to that row.
  const Sequence_Rate* rate_of(Asset_Hash hash) const {
    const Project_Document& d = app->project.document;
    for (int64_t i = 0; i < d.sequence_rate_count; i++) {
      if (d.sequence_rates[i].media == hash) return &d.sequence_rates[i];
    }
    return nullptr;
  }
};

}  // namespace

TEST_F(Import_Core_Test, AFolderIsScannedOnThePoolAndFinishedByTheFrame) {
  Temp_Folder folder;
  std::string f = folder.path;
  for (const std::string& n : _numbered("shot_", 1, 4, ".exr", 4)) _touch(f + "/" + n);
  for (const std::string& n : _numbered("still", 1, 3, ".jpg")) _touch(f + "/" + n);
  _touch(f + "/clip.mov");
  _touch(f + "/notes.txt");
  // Set before the request because the imported sequence takes its rate from the timeline; the 30
  // is expected again in the rate table below.
  app->project.timeline->sequence_timebase = 30;
  Project_Document& d = app->project.document;
  d.bins[d.bin_count++] = {7, 0, 1, "b"};
  // Counted after the direct edits to the document, so that the difference covers the import
  // alone.
  int64_t before = h.steps();

  media_import_scan_request(jobs, {f}, false, 7);
  // No frame runs between the two requests, so the first one is still under way and the second
  // must be refused with a message.
  media_import_scan_request(jobs, {f}, false, 7);
  EXPECT_EQ(app->status_message.text, "An import is still in progress");
  ASSERT_TRUE(run_until_idle());

  // One sequence, three images and one file, all in bin 7.
  ASSERT_EQ(d.active_media_count, 5);
  // A sequence is identified by the hash of its full pattern path, not of a frame file. Stills and
  // other files use the hash of their own path.
  Asset_Hash sequence = hash_fnv1a64(f + "/shot_%04d.exr");
  // The listing order is sequences first, then the stills of image runs by number, then single
  // files.
  EXPECT_EQ(d.active_media[0].hash, sequence);
  EXPECT_EQ(d.active_media[1].hash, hash_fnv1a64(f + "/still1.jpg"));
  EXPECT_EQ(d.active_media[3].hash, hash_fnv1a64(f + "/still3.jpg"));
  EXPECT_EQ(d.active_media[4].hash, hash_fnv1a64(f + "/clip.mov"));
  for (int64_t i = 0; i < d.active_media_count; i++) EXPECT_EQ(d.active_media[i].bin, 7);
  const Media_File* media = asset_get_media(app->asset_registry, sequence);
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->sequence.start_number, 1);
  EXPECT_EQ(media->sequence.frame_count, 4);
  EXPECT_EQ(media->sequence.digit_count, 4);
  ASSERT_NE(rate_of(sequence), nullptr);
  EXPECT_EQ(rate_of(sequence)->frame_rate, 30);
  // All five media share one undo step.
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_EQ(h.last_step(), "Media imported");
  // The 4 files are three stills and clip.mov, and the skipped one is notes.txt.
  EXPECT_EQ(app->status_message.text, "Imported 1 sequence(s) and 4 file(s), skipped 1 file(s) of unknown type");
  // Finishing clears the results, so the next import does not start with old entries or an old
  // count.
  EXPECT_TRUE(jobs->import.sequences.empty());
  EXPECT_EQ(jobs->import.skipped, 0);

  // The same folder again lists nothing new: no step.
  media_import_scan_request(jobs, {f}, false, 7);
  ASSERT_TRUE(run_until_idle());
  EXPECT_EQ(d.active_media_count, 5);
  EXPECT_EQ(h.steps(), before + 1);
}

TEST_F(Import_Core_Test, FilesWithoutSequencesSayNothingAndSkippedRunsImportNothing) {
  Temp_Folder folder;
  _touch(folder.path + "/a.wav");
  // Cleared first so that the empty text below proves that the import wrote no message.
  app->status_message.text.clear();
  media_import_scan_request(jobs, {folder.path + "/a.wav"}, false, 0);
  ASSERT_TRUE(run_until_idle());
  EXPECT_EQ(app->project.document.active_media_count, 1);
  EXPECT_EQ(app->status_message.text, "");

  // A run the user skipped: nothing listed, no step.
  int64_t before = h.steps();
  // The import is idle again at this point, so the scan can be filled by hand without a worker
  // writing to it.
  Import_Scan* scan = &jobs->import;
  // The inner braces hold start number 1, two frames, two digits and no rate yet; the 24 at the
  // end is the rate of the import entry.
  scan->sequences.push_back({folder.path + "/x_%02d.png", "x_01-02.png", {1, 2, 2, 0}, Import_Run_Action::skip, 24});
  scan->state = IMPORT_SCANNED;
  // Called directly in place of running frames. It must return the state to idle even when there
  // is nothing to import, as a later request depends on that.
  media_import_finish(jobs);
  EXPECT_EQ(app->project.document.active_media_count, 1);
  EXPECT_EQ(h.steps(), before);
  EXPECT_EQ(scan->state.load(), IMPORT_IDLE);
}

TEST_F(Import_Core_Test, SequenceRatesRescaleTheirClipsAndStoreOneStep) {
  Asset_Hash seq = 0x5e9, other = 0x07;
  media_sequence_set_frame_rate(&app->project, seq, 24, false);
  ASSERT_NE(rate_of(seq), nullptr);
  Clip_Handle a = add_clip(seq, 1000, 3000, 1.0f);
  // The odd begin tests rounding: half of 4801 is 2400.5 and becomes 2400. The end is then the new
  // begin plus the old length of 4800, which gives 7200, and not half of 9601.
  Clip_Handle b = add_clip(seq, 4801, 9601, 2.0f);
  // Uses another media, so the change must leave this clip alone.
  Clip_Handle c = add_clip(other, 1000, 3000, 1.0f);
  int64_t before = h.steps();

  media_sequence_set_frame_rate(&app->project, seq, 48, true);
  EXPECT_EQ(rate_of(seq)->frame_rate, 48);
  Timeline_Document* t = app->project.timeline;
  struct Want {
    Clip_Handle clip;
    int64_t begin, end;
    float speed;
  } wants[] = {{a, 500, 2500, 0.5f}, {b, 2400, 7200, 1.0f}, {c, 1000, 3000, 1.0f}};
  for (const Want& w : wants) {
    const Clip* clip = clip_get(t, w.clip);
    EXPECT_EQ(clip->track_begin_ts, w.begin);
    EXPECT_EQ(clip->track_end_ts, w.end);
    EXPECT_EQ(clip->speed, w.speed);
    EXPECT_EQ(clip->timeline_start, 1000);
  }
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_EQ(h.last_step(), "Sequence frame rate changed");

  // The same rate again: nothing changes, no step.
  media_sequence_set_frame_rate(&app->project, seq, 48, true);
  EXPECT_EQ(clip_get(t, a)->track_begin_ts, 500);
  EXPECT_EQ(h.steps(), before + 1);

  // A full table refuses a new media and stores nothing.
  Project_Document& d = app->project.document;
  while (d.sequence_rate_count < SEQUENCE_RATES_MAX) d.sequence_rates[d.sequence_rate_count++] = {0x1000 + (uint64_t)d.sequence_rate_count, 24};
  media_sequence_set_frame_rate(&app->project, 0xfeed, 30, true);
  EXPECT_EQ(rate_of(0xfeed), nullptr);
  EXPECT_EQ(h.steps(), before + 1);
}

// Builds media by hand to check which ones take a rate from the table: a loaded sequence and its
// proxy do, while a sequence still loading and a media without frames do not, although both have a
// row.
TEST_F(Import_Core_Test, LoadedSequencesAndTheirProxiesTakeTheTableRate) {
  // Owns the media for the length of the test. The services see only raw pointers into it.
  std::map<Asset_Hash, std::unique_ptr<Media_File>> files;
  auto make = [&](Asset_Hash hash, Media_Load_State state, int32_t frames) {
    auto m = std::make_unique<Media_File>();
    m->load_state = state;
    m->sequence = {1, frames, 4, 24};
    // Ten seconds, which matches 240 frames at the initial rate of 24.
    m->duration_us = 10000000;
    m->stream_count = 2;
    m->streams[0] = {};
    m->streams[0].kind = Media_Stream_Kind::video;
    m->streams[0].time_base_num = 1;
    m->streams[0].time_base_den = 24;
    m->streams[0].avg_frame_rate_num = 24;
    m->streams[0].avg_frame_rate_den = 1;
    m->streams[1] = m->streams[0];
    m->streams[1].kind = Media_Stream_Kind::audio;
    Media_File* out = m.get();
    files[hash] = std::move(m);
    return out;
  };
  Media_File* seq = make(1, Media_Load_State::done, 240);
  Media_File* proxy = make(2, Media_Load_State::done, 0);
  Media_File* loading = make(3, Media_Load_State::working, 240);
  Media_File* plain = make(4, Media_Load_State::done, 0);
  // The proxy has no row of its own in the table, so it can get the new rate only through this
  // link.
  seq->proxy = 2;
  Media_Services& s = jobs->services;
  // The services are put back at the end, because their user pointer leads to a local map that is
  // gone once the test returns.
  Media_Services saved = s;
  s.user = &files;
  // The lambda captures nothing and reaches the map through the user pointer. An unknown hash
  // gives null.
  s.media_get = [](void* u, Asset_Hash h) -> Media_File* {
    auto* f = (std::map<Asset_Hash, std::unique_ptr<Media_File>>*)u;
    auto it = f->find(h);
    return it == f->end() ? nullptr : it->second.get();
  };
  Project_Document& d = app->project.document;
  d.sequence_rates[d.sequence_rate_count++] = {1, 48};
  d.sequence_rates[d.sequence_rate_count++] = {3, 48};
  d.sequence_rates[d.sequence_rate_count++] = {4, 48};
  media_sequence_apply_frame_rates(jobs);
  // At 48 the ten seconds become five. A second pass that scaled again would give 2.5 seconds, so
  // the applied rate has to be remembered on the sequence.
  media_sequence_apply_frame_rates(jobs);  // once is all it takes
  for (Media_File* m : {seq, proxy}) {
    EXPECT_EQ(m->streams[0].time_base_num, 1);
    EXPECT_EQ(m->streams[0].time_base_den, 48);
    EXPECT_EQ(m->streams[0].avg_frame_rate_num, 48);
    EXPECT_EQ(m->streams[0].avg_frame_rate_den, 1);
    EXPECT_EQ(m->duration_us, 5000000);
    EXPECT_EQ(m->streams[1].time_base_den, 24) << "audio streams keep theirs";
  }
  EXPECT_EQ(seq->sequence.frame_rate, 48);
  for (Media_File* m : {loading, plain}) {
    EXPECT_EQ(m->streams[0].time_base_den, 24);
    EXPECT_EQ(m->duration_us, 10000000);
  }
  // The loading sequence keeps its old rate, so a later pass can still see that the table rate has
  // not been applied.
  EXPECT_EQ(loading->sequence.frame_rate, 24);
  s = saved;
}

// Real JPEGs, more than the loaders' first queue holds: numbered stills are
// imported one by one and every one is loaded.
TEST_F(Import_Core_Test, FiveThousandNumberedJpegsAllReachDone) {
  Temp_Folder folder;
  std::string f = folder.path;
  // Needs ffmpeg on the path. One small picture is encoded once and its bytes are copied for all
  // frames, which spares thousands of encoder runs.
  std::string make = "cd '" + f + "' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=red:s=16x16 "
                     "-frames:v 1 one.jpg";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string bytes = read_file(f + "/one.jpg");
  ASSERT_FALSE(bytes.empty());
  // The frames go to a subfolder so that one.jpg stays outside the import and the media count is
  // exact.
  ASSERT_EQ(std::system(("mkdir '" + f + "/frames'").c_str()), 0);
  const int32_t count = 5000;
  for (const std::string& n : _numbered("img_", 1, count, ".jpg", 4)) {
    std::string path = f + "/frames/" + n;
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  // A JPEG run is imported as images by default, so each of the numbered files becomes a media of
  // its own and not a frame of one sequence.
  media_import_scan_request(jobs, {f + "/frames"}, false, 0);
  ASSERT_TRUE(run_until_idle());
  Project_Document& d = app->project.document;
  ASSERT_EQ(d.active_media_count, count);
  // A media that is not in the registry yet counts as unfinished. The state is read with load()
  // since loading goes on while the frames run.
  auto all_done = [&] {
    for (int64_t i = 0; i < d.active_media_count; i++) {
      const Media_File* m = asset_get_media(app->asset_registry, d.active_media[i].hash);
      if (!m || m->load_state.load() != Media_Load_State::done) return false;
    }
    return true;
  };
  std::string why;
  // Loading may already be complete when the import goes idle, so the condition is tried before
  // any further frame is run.
  ASSERT_TRUE(all_done() || core_harness_frames_until(&h, all_done, &why, 180'000'000'000)) << why;
  const Media_File* last = asset_get_media(app->asset_registry, hash_fnv1a64(f + "/frames/img_5000.jpg"));
  ASSERT_NE(last, nullptr);
  // A still loaded on its own has a picture stream, not a video stream.
  EXPECT_EQ(last->streams[0].kind, Media_Stream_Kind::picture);
  EXPECT_EQ(last->streams[0].coded_width, 16);
}
