// The timeline panel in the real editor's window under a virtual X display:
// clips added through the script server are drawn at their times, and a
// Ctrl+wheel sent through the X server zooms the view about the pointer.
// The playhead line, the clips and the grid are found on screenshots, never
// from layout constants. Clip drags, trims, boxes, clicks and marker drags
// go through the X server at positions read from ui.tree blocks.

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "tests/process_helpers.h"
#include "tests/script_client.h"
#include "tests/window_program.h"

namespace {

// The default scheme's highlight, which the playhead line is drawn in, shows
// as orange over the dark panel: red well above blue.
bool _orange(const uint8_t* p) { return p[0] > 200 && p[2] < 60; }

// The longest vertical run of orange pixels: the playhead line, at time 0
// on an empty timeline, so at the track area's left edge.
bool _playhead_line(const Screen_Image& s, int* x_out, int* top, int* bottom) {
  int best = 0;
  for (int x = 0; x < s.width; x++) {
    int run = 0;
    for (int y = 0; y < s.height; y++) {
      run = _orange(s.at(x, y)) ? run + 1 : 0;
      if (run > best) {
        best = run;
        *x_out = x;
        *bottom = y;
        *top = y - run + 1;
      }
    }
  }
  return best >= 60;
}

// The time grid's lighter bands along row `y` right of `left`, as
// (start, end) columns with half-covered edge columns counted in.
std::vector<std::pair<double, double>> _bands(const Screen_Image& s, int left, int y) {
  int low = 255, high = 0;
  for (int x = left + 2; x < s.width; x++) {
    low = std::min(low, (int)s.at(x, y)[1]);
    high = std::max(high, (int)s.at(x, y)[1]);
  }
  std::vector<std::pair<double, double>> out;
  if (high - low < 10) return out;
  double mid = (low + high) / 2.0;
  int start = -1;
  for (int x = left + 2; x <= s.width; x++) {
    bool in = x < s.width && s.at(x, y)[1] > mid && s.at(x, y)[0] < 200;
    if (in && start < 0) start = x;
    if (!in && start >= 0) {
      out.push_back({(double)start, (double)x});
      start = -1;
    }
  }
  return out;
}

// A text clip's fill (the scheme's video clip colour, 5B748A).
bool _clip_fill(const uint8_t* p) {
  return std::abs(p[0] - 0x5B) <= 8 && std::abs(p[1] - 0x74) <= 8 && std::abs(p[2] - 0x8A) <= 8;
}

// The clip's fill on the screen around column `x`: the lowest row of fill
// in that column less a few (under its label), and the run of fill along
// that row through `x`, as [start, end) columns. False when `x` shows none.
bool _clip_run(const Screen_Image& s, int x, int* y_out, int* start, int* end) {
  int low = -1;
  for (int y = 0; y < s.height; y++)
    if (_clip_fill(s.at(x, y))) low = y;
  if (low < 3) return false;
  int y = low - 3;
  if (!_clip_fill(s.at(x, y))) return false;
  int a = x, b = x;
  while (a > 0 && _clip_fill(s.at(a - 1, y))) a--;
  while (b < s.width && _clip_fill(s.at(b, y))) b++;
  *y_out = y;
  *start = a;
  *end = b;
  return true;
}

// How long a state or a reply is waited for: a windowed sanitizer build
// drawing with lavapipe on two loaded cores has taken over a minute for its
// first frames, and a wait ends as soon as the state shows.
constexpr int WAIT_MS = 180000;

bool _have_display() {
  const char* display = std::getenv("DISPLAY");
  return display && display[0];
}

struct Shown_Clip {
  double start_s, end_s;  // from clips.list
  int y, x0, x1;          // its run on the screen
};

// The real editor in its window, found and focused, and its script server;
// `clips` as clips.list gives them.
struct Timeline_Window {
  Editor_Sandbox box;
  std::string config = box.root + "/config/tarno";
  pid_t pid = -1;
  Child_Guard guard{-1};
  Test_Script_Client client;
  std::string win;
  bool told = false;  // the log comes with the first call that got no reply

  void start() {
    ASSERT_EQ(std::system(("mkdir -p '" + config + "'").c_str()), 0);
    std::ofstream(config + "/tarno.json")
        << R"({"script_server_enabled": true, "zoom_sensitivity": 1, "disable_animations": true})";
    pid = box.start({}, {std::string("LSAN_OPTIONS=suppressions=") + TARNO_TEST_SOURCE_DIR + "/lsan_system.supp"});
    ASSERT_GT(pid, 0);
    guard.pid = pid;
    win = editor_x_window();
    ASSERT_FALSE(win.empty()) << read_file(box.log_path());
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + win).c_str()), 0);
    // The pointer off the clips, which it would light.
    ASSERT_EQ(std::system(("xdotool mousemove --window " + win + " 1 1").c_str()), 0);
  }
  // Started, drawing, and connected. At time 0 the playhead line marks the
  // track area's left edge. The first frames of a software renderer are
  // slow: the clips are added once the editor draws.
  void start_drawn(Screen_Image* a, int* left, int* top, int* bottom) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_until([&] { return screenshot(box.root, a) && _playhead_line(*a, left, top, bottom); }, WAIT_MS))
        << "no playhead line";
    ASSERT_NO_FATAL_FAILURE(connect());
  }
  // The token file may be read while the server still starts: retried.
  void connect() {
    ASSERT_TRUE(
        wait_until([&] { return test_script_connect_from_token_file(&client, config + "/script_server.json"); }, WAIT_MS))
        << read_file(box.log_path());
  }
  nlohmann::json call(const std::string& method, const std::string& params = "") {
    std::string why;
    std::optional<nlohmann::json> r = test_script_call(&client, method, params, WAIT_MS, &why);
    if (!r) ADD_FAILURE() << method << ": " << why << (told ? "" : "\n" + read_file(box.log_path()));
    told |= !r;
    return r ? *r : nlohmann::json();
  }
  std::vector<Shown_Clip> clips() {
    std::vector<Shown_Clip> out;
    nlohmann::json list = call("clips.list", R"({"brief": true})");
    for (const nlohmann::json& c : list["result"]) {
      out.push_back({c["timeline_start_ns"].get<int64_t>() / 1e9, c["timeline_end_ns"].get<int64_t>() / 1e9, 0, 0, 0});
    }
    std::sort(out.begin(), out.end(), [](const Shown_Clip& a, const Shown_Clip& b) { return a.start_s < b.start_s; });
    return out;
  }
  void quit() {
    call("app.quit");
    test_script_close(&client);
    EXPECT_EQ(wait_exit(pid, WAIT_MS), 0);  // the leak check scans a heap of gigabytes
    EXPECT_NE(read_file(box.log_path()).find("] clean exit"), std::string::npos);
  }
};

// Finds every clip's run where its times say it is: `left` is the track
// area's left edge, `zoom` and `scroll` the view. A clip's run lies inside
// its one-pixel frame.
bool _clips_on_screen(const Screen_Image& s, int left, double zoom, double scroll, std::vector<Shown_Clip>* clips) {
  for (Shown_Clip& c : *clips) {
    double x0 = left + c.start_s * zoom - scroll, x1 = left + c.end_s * zoom - scroll;
    if (!_clip_run(s, (int)std::lround((x0 + x1) / 2), &c.y, &c.x0, &c.x1)) return false;
  }
  return true;
}

// The drag tests leave the view as a new panel shows it, so the last one
// takes the editor of the one before with a new project: a windowed
// sanitizer build's start and exit cost more than most of their checks.
class TimelineWindow : public testing::Test {
 protected:
  static Timeline_Window* kept;
  void SetUp() override {
    if (!_have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  static void TearDownTestSuite() {
    if (!kept) return;
    kept->quit();
    delete kept;
    kept = nullptr;
  }
};
Timeline_Window* TimelineWindow::kept = nullptr;

// The clips are drawn where their times put them, and a Ctrl+wheel sent
// through the X server zooms the view about the pointer: the clip edges
// and the time grid's bands move away from the pointer by the zoom step,
// the time under the pointer stays within a pixel.
TEST_F(TimelineWindow, ClipsSitAtTheirTimesAndCtrlWheelKeepsTheTimeUnderThePointer) {
  Timeline_Window t;
  Screen_Image a;
  int left = 0, top = 0, bottom = 0;
  ASSERT_NO_FATAL_FAILURE(t.start_drawn(&a, &left, &top, &bottom));
  for (const char* at : {"12000000000", "31000000000"}) {
    nlohmann::json added = t.call("clip.add_text", std::string(R"({"text": "a", "at_ns": )") + at + "}");
    ASSERT_EQ(added.count("result"), 1u) << added.dump();
  }
  std::vector<Shown_Clip> clips = t.clips();
  ASSERT_EQ(clips.size(), 2u);
  ASSERT_TRUE(wait_until([&] { return screenshot(t.box.root, &a) && _clips_on_screen(a, left, 10, 0, &clips); }, WAIT_MS))
      << "the clips are not where their times put them";
  for (const Shown_Clip& c : clips) {
    SCOPED_TRACE(testing::Message() << "clip at " << c.start_s << " s");
    EXPECT_NEAR(c.x0, left + c.start_s * 10 + 1, 1.0) << "a new panel shows 10 pixels per second";
    EXPECT_NEAR(c.x1, left + c.end_s * 10 - 1, 1.0);
  }
  // The bands, on a row below the tracks.
  int row = bottom - 8;
  std::vector<std::pair<double, double>> before = _bands(a, left, row);
  ASSERT_GE(before.size(), 3u) << "no time grid";
  EXPECT_NEAR((before[1].first - before[0].first) / 20, 10, 0.1) << "ten-second bands, every other one lit";

  // Ctrl+wheel one notch up at 25 s, inside the track area: both clips
  // stay in view.
  double zoom = 10;
  int px = (int)std::lround(left + 25 * zoom);
  std::string x = "xdotool ";
  ASSERT_EQ(std::system((x + "mousemove --window " + t.win + " " + std::to_string(px) + " " + std::to_string(row)).c_str()), 0);
  // Ctrl goes down and is seen held: a ui.tree reply comes after a frame's
  // interface, the second one from a frame begun after the key was queued.
  // The turn and the release follow at once, as a slow frame (the
  // sanitizers, a software renderer) gathers them together.
  ASSERT_EQ(std::system((x + "keydown ctrl").c_str()), 0);
  for (int i = 0; i < 2; i++) t.call("ui.tree");
  ASSERT_EQ(std::system((x + "click 4 keyup ctrl").c_str()), 0);
  auto moved = [&](double x0) { return px + (x0 - px) * 1.33; };
  Screen_Image c;
  std::vector<Shown_Clip> after = clips;
  double scroll = (px - left) * 0.33;
  auto zoomed = [&] {
    if (!screenshot(t.box.root, &c) || !_clips_on_screen(c, left, zoom * 1.33, scroll, &after)) return false;
    for (size_t i = 0; i < clips.size(); i++) {
      if (std::fabs(after[i].x0 - 1 - moved(clips[i].x0 - 1)) > 1.5) return false;
    }
    return true;
  };
  EXPECT_TRUE(wait_until(zoomed, 90000, 50000)) << "the view did not zoom";
  for (size_t i = 0; i < clips.size(); i++) {
    SCOPED_TRACE(testing::Message() << "clip at " << clips[i].start_s << " s");
    EXPECT_NEAR(after[i].x0 - 1, moved(clips[i].x0 - 1), 1.0) << "the time under the pointer stays there";
    EXPECT_NEAR(after[i].x1 + 1, moved(clips[i].x1 + 1), 1.0);
  }
  // The band of 20 to 30 s lies under the pointer.
  double band_start = left + 20 * zoom, band_end = left + 30 * zoom;
  bool found = false;
  for (auto [x0, x1] : _bands(c, left, row)) {
    if (x0 > px || x1 < px) continue;
    found = true;
    EXPECT_NEAR(x0, moved(band_start), 1.0);
    EXPECT_NEAR(x1, moved(band_end), 1.0);
  }
  EXPECT_TRUE(found) << "no band under the pointer after the zoom";
  t.quit();
}

// A key's block of a ui.tree reply; null when it is not drawn.
const nlohmann::json* _block(const nlohmann::json& tree, const std::string& key) {
  for (const nlohmann::json& b : tree["blocks"]) {
    if (b.value("key", "") == key) return &b;
  }
  return nullptr;
}

struct Spot {
  int x, y;
};

// The centre of a block's visible part, on whole pixels.
Spot _centre(const nlohmann::json& b) {
  const nlohmann::json& r = b["visible_rect"];
  return {(int)std::floor(r[0].get<double>() + r[2].get<double>() / 2),
          (int)std::floor(r[1].get<double>() + r[3].get<double>() / 2)};
}

// Pointer input through the X server, each step seen by the editor before
// the next one: a slow frame would otherwise take a press and its moves
// together and start the gesture where the pointer ended.
struct Pointer {
  Timeline_Window* t;
  // A ui.tree reply is sent after a frame's interface; the second one comes
  // from a frame that began after the X server had queued the event.
  void frames() {
    for (int i = 0; i < 2; i++) t->call("ui.tree");
  }
  void xdo(const std::string& what) {
    ASSERT_EQ(std::system(("xdotool " + what).c_str()), 0) << what;
    frames();
  }
  void move(Spot p) { xdo("mousemove --window " + t->win + " " + std::to_string(p.x) + " " + std::to_string(p.y)); }
  // Pressed at `from`, moved to `to`, released there: the pointer comes
  // with the press, as a press reads where the pointer is in its frame.
  void drag(Spot from, Spot to, int button = 1) {
    std::string b = std::to_string(button);
    xdo("mousemove --window " + t->win + " " + std::to_string(from.x) + " " + std::to_string(from.y) + " mousedown " + b);
    move(to);
    xdo("mouseup " + b);
  }
};

int64_t _on_grid_below(int64_t t, int64_t fps) { return (int64_t)std::floor((double)t * fps / 1e9) * 1'000'000'000 / fps; }

// Mouse gestures through the X server on the timeline: a clip dragged
// 100 px moves by 100 px at the zoom read off the screen, floored to the
// frame grid; a trim edge dragged 30 px; a right-button box over two clips
// selects both; a click on an empty track moves the playhead; a marker
// dragged. One undo after each puts the listing back exactly.
TEST_F(TimelineWindow, DragsTrimsBoxesClicksAndMarkerDragsEachUndoneByOneUndo) {
  auto own = std::make_unique<Timeline_Window>();
  Timeline_Window& t = *own;
  Screen_Image a;
  int left = 0, top = 0, bottom = 0;
  ASSERT_NO_FATAL_FAILURE(t.start_drawn(&a, &left, &top, &bottom));
  kept = own.release();  // handed on, and quit once the suite ends
  if (t.call("ui.tree").count("result") == 0) GTEST_SKIP() << "the build serves no ui.tree";
  std::vector<std::string> handles, keys;  // as JSON, as ui.tree's keys write them
  for (const char* at : {"12000000000", "31000000000"}) {
    nlohmann::json added = t.call("clip.add_text", std::string(R"({"text": "a", "at_ns": )") + at + "}");
    ASSERT_EQ(added.count("result"), 1u) << added.dump();
    const nlohmann::json& h = added["result"]["handle"];
    handles.push_back(h.dump());
    keys.push_back(h.dump().substr(1, h.dump().size() - 2));
  }
  ASSERT_EQ(t.call("marker.add", R"({"at_ns": 5000000000})").count("result"), 1u);
  nlohmann::json project = t.call("project.get");
  int64_t fps = project["result"]["frame_rate"].get<int64_t>();
  ASSERT_GT(fps, 0) << project.dump();

  // The zoom, from where the two clips are drawn.
  std::vector<Shown_Clip> shown = t.clips();
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_TRUE(wait_until([&] { return screenshot(t.box.root, &a) && _clips_on_screen(a, left, 10, 0, &shown); }, WAIT_MS))
      << "the clips are not drawn";
  double zoom = (shown[1].x0 - shown[0].x0) / (shown[1].start_s - shown[0].start_s);
  ASSERT_NEAR(zoom, 10, 0.2);

  nlohmann::json tree;
  auto block = [&](const std::string& key) -> Spot {
    const nlohmann::json* b = nullptr;
    EXPECT_TRUE(wait_until([&] { tree = t.call("ui.tree")["result"]; return (b = _block(tree, key)) != nullptr; },
                           WAIT_MS, 50000))
        << key << " is not drawn";
    return b ? _centre(*b) : Spot{0, 0};
  };
  auto listing = [&](const char* method) { return t.call(method)["result"]; };
  auto clip = [&](int i) { return t.call("clip.get", R"({"clip": )" + handles[(size_t)i] + "}")["result"]; };
  // Waits for the listing to leave `before`, then one undo must bring it back.
  auto changed = [&](const char* method, const nlohmann::json& before) {
    nlohmann::json now;
    EXPECT_TRUE(wait_until([&] { return (now = listing(method)) != before; }, WAIT_MS, 50000)) << method << " did not change";
    return now;
  };
  auto undone = [&](const char* method, const nlohmann::json& before) {
    t.call("action.run", R"({"name": "undo"})");
    nlohmann::json now;
    EXPECT_TRUE(wait_until([&] { return (now = listing(method)) == before; }, WAIT_MS, 50000))
        << "undo left " << now.dump() << " instead of " << before.dump();
  };
  Pointer pointer{&t};

  {
    SCOPED_TRACE("a clip dragged 100 px");
    nlohmann::json before = listing("clips.list");
    int64_t start = clip(0)["timeline_start_ns"].get<int64_t>();
    Spot c = block("clip:" + keys[0]);
    ASSERT_NO_FATAL_FAILURE(pointer.drag(c, {c.x + 100, c.y}));
    changed("clips.list", before);
    int64_t moved = clip(0)["timeline_start_ns"].get<int64_t>();
    int64_t expected = _on_grid_below(start + (int64_t)std::llround(100 / zoom * 1e9), fps);
    EXPECT_NEAR((double)moved, (double)expected, 1e9 / fps + 1) << "100 px at " << zoom << " px/s";
    EXPECT_EQ(moved, _on_grid_below(moved, fps)) << "on the frame grid";
    undone("clips.list", before);
  }
  {
    SCOPED_TRACE("a clip's end trimmed 30 px");
    nlohmann::json before = listing("clips.list");
    int64_t end = clip(1)["timeline_end_ns"].get<int64_t>();
    // The edges show while the pointer is over the clip.
    ASSERT_NO_FATAL_FAILURE(pointer.move(block("clip:" + keys[1])));
    Spot e = block("trim_right:" + keys[1]);
    ASSERT_NO_FATAL_FAILURE(pointer.drag(e, {e.x + 30, e.y}));
    changed("clips.list", before);
    int64_t trimmed = clip(1)["timeline_end_ns"].get<int64_t>();
    EXPECT_NEAR((double)trimmed, (double)(end + (int64_t)std::llround(30 / zoom * 1e9)), 1e9 / fps + 1);
    EXPECT_EQ(clip(1)["timeline_start_ns"].get<int64_t>(), 31'000'000'000) << "the start edge stays";
    undone("clips.list", before);
  }
  {
    SCOPED_TRACE("a right-button box over both clips");
    nlohmann::json before = listing("selection.get");
    Spot a0 = block("clip:" + keys[0]), b0 = block("clip:" + keys[1]);
    const nlohmann::json* r = _block(tree, "clip:" + keys[0]);
    ASSERT_NE(r, nullptr);
    int y = (int)((*r)["visible_rect"][1].get<double>() + 2);
    ASSERT_NO_FATAL_FAILURE(pointer.drag({a0.x - (int)(4 * zoom), y}, {b0.x, b0.y}, 3));
    nlohmann::json now = changed("selection.get", before);
    EXPECT_EQ(now["clips"].size(), 2u) << now.dump();
    undone("selection.get", before);
  }
  {
    SCOPED_TRACE("a click on the empty part of a track");
    nlohmann::json before = listing("playhead.get"), clips = listing("clips.list");
    Spot c = block("clip:" + keys[1]);
    const nlohmann::json* r = _block(tree, "clip:" + keys[1]);
    ASSERT_NE(r, nullptr);
    int x = (int)((*r)["visible_rect"][0].get<double>() + (*r)["visible_rect"][2].get<double>()) + 57;
    ASSERT_NO_FATAL_FAILURE(pointer.move({x, c.y}));
    ASSERT_NO_FATAL_FAILURE(pointer.xdo("click 1"));
    nlohmann::json now = changed("playhead.get", before);
    double at = (x - (left + 0.5)) / zoom;
    EXPECT_NEAR(now["position_ns"].get<int64_t>() / 1e9, at, 1.0 / fps + 0.5 / zoom) << now.dump();
    // The playhead is no part of the undo history: one undo would take
    // back the edit before the click instead.
    EXPECT_EQ(listing("clips.list"), clips);
  }
  {
    SCOPED_TRACE("a marker dragged 100 px");
    nlohmann::json before = listing("markers.list");
    Spot m = block("marker:0");
    ASSERT_NO_FATAL_FAILURE(pointer.drag(m, {m.x + 100, m.y}));
    nlohmann::json now = changed("markers.list", before);
    EXPECT_NEAR(now[0]["ns"].get<int64_t>() / 1e9, 5 + 100 / zoom, 1.0 / fps + 0.01) << now.dump();
    undone("markers.list", before);
  }
}

// The first block drawn by `procedure` inside `within` (x, y, w, h) whose
// size matches; null when there is none.
const nlohmann::json* _drawn_by(const nlohmann::json& tree, const std::string& procedure, const float within[4],
                                float w, float h) {
  for (const nlohmann::json& b : tree["blocks"]) {
    if (b.value("procedure", "").find(procedure) == std::string::npos) continue;
    const nlohmann::json& r = b["rect"];
    float x = r[0].get<float>(), y = r[1].get<float>();
    if (x < within[0] - 8 || y < within[1] - 8 || x > within[0] + within[2] || y > within[1] + within[3]) continue;
    if (w > 0 && std::fabs(r[2].get<float>() - w) > 0.5f) continue;
    if (h > 0 && std::fabs(r[3].get<float>() - h) > 0.5f) continue;
    return &b;
  }
  return nullptr;
}

// Whether the X server shows a cursor with any pixel that is not clear: a
// program that hides the pointer sets a blank cursor.
bool _cursor_shows(Display* x) {
  XFixesCursorImage* c = XFixesGetCursorImage(x);
  if (!c) return true;
  bool any = false;
  for (int i = 0; i < (int)c->width * (int)c->height && !any; i++) any = (c->pixels[i] >> 24 & 0xff) != 0;
  XFree(c);
  return any;
}

// An audio clip's volume line dragged up through the X server: the pointer
// is hidden while the button is down (relative mode) and shows again after
// the release, and the volume rises by the travel past the 3-point dead
// zone. Then a text clip's key in the dope sheet, opened from its header,
// dragged 50 px right: it lands 50 px at the zoom later, on the frame grid;
// in the curve editor the same key dragged up rises and keeps its time.
// One undo puts each back exactly.
TEST_F(TimelineWindow, VolumeLineDopeSheetAndCurveKeyDragsEachUndoneByOneUndo) {
  std::unique_ptr<Timeline_Window> own;
  if (!kept) {
    own = std::make_unique<Timeline_Window>();
    ASSERT_NO_FATAL_FAILURE(own->start());
  }
  Timeline_Window& t = own ? *own : *kept;
  std::string wav = t.box.root + "/tone.wav";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=8 -ac 2 '" + wav + "'").c_str()), 0);
  if (own) ASSERT_NO_FATAL_FAILURE(t.connect());
  else ASSERT_EQ(t.call("project.new").count("result"), 1u);
  if (t.call("ui.tree").count("result") == 0) GTEST_SKIP() << "the build serves no ui.tree";
  nlohmann::json media = t.call("media.import", nlohmann::json{{"path", wav}}.dump());
  ASSERT_EQ(media.count("result"), 1u) << media.dump();
  std::string hash = media["result"]["hash"].get<std::string>();
  ASSERT_TRUE(wait_until(
      [&] { return t.call("media.get", nlohmann::json{{"media", hash}}.dump())["result"].value("load_state", "") == "done"; },
      WAIT_MS, 100000));
  nlohmann::json added = t.call("clip.add", nlohmann::json{{"media", hash}, {"at_ns", 10'000'000'000}}.dump());
  ASSERT_EQ(added.count("result"), 1u) << added.dump();
  nlohmann::json h = added["result"][0]["handle"];
  std::string key = h.dump().substr(1, h.dump().size() - 2);
  auto effects = [&] { return t.call("effects.list", nlohmann::json{{"clip", h}}.dump())["result"]; };
  nlohmann::json before = effects();
  ASSERT_EQ(before[0]["fields"][0]["name"], "value") << before.dump();
  ASSERT_EQ(before[0]["fields"][0]["value"][0].get<double>(), 1.0);
  Display* x11 = XOpenDisplay(nullptr);
  ASSERT_NE(x11, nullptr);
  int xfixes_event = 0, xfixes_error = 0;
  ASSERT_TRUE(XFixesQueryExtension(x11, &xfixes_event, &xfixes_error));

  Pointer pointer{&t};
  nlohmann::json tree;
  const nlohmann::json* c = nullptr;
  ASSERT_TRUE(wait_until([&] { tree = t.call("ui.tree")["result"]; return (c = _block(tree, "clip:" + key)) != nullptr; },
                         WAIT_MS, 50000));
  float clip_rect[4];
  for (int i = 0; i < 4; i++) clip_rect[i] = (*c)["visible_rect"][i].get<float>();
  int x = (int)(clip_rect[0] + clip_rect[2] / 2);
  double zoom_seen = clip_rect[2] / 8.0;  // the clip is 8 s long
  // The line's grip shows only near the line: the pointer walks down the
  // clip until it appears.
  const nlohmann::json* grip = nullptr;
  for (int y = (int)clip_rect[1] + 2; y < clip_rect[1] + clip_rect[3] && !grip; y += 5) {
    ASSERT_NO_FATAL_FAILURE(pointer.move({x, y}));
    tree = t.call("ui.tree")["result"];
    grip = _drawn_by(tree, "volume_band", clip_rect, 12, 12);
  }
  ASSERT_NE(grip, nullptr) << "no volume line in the clip";
  Spot g = _centre(*grip);
  ASSERT_NO_FATAL_FAILURE(pointer.move(g));
  EXPECT_TRUE(wait_until([&] { return _cursor_shows(x11); }, WAIT_MS, 50000)) << "no cursor over the line";
  ASSERT_NO_FATAL_FAILURE(pointer.xdo("mousedown 1"));
  ASSERT_NO_FATAL_FAILURE(pointer.xdo("mousemove_relative -- 0 -20"));
  EXPECT_TRUE(wait_until([&] { return !_cursor_shows(x11); }, WAIT_MS, 50000)) << "the pointer shows during the drag";
  ASSERT_NO_FATAL_FAILURE(pointer.xdo("mouseup 1"));
  EXPECT_TRUE(wait_until([&] { return _cursor_shows(x11); }, WAIT_MS, 50000)) << "the pointer stays hidden";
  XCloseDisplay(x11);
  nlohmann::json now;
  EXPECT_TRUE(wait_until([&] { return (now = effects()) != before; }, WAIT_MS, 50000));
  EXPECT_NEAR(now[0]["fields"][0]["value"][0].get<double>(), 1 + 0.005 * (20 - 3), 0.006) << now.dump();
  t.call("action.run", R"({"name": "undo"})");
  EXPECT_TRUE(wait_until([&] { return (now = effects()) == before; }, WAIT_MS, 50000)) << now.dump();

  // A text clip keyed at 42 s, selected, in the keyframe view.
  nlohmann::json text = t.call("clip.add_text", R"({"text": "a", "at_ns": 40000000000})");
  ASSERT_EQ(text.count("result"), 1u) << text.dump();
  nlohmann::json th = text["result"]["handle"];
  auto text_effects = [&] { return t.call("effects.list", nlohmann::json{{"clip", th}}.dump())["result"]; };
  nlohmann::json listed = text_effects();
  std::string effect_type, field;
  for (const nlohmann::json& e : listed) {
    for (const nlohmann::json& f : e["fields"]) {
      if (field.empty() && f["kind"] == "number" && f["value"].size() == 1) {
        effect_type = e["type"];
        field = f["name"];
      }
    }
  }
  ASSERT_FALSE(field.empty()) << listed.dump();
  nlohmann::json keyed = t.call("keyframe.add", nlohmann::json{{"clip", th}, {"type", effect_type}, {"field", field},
                                                               {"at_ns", 42'000'000'000}, {"value", {0.5}}}
                                                    .dump());
  ASSERT_EQ(keyed.count("result"), 1u) << keyed.dump();
  ASSERT_EQ(t.call("selection.set", nlohmann::json{{"clips", {th}}}.dump()).count("result"), 1u);
  auto key_times = [&] {
    std::vector<int64_t> out;
    for (const nlohmann::json& e : text_effects()) {
      if (e["type"] != effect_type) continue;
      for (const nlohmann::json& f : e["fields"]) {
        if (f["name"] != field) continue;
        for (const nlohmann::json& k : f["keyframes"]) out.push_back(k["at_ns"].get<int64_t>());
      }
    }
    return out;
  };
  std::vector<int64_t> keys_before = key_times();
  ASSERT_EQ(keys_before.size(), 1u) << text_effects().dump();
  float everywhere[4] = {0, 0, 1e6f, 1e6f};
  const nlohmann::json* header = nullptr;
  ASSERT_TRUE(wait_until([&] {
    tree = t.call("ui.tree")["result"];
    return (header = _drawn_by(tree, "timeline_effects_header", everywhere, 0, 0)) != nullptr;
  }, WAIT_MS, 50000)) << "no keyframe view header";
  std::string header_text = header->dump();
  // The header opens the view where its mode chips leave it bare.
  float bare = (*header)["rect"][0].get<float>();
  for (const nlohmann::json& b : tree["blocks"]) {
    if (b["parent"] == (*header)["index"]) bare = std::max(bare, b["rect"][0].get<float>() + b["rect"][2].get<float>());
  }
  float header_right = (*header)["rect"][0].get<float>() + (*header)["rect"][2].get<float>();
  ASSERT_LT(bare + 4, header_right) << header_text;
  ASSERT_NO_FATAL_FAILURE(pointer.move({(int)((bare + header_right) / 2), _centre(*header).y}));
  ASSERT_NO_FATAL_FAILURE(pointer.xdo("click 1"));
  const nlohmann::json* glyph = nullptr;
  ASSERT_TRUE(wait_until([&] {
    tree = t.call("ui.tree")["result"];
    return (glyph = _drawn_by(tree, "_draw_keyframe", everywhere, 0, 0)) != nullptr;
  }, WAIT_MS, 50000)) << "the keyframe view shows no key after a click on its header " << header_text;
  Spot k = _centre(*glyph);
  ASSERT_NO_FATAL_FAILURE(pointer.drag(k, {k.x + 50, k.y}));
  std::vector<int64_t> keys_after;
  EXPECT_TRUE(wait_until([&] { return (keys_after = key_times()) != keys_before; }, WAIT_MS, 50000));
  ASSERT_EQ(keys_after.size(), 1u);
  int64_t fps = t.call("project.get")["result"]["frame_rate"].get<int64_t>();
  EXPECT_NEAR(keys_after[0] / 1e9, 42 + 50 / zoom_seen, 1.0 / fps + 0.1 / zoom_seen);
  int64_t frame = (int64_t)std::llround((double)keys_after[0] * fps / 1e9);
  EXPECT_NEAR((double)keys_after[0], (double)frame * 1e9 / fps, 1.0) << "on the frame grid";
  t.call("action.run", R"({"name": "undo"})");
  EXPECT_TRUE(wait_until([&] { return key_times() == keys_before; }, WAIT_MS, 50000));

  // The curve editor, from the header's second mode chip, shows the pressed
  // key's field: its key dragged up rises.
  auto key_value = [&] {
    for (const nlohmann::json& e : text_effects()) {
      for (const nlohmann::json& f : e["fields"]) {
        if (e["type"] == effect_type && f["name"] == field && f["keyframes"].size() == 1) {
          return f["keyframes"][0]["value"][0].get<double>();
        }
      }
    }
    return std::nan("");
  };
  double value_before = key_value();
  std::vector<std::pair<float, Spot>> chips;
  ASSERT_TRUE(wait_until([&] {
    tree = t.call("ui.tree")["result"];
    return (header = _drawn_by(tree, "timeline_effects_header", everywhere, 0, 0)) != nullptr;
  }, WAIT_MS, 50000));
  for (const nlohmann::json& b : tree["blocks"]) {
    if (b["parent"] == (*header)["index"] && b["hittest"] == true) chips.push_back({b["rect"][0].get<float>(), _centre(b)});
  }
  ASSERT_GE(chips.size(), 2u) << header_text;
  std::sort(chips.begin(), chips.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_NO_FATAL_FAILURE(pointer.move(chips[1].second));
  ASSERT_NO_FATAL_FAILURE(pointer.xdo("click 1"));
  // Its keys are the hit-testable 28-point glyphs; the one nearest the
  // dope sheet's key column.
  Spot curve_key{-1, -1};
  ASSERT_TRUE(wait_until([&] {
    tree = t.call("ui.tree")["result"];
    for (const nlohmann::json& b : tree["blocks"]) {
      if (b.value("procedure", "").find("_place(UI_Context") == std::string::npos || b["hittest"] != true) continue;
      if (std::fabs(b["rect"][2].get<float>() - 28) > 0.5f || std::fabs(b["rect"][3].get<float>() - 28) > 0.5f) continue;
      Spot c = _centre(b);
      if (std::abs(c.x - k.x) <= 3) curve_key = c;
    }
    return curve_key.x >= 0;
  }, WAIT_MS, 50000)) << "the curve editor shows no key";
  ASSERT_NO_FATAL_FAILURE(pointer.drag(curve_key, {curve_key.x, curve_key.y - 30}));
  double value_after = value_before;
  EXPECT_TRUE(wait_until([&] { return (value_after = key_value()) != value_before; }, WAIT_MS, 50000));
  EXPECT_GT(value_after, value_before) << "a key dragged up rises";
  EXPECT_EQ(key_times(), keys_before) << "a vertical drag keeps the key's time";
  t.call("action.run", R"({"name": "undo"})");
  EXPECT_TRUE(wait_until([&] { return key_value() == value_before; }, WAIT_MS, 50000));
  if (own) t.quit();
}

}  // namespace
