/*
 * Drives the platform layer without a real window system. Events travel to the application turn
 * through one ring, and requests travel back to the main thread's side through another. Most tests
 * fill a ring by hand, run platform_app_turn or process_app_messages on the same thread, and
 * inspect the state. A fake window system hands out numbered handles and records cursor calls.
 * Tests of ring order, futex waits, idle sleep and dialog answers start real threads.
 */
#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/platform/futex.h"
#include "lib/platform/platform.h"
#include "lib/platform/requests.h"

namespace {

std::unique_ptr<Platform_State> _state() {
  auto s = std::make_unique<Platform_State>();
  // Descriptor 0 is a valid one, so "no file" has to be set as -1.
  s->event_dump_fd = -1;
  s->source_logger.fd = -1;
  return s;
}

Message _key(Key k) {
  Message m{};
  m.tag = Message_Key_Pressed;
  m.key_pressed.key = k;
  return m;
}

// Carries the event count out of the loop hook. Tests set it to -1 first, which tells "no frame
// ran" from a frame without events.
int64_t g_seen_events;
void _count_loop(Platform_State* s) { g_seen_events = s->frame_event_count; }

std::vector<App_Message_Tag> _drain_requests(Platform_State* s) {
  std::vector<App_Message_Tag> tags;
  App_Message m;
  while (ring_pop(&s->requests, &m)) tags.push_back(m.tag);
  return tags;
}

TEST(EventRing, FullRingDropsTheNewestAndFreesItsPayload) {
  auto s = _state();
  for (int i = 0; i < 512; i++) EXPECT_TRUE(platform_push_event(s.get(), nullptr, 0, _key(Key::A)));
  EXPECT_FALSE(platform_push_event(s.get(), nullptr, 0, _key(Key::B)));
  Message drop{};
  drop.tag = Message_Drop_Files;
  // The push takes over the list even when it fails, so the test releases nothing itself.
  drop.drop_files = path_list_make({"/tmp/a.mov", "/tmp/b.mov"});
  EXPECT_FALSE(platform_push_event(s.get(), nullptr, 0, drop));  // leak-checked by ASan
  EXPECT_EQ(s->events_dropped.load(), 2);
  s->hooks.loop = _count_loop;
  g_seen_events = -1;
  EXPECT_TRUE(platform_app_turn(s.get()));
  // The two refused events, the B key and the file drop, are not among the 512.
  EXPECT_EQ(g_seen_events, 512);
}

TEST(EventRing, QuitBatchRunsNoFrameAndQueuesOneQuitPerMessage) {
  auto s = _state();
  s->hooks.loop = _count_loop;
  Message quit{};
  quit.tag = Message_Quit;
  platform_push_event(s.get(), nullptr, 0, _key(Key::A));
  platform_push_event(s.get(), nullptr, 0, quit);
  Message drop{};
  drop.tag = Message_Drop_Files;
  drop.drop_files = path_list_make({"/x"});
  platform_push_event(s.get(), nullptr, 0, drop);
  platform_push_event(s.get(), nullptr, 0, quit);
  g_seen_events = -1;
  // False means the application should end. The key that came before the first quit gets no frame
  // either.
  EXPECT_FALSE(platform_app_turn(s.get()));
  EXPECT_EQ(g_seen_events, -1);
  EXPECT_EQ(_drain_requests(s.get()),
            (std::vector<App_Message_Tag>{App_Message_Quit, App_Message_Quit}));
}

TEST(EventRing, QuitIsNotLostToAFullRing) {
  auto s = _state();
  for (int i = 0; i < 512; i++) platform_push_event(s.get(), nullptr, 0, _key(Key::A));
  platform_push_quit(s.get());
  // One event is counted as dropped, yet the turn still sees the quit and queues one request for
  // it.
  EXPECT_EQ(s->events_dropped.load(), 1);
  EXPECT_FALSE(platform_app_turn(s.get()));
  EXPECT_EQ(_drain_requests(s.get()), std::vector<App_Message_Tag>{App_Message_Quit});
}

TEST(EventRing, ModifierChangesBecomeKeys) {
  auto s = _state();
  struct Step {
    uint64_t flags;
    Message_Tag tag;
    Key key;
    bool control, shift;
  } steps[] = {
      {MODIFIER_COMMAND, Message_Key_Pressed, Key::l_win, false, false},
      {0, Message_Key_Released, Key::l_win, false, false},
      {MODIFIER_SHIFT, Message_Key_Pressed, Key::l_shift, false, true},
      {MODIFIER_SHIFT | MODIFIER_CONTROL, Message_Key_Pressed, Key::l_ctrl, true, true},
  };
  for (const Step& st : steps) {
    // The flags give the whole modifier state, and the event comes from the difference to the
    // previous call. Going from shift to shift with control yields one press of l_ctrl.
    platform_flags_changed(s.get(), nullptr, st.flags);
    Platform_Event e;
    ASSERT_TRUE(ring_pop(&s->events, &e));
    EXPECT_EQ(e.message.tag, st.tag);
    Key k = st.tag == Message_Key_Pressed ? e.message.key_pressed.key : e.message.key_released.key;
    EXPECT_EQ(k, st.key);
    // The event's control and shift describe the state after the change, so a shift press already
    // reports shift as held.
    EXPECT_EQ(e.control, st.control);
    EXPECT_EQ(e.shift, st.shift);
    EXPECT_FALSE(ring_pop(&s->events, &e)) << "one change, one record";
  }
  // The same flags as in the last step: no difference, so no event.
  platform_flags_changed(s.get(), nullptr, MODIFIER_SHIFT | MODIFIER_CONTROL);
  EXPECT_EQ(ring_count(&s->events), 0);
}

TEST(Ring, OneProducerOneConsumerKeepOrder) {
  static Spsc_Ring<int64_t, 512> ring;
  const int64_t total = 200000;
  std::thread producer([&] {
    for (int64_t i = 0; i < total;) {
      // i moves on after a successful push, so a full ring means trying the same value again and
      // leaves no gap. The 200000 values wrap the 512 places about 390 times.
      if (ring_push(&ring, i)) i++;
    }
  });
  int64_t expected = 0;
  while (expected < total) {
    int64_t v;
    if (ring_pop(&ring, &v)) {
      ASSERT_EQ(v, expected);
      expected++;
    }
  }
  producer.join();
}

TEST(Futex, SemaphoreCountsEverySignal) {
  Wait_Word sem{0};
  const int threads = 4, each = 1000;
  std::vector<std::thread> t;
  for (int i = 0; i < threads; i++) {
    t.emplace_back([&] {
      for (int j = 0; j < each; j++) semaphore_signal(&sem);
    });
  }
  // Waits exactly as often as the threads signal, 4000 times. A lost signal would hang here, and a
  // surplus one would leave the count above zero.
  for (int i = 0; i < threads * each; i++) semaphore_wait(&sem);
  for (auto& x : t) x.join();
  EXPECT_EQ(sem.load(), 0u);
  EXPECT_FALSE(semaphore_wait_for(&sem, 1000000));
}

TEST(Futex, WaitTimesOutAndWakes) {
  Wait_Word w{0};
  // The word still holds the expected 0 and nobody wakes it, so the wait ends by timeout.
  EXPECT_FALSE(futex_wait(&w, 0, 2000000));
  std::thread t([&] {
    // The store comes before the wake, so the waiter cannot wake and still find the old value.
    w.store(1);
    futex_wake(&w, 1);
  });
  // Both orders must return true: if the thread has already stored 1, the word differs from the
  // expected 0 and the wait returns at once, otherwise the wake ends it.
  EXPECT_TRUE(futex_wait(&w, 0, 5000000000ll));
  t.join();
}

std::atomic<int64_t> g_frames;
void _idle_loop(Platform_State* s) {
  platform_frame_begin(s);
  s->idle_throttle = true;
  // Activity is set when the frame brought an event, so frames without input add to the idle time.
  for (int64_t i = 0; i < s->frame_event_count; i++) s->activity = true;
  g_frames.fetch_add(1);
  platform_frame_end(s);
}

TEST(ApplicationThread, SleepsWhenIdleAndWakesOnInput) {
  auto s = _state();
  s->hooks.loop = _idle_loop;
  g_frames = 0;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, _application_thread, s.get()), 0);
  // No display tick: frames run freely for one idle second, then stop.
  while (!s->sleeping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Lets a frame already under way finish before the count is sampled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int64_t asleep = g_frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_frames.load(), asleep) << "an idle application thread runs no frames";
  // The main thread's side: push, then wake.
  platform_push_event(s.get(), nullptr, 0, _key(Key::A));
  platform_request_redraw(s.get());
  int64_t start = clock_monotonic_ns();
  // Bounded to five seconds, so a missed wake fails the test instead of hanging it.
  while (g_frames.load() == asleep && clock_monotonic_ns() - start < 5000000000ll) {
    std::this_thread::yield();
  }
  EXPECT_GT(g_frames.load(), asleep);
  // The thread uses the state owned by this test, so it must end and be joined before the state is
  // destroyed.
  platform_push_quit(s.get());
  pthread_join(t, nullptr);
  EXPECT_EQ(s->app_thread_done.load(), 1u);
}

TEST(IdleStopwatch, ExactlyOneSecondCountsAsIdle) {
  auto s = _state();
  s->idle_running = true;
  s->idle_start = 1000;
  s->idle_accumulated = 0;
  EXPECT_EQ(platform_idle_elapsed(s.get(), 1000 + 1000000000), 1000000000);
  s->activity = true;
  // Ending a frame with activity stops the stopwatch and clears it, which is why the late time
  // below still gives 0.
  platform_frame_end(s.get());
  EXPECT_FALSE(s->idle_running);
  EXPECT_EQ(platform_idle_elapsed(s.get(), 99999999999), 0);
}

// A stand-in window system that records what the main thread asked of it.
struct Fake_System {
  int created = 0;
  std::vector<std::string> calls;
  bool dialog_ok = true;
};

Window_Handle _fake_create(void* data, Platform_State*, const App_Message&, Window_Geometry* g) {
  Fake_System* f = (Fake_System*)data;
  g->backing_scale = 2;
  g->width = 200;
  g->height = 100;
  // Handles count up from 1 in order of creation, so tests can name a window by its number, and
  // the null handle is not given out.
  return (Window_Handle)(intptr_t)(++f->created);
}
// Hiding is recorded without a shape. Showing puts "show+" before the shape's number, so "show+0"
// is one call that does both.
void _fake_cursor(void* data, Cursor c, bool hide, bool show) {
  ((Fake_System*)data)
      ->calls.push_back(std::string(hide ? "hide" : "") + (show ? "show+" : "") +
                        (hide ? "" : std::to_string((int)c)));
}
bool _fake_dialog(void* data, Platform_State*, const File_Dialog_Desc& d, std::string* path,
                  std::vector<std::string>* paths) {
  Fake_System* f = (Fake_System*)data;
  // Returns before touching the outputs, so a test can tell whether the caller cleared stale
  // values.
  if (!f->dialog_ok) return false;
  *path = d.initial_dir + "/chosen.tarno";
  *paths = {*path};
  return true;
}

Window_System _fake_system(Fake_System* f) {
  Window_System w{};
  w.data = f;
  w.create_window = _fake_create;
  w.set_cursor = _fake_cursor;
  w.run_file_dialog = _fake_dialog;
  return w;
}

void _request_window(Platform_State* s) {
  App_Message m{};
  m.tag = App_Message_Create_Window;
  // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
  // recorded.
  ASSERT_TRUE(platform_push_request(s, m));
}

void _request_window_op(Platform_State* s, Window_Handle w, App_Message_Window_Tag tag) {
  App_Message m{};
  m.tag = App_Message_Window;
  m.window.window = w;
  m.window.tag = tag;
  ASSERT_TRUE(platform_push_request(s, m));
}

TEST(AppMessages, NinthWindowIsUntrackedAndClosedSlotsAreReused) {
  auto s = _state();
  Fake_System f;
  Window_System ws = _fake_system(&f);
  for (int i = 0; i < 9; i++) _request_window(s.get());
  EXPECT_FALSE(process_app_messages(s.get(), &ws));
  EXPECT_EQ(s->window_count, 8);
  // The ninth window counts as visible although it has no slot, so eight tracked windows do not
  // stand for all that are open.
  EXPECT_EQ(s->visible_window_count, 9);
  EXPECT_EQ(s->main_window, (Window_Handle)1);
  EXPECT_TRUE(s->windows[0].main);
  EXPECT_FALSE(s->windows[1].main);
  EXPECT_EQ(s->windows[0].backing_scale, 2);
  EXPECT_EQ(platform_window_slot(s.get(), (Window_Handle)9), nullptr);
  // Handle 3 sits in slot 2. Nine windows were made before, so the next gets handle 10 and takes
  // the freed slot, leaving window_count at 8.
  _request_window_op(s.get(), (Window_Handle)3, App_Message_Window_Close);
  _request_window(s.get());
  EXPECT_FALSE(process_app_messages(s.get(), &ws));
  EXPECT_EQ(s->windows[2].window, (Window_Handle)10);
  EXPECT_EQ(s->window_count, 8);
}

TEST(AppMessages, HidingTheLastVisibleWindowQuits) {
  auto s = _state();
  Fake_System f;
  Window_System ws = _fake_system(&f);
  _request_window(s.get());
  _request_window(s.get());
  EXPECT_FALSE(process_app_messages(s.get(), &ws));
  _request_window_op(s.get(), (Window_Handle)2, App_Message_Window_Close);
  EXPECT_FALSE(process_app_messages(s.get(), &ws));
  _request_window_op(s.get(), (Window_Handle)1, App_Message_Window_Hide);
  _request_window_op(s.get(), (Window_Handle)1, App_Message_Window_Show);
  // The hide leaves no visible window, so processing stops there, returns true and pushes a quit
  // event. The show request behind it is not handled.
  EXPECT_TRUE(process_app_messages(s.get(), &ws));
  Platform_Event e;
  ASSERT_TRUE(ring_pop(&s->events, &e));
  EXPECT_EQ(e.message.tag, Message_Quit);
  EXPECT_EQ(ring_count(&s->requests), 1) << "later requests stay in the ring";
}

TEST(AppMessages, CursorHideAndShowSequence) {
  auto s = _state();
  Fake_System f;
  Window_System ws = _fake_system(&f);
  for (Cursor c : {Cursor::hidden, Cursor::hidden, Cursor::arrow, Cursor::ibeam}) {
    platform_set_cursor(s.get(), c);
  }
  process_app_messages(s.get(), &ws);
  // The second hidden changes nothing. The arrow ends the hiding and sets its shape, and the ibeam
  // then needs no show.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"hide", "show+0", "2"}));
}

TEST(AppMessages, RelativeMouseActsOnlyOnChange) {
  auto s = _state();
  static int calls;
  calls = 0;
  Window_System ws{};
  ws.set_relative_mouse = [](void*, bool) { calls++; };
  for (bool b : {true, true, false, false}) platform_set_relative_mouse(s.get(), b);
  process_app_messages(s.get(), &ws);
  // Four requests hold two changes, to true at the first and to false at the third, as the mode
  // starts out off.
  EXPECT_EQ(calls, 2);
}

TEST(FileDialog, DroppedRequestFailsAtOnce) {
  auto s = _state();
  App_Message filler{};
  filler.tag = App_Message_Set_Cursor;
  // Fills all 1024 places so that the dialog's request finds none. Nobody processes requests in
  // this test, so waiting for an answer would not end at once.
  for (int i = 0; i < 1024; i++) ASSERT_TRUE(platform_push_request(s.get(), filler));
  File_Dialog_Desc d{};
  d.kind = File_Dialog_Kind::open_file;
  std::string path = "stale";
  int64_t start = clock_monotonic_ns();
  EXPECT_FALSE(platform_show_file_dialog(s.get(), nullptr, d, &path, nullptr));
  EXPECT_LT(clock_monotonic_ns() - start, 1000000000ll);
  EXPECT_EQ(path, "");
}

TEST(FileDialog, AnswerIsHandedBackAcrossThreads) {
  auto s = _state();
  Fake_System f;
  Window_System ws = _fake_system(&f);
  std::atomic<bool> stop{false};
  // The dialog call blocks until its request is answered, so a second thread has to play the main
  // thread and keep processing.
  std::thread main_thread([&] {
    while (!stop.load()) {
      process_app_messages(s.get(), &ws);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  File_Dialog_Desc d{};
  d.kind = File_Dialog_Kind::save_file;
  d.initial_dir = "/home/u";
  std::string path;
  EXPECT_TRUE(platform_show_file_dialog(s.get(), nullptr, d, &path, nullptr));
  EXPECT_EQ(path, "/home/u/chosen.tarno");
  // The first dialog has been answered and the next is not yet asked for, so the other thread does
  // not read this flag while it changes.
  f.dialog_ok = false;
  std::vector<std::string> paths = {"stale"};
  d.kind = File_Dialog_Kind::open_files;
  EXPECT_FALSE(platform_show_file_dialog(s.get(), nullptr, d, &path, &paths));
  EXPECT_TRUE(paths.empty());
  stop.store(true);
  main_thread.join();
}

TEST(HitTest, DragRegionMinusExclusions) {
  auto s = _state();
  Platform_Window* w = &s->windows[0];
  int32_t region[4] = {0, 0, 100, 28}, excl[4] = {80, 0, 20, 28};
  for (int i = 0; i < 4; i++) {
    w->drag_region[i] = region[i];
    w->drag_exclusions[1][i] = excl[i];
  }
  // The real exclusion sits in entry 1, behind this empty one, so the search must carry on past an
  // empty entry.
  w->drag_exclusions[0][2] = 0;  // zero width excludes nothing
  struct {
    int32_t x, y;
    bool hit;
  } cases[] = {{0, 0, true}, {79, 27, true}, {80, 0, false}, {99, 10, false},
               {100, 0, false}, {10, 28, false}, {-1, 5, false}};
  // Rectangles are x, y, width and height, with the far edge outside. The exclusion starts at 80,
  // so x = 79 hits and 80 does not, while x = 100 and y = 28 already lie beyond the region.
  for (auto c : cases) EXPECT_EQ(platform_window_hit_test(w, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST(Screens, RectOverlap) {
  const float screens[2][4] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct {
    float r[4];
    bool on;
  } cases[] = {{{100, 100, 800, 600}, true},   {{3000, 500, 100, 100}, true},
               {{3200, 0, 100, 100}, false},    {{-100, -100, 100, 100}, false},
               {{-100, -100, 101, 101}, true},  {{0, 1080, 100, 100}, false}};
  // Touching edges do not overlap. A 100 wide rectangle at -100 ends exactly at 0 and is off,
  // while one of 101 reaches in by one unit. The second screen ends at 1920 + 1280 = 3200, so a
  // rectangle starting there is off too.
  for (auto& c : cases) EXPECT_EQ(rect_overlaps_any(c.r, screens, 2), c.on) << c.r[0] << "," << c.r[1];
  // This rectangle lies on the first screen, but a count of zero means no screen is looked at.
  EXPECT_FALSE(rect_overlaps_any(cases[0].r, screens, 0));
}

}  // namespace
