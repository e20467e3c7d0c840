/*
 * Plays pointer and key input into the headless editor frame by frame, and checks what it did to
 * the document and its undo history. start() or start_rows() comes first; the test then adds
 * clips, calls settle() or ready() so that blocks exist to aim at, and calls mark() before the
 * gesture. Gestures are built from move, press and release, which all end in frame(). The expect
 * functions compare against the image and counters that mark() stored, so a later mark() begins a
 * new comparison.
 */
#include "tests/timeline_gesture.h"

#include <cmath>
#include <cstdlib>

#include "src/dynamic/project/history.h"

namespace {

constexpr uint64_t GESTURE_WINDOW = 0x7100;
constexpr int32_t GESTURE_WIDTH = 1600, GESTURE_HEIGHT = 900;

// Events carry the plain number while the input state is looked up by this handle, so both must
// come from the same constant.
Window_Handle gesture_window() { return (Window_Handle)(uintptr_t)GESTURE_WINDOW; }

}  // namespace

void Timeline_Gesture::start() {
  core_harness_start(&h);
  app = h.app();
  core_harness_main_window(&h, GESTURE_WINDOW, GESTURE_WIDTH, GESTURE_HEIGHT);
  app->config.disable_animations = true;
  std::string why;
  // The fonts arrive while frames run, so the wait drives frames until they are there; `why`
  // carries the reason if it gives up.
  ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->fonts != nullptr; }, &why)) << why;
  move({1, 1});
  ASSERT_TRUE(core_harness_frames(&h, 3));
  ASSERT_NE(panel(), 0u) << "the default layout has a timeline panel";
}

void Timeline_Gesture::start_rows(int video, int audio) {
  // A fatal failure inside start() only leaves start(); this wrapper also stops here, before the
  // panel state is used.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(tracks(video, audio));
  doc()->sequence_timebase = 30;
  state()->target_zoom = 10;
}

Timeline_Gesture::~Timeline_Gesture() { core_harness_stop(&h); }

Panel_Handle Timeline_Gesture::panel() const {
  return tile_find_panel(app, tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID), Panel_Type::timeline);
}

Panel_State_Timeline* Timeline_Gesture::state() const {
  Tab_Panel* t = tab_panel_get(&app->editor.panels, panel());
  return t ? &t->state.timeline : nullptr;
}

void Timeline_Gesture::tracks(int video, int audio) {
  // Only the counts are reset, so that row 0 is the first new track. Clips already in the document
  // are not touched and keep their old track handles, so call this before adding clips.
  doc()->video_track_count = doc()->audio_track_count = 0;
  for (int i = 0; i < video; i++) ASSERT_NE(track_create(doc(), true), 0u);
  for (int i = 0; i < audio; i++) ASSERT_NE(track_create(doc(), false), 0u);
}

Track_Handle Timeline_Gesture::track(bool video, int64_t row) const {
  return video ? doc()->video_tracks[row] : doc()->audio_tracks[row];
}

void Timeline_Gesture::lock(bool video, int64_t row, bool locked) {
  Track* t = track_get(doc(), track(video, row));
  ASSERT_NE(t, nullptr);
  // Only the lock bit changes; the track's other flags stay as they were.
  t->flags = locked ? (t->flags | track_locked) : (t->flags & ~(uint32_t)track_locked);
}

Clip* Timeline_Gesture::add_clip(bool video, int64_t row, int64_t start, int64_t length) {
  return fixture_add_clip(doc(), track(video, row), start, length, video ? Clip_Type::video : Clip_Type::audio);
}

Clip* Timeline_Gesture::add_media_clip(int64_t row, int64_t start, int64_t in, int64_t length) {
  std::string path = h.folder.path + "/ten_seconds.mkv";
  std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=10 "
                        "-c:v mpeg4 '" + path + "'";
  Asset_Hash hash = 0;
  bool made = std::system(command.c_str()) == 0;
  EXPECT_TRUE(made) << command;
  // The file is made and loaded before a clip is added, so a failure leaves no half-made clip in
  // the document. EXPECT_TRUE does not stop the function, hence the second look at `made`.
  if (!made || !core_harness_load_media(&h, path, &hash)) {
    ADD_FAILURE() << "the test video did not load";
    return nullptr;
  }
  Clip* c = add_clip(true, row, start, length);
  c->src = hash;
  // Replaces the source range the clip was created with: in 2 s and length 3 s shows 2 s to 5 s of
  // the file. Keep the end within its ten seconds.
  c->track_begin_ts = in;
  c->track_end_ts = in + length;
  return c;
}

void Timeline_Gesture::settle() {
  // one frame lays the rows out, the next hit-tests what it laid out
  frame();
  frame();
}

void Timeline_Gesture::ready() {
  settle();
  settle();
}

bool Timeline_Gesture::clip_rect(Clip_Handle clip, float out[4]) const {
  return block_rect(timeline_clip_block_id((UI_ID)panel(), clip), out);
}

bool Timeline_Gesture::block_rect(UI_ID id, float out[4]) const {
  UI_Block* b = ui_block_by_id(&app->ui, id);
  if (!b) return false;
  // Block positions are scaled by the DPI factor while events here use window points, so position
  // 300 at scale 2 becomes 150. A scale that is not positive counts as 1, which avoids dividing by
  // zero.
  float scale = b->layout.dpi_scale > 0 ? b->layout.dpi_scale : 1;
  for (int i = 0; i < 2; i++) {
    out[i] = b->final_position[i] / scale;
    out[2 + i] = b->final_size[i] / scale;
  }
  return true;
}

Point Timeline_Gesture::clip_point(Clip_Handle clip, float fx, float fy) const {
  float r[4];
  if (!clip_rect(clip, r)) {
    ADD_FAILURE() << "clip " << handle_index(clip) << " was not drawn last frame";
    return {-1000, -1000};
  }
  // Whole coordinates let move() send one plain event. A left edge of 200.5 and a width of 40 give
  // 220.5 at the middle, rounded to 221. On a very narrow clip, or at fractions near 0 or 1,
  // rounding can land on or past the edge.
  return {std::round(r[0] + fx * r[2]), std::round(r[1] + fy * r[3])};
}

void Timeline_Gesture::frame(const std::vector<Platform_Event>& events) {
  // The assertion ends only this function; a gesture that calls it goes on with its next frame.
  ASSERT_TRUE(core_harness_frame(&h, events));
}

void Timeline_Gesture::move(Point p) {
  Platform_Event e = core_window_event(Message_Mouse_Move, GESTURE_WINDOW);
  int32_t x = (int32_t)std::floor(p[0]), y = (int32_t)std::floor(p[1]);
  e.message.mouse_move = {{x, y}, {x, y}, {0, 0}};
  if ((float)x == p[0] && (float)y == p[1]) {
    frame({e});
    return;
  }
  // Platform moves come in whole pixels; the fraction is written where the
  // digestion leaves the pointer, and a frame without a move keeps it.
  if (app->input.mouse_window != gesture_window()) frame({e});
  Input_Window* w = input_window_find(&app->input_windows, gesture_window());
  ASSERT_NE(w, nullptr);
  w->mouse_client[0] = p[0];
  w->mouse_client[1] = p[1];
  frame();
}

// Each button change is a frame of its own, so down and up are never digested together. The
// position is whatever the last move left.
void Timeline_Gesture::press() { frame({core_key_event(GESTURE_WINDOW, Key::mouse_l, true)}); }
void Timeline_Gesture::release() { frame({core_key_event(GESTURE_WINDOW, Key::mouse_l, false)}); }
void Timeline_Gesture::press_right() { frame({core_key_event(GESTURE_WINDOW, Key::mouse_r, true)}); }
void Timeline_Gesture::release_right() { frame({core_key_event(GESTURE_WINDOW, Key::mouse_r, false)}); }
void Timeline_Gesture::key(Key k, bool down) { frame({core_key_event(GESTURE_WINDOW, k, down)}); }

void Timeline_Gesture::click(Point p) {
  move(p);
  press();
  release();
  frame();
}

void Timeline_Gesture::drag(Point from, const std::vector<Point>& through, bool right) {
  move(from);
  right ? press_right() : press();
  // Each point gets its own frame, so the panel sees every stage of the drag. With no points this
  // is a click at `from`.
  for (Point p : through) move(p);
  right ? release_right() : release();
  frame();
}

void Timeline_Gesture::mark() {
  // Setups edit the model directly; a baseline step holds what they did, so
  // that undo after the gesture lands exactly on the marked image.
  ASSERT_TRUE(_history_checkpoint(&app->project, false, "Gesture test baseline"));
  image_before = document_image(&app->project);
  steps_before = h.steps();
  current_before = app->project.history.current_step;
}

void Timeline_Gesture::expect_one_step(const std::string& message) { expect_steps({message}); }

void Timeline_Gesture::expect_steps(const std::vector<std::string>& messages) {
  const History& history = app->project.history;
  int64_t n = (int64_t)messages.size();
  // Fatal, because the loop reads snapshots by these numbers: with a mark at step 4 and two
  // messages the current step must be 6, and snapshots 5 and 6 are read.
  ASSERT_EQ(history.current_step, current_before + n) << n << " new undo step(s)";
  for (int64_t i = 0; i < n; i++) {
    const History_Snapshot& s = history.snapshots[current_before + 1 + i];
    // The message is taken by its stored length, not up to a terminator.
    EXPECT_EQ(std::string(s.message, (size_t)s.message_length), messages[(size_t)i]) << "step " << i + 1;
  }
  // Taken before the undo loop, since undoing replaces the state that redo is compared with.
  Document_Image after = document_image(&app->project);
  for (int64_t i = 0; i < n; i++) history_undo(&app->project);
  expect_same_document(document_image(&app->project), image_before, "undoing them gives the image before back");
  // As many redos as undos, so the history ends where the gesture left it and a test can go on
  // from there.
  for (int64_t i = 0; i < n; i++) history_redo(&app->project);
  expect_same_document(document_image(&app->project), after, "redo gives the gesture's result back");
}

void Timeline_Gesture::expect_focused_key(const Keyframe_Array& keys, int64_t index, double t, double t_within,
                                          float v, float v_within) const {
  // Strictly increasing: two keys at the same time fail as well.
  for (int64_t i = 1; i < keys.count; i++) EXPECT_LT(keys.data[i - 1].time_ns, keys.data[i].time_ns) << "in time order";
  ASSERT_TRUE(index >= 0 && index < keys.count) << index;
  const Keyframe& k = keys.data[index];
  EXPECT_NEAR((double)k.time_ns, t, t_within);
  EXPECT_NEAR(k.value, v, v_within);
  EXPECT_TRUE(k.selected);
  // Fatal, because the keyframe part of the focus is read only when the tag says it holds one.
  ASSERT_EQ(doc()->focused.tag, Selected_Item_Tag::keyframe);
  EXPECT_EQ(doc()->focused.keyframe.keyframe_idx, index) << "the focus follows the key";
}

void Timeline_Gesture::expect_no_step_and_unchanged() {
  EXPECT_EQ(app->project.history.current_step, current_before) << "no undo step";
  EXPECT_EQ(h.steps(), steps_before);
  expect_same_document(document_image(&app->project), image_before, "nothing changed");
}
