// The real executable, started with a private folder tree.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "lib/platform/main_loop.h"
#include "tests/process_helpers.h"

namespace {

// Ready means two things at once: the stamp file exists and the log holds the text of a first
// frame. Both outlast a killed process, so this check cannot tell a new run from an old one in the
// same sandbox. The tests that start another process there wait on other conditions.
bool _running(const Editor_Sandbox& box) {
  return file_exists(box.stamp_path()) && read_file(box.log_path()).find("first frame") != std::string::npos;
}

TEST(ProcessLife, SignalsEndTheRunCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    Editor_Sandbox box;
    pid_t pid = box.start({"-no_graphics"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_GT(pid, 0);
    Child_Guard guard{pid};
    ASSERT_TRUE(wait_until([&] { return _running(box); })) << read_file(box.log_path());
    kill(pid, sig);
    // 0 means the process returned by itself. Death by the signal would read as -1000 minus its
    // number, the form the SIGKILL test expects, so -1015 for an unhandled SIGTERM.
    EXPECT_EQ(wait_exit(pid), 0) << sig;
    std::string log = read_file(box.log_path());
    EXPECT_NE(log.find("Tarno launched"), std::string::npos);
    EXPECT_NE(log.find("] clean exit\n"), std::string::npos) << log;
    EXPECT_FALSE(file_exists(box.stamp_path()));
    EXPECT_NE(log.find("System information:"), std::string::npos);
  }
}

TEST(ProcessLife, SecondInstanceAppendsAndLeavesTheFirstAlone) {
  Editor_Sandbox box;
  pid_t first = box.start({"-no_graphics"});
  Child_Guard guard_first{first};
  ASSERT_TRUE(wait_until([&] { return _running(box); }));
  std::string stamp = read_file(box.stamp_path());
  pid_t second = box.start({"-no_graphics"});
  Child_Guard guard_second{second};
  // _running already holds because of the first instance, so the second one shows itself by one
  // more "first frame" in the log both write to.
  ASSERT_TRUE(wait_until([&] { return count_of(read_file(box.log_path()), "first frame") == 2; }));
  kill(second, SIGTERM);
  EXPECT_EQ(wait_exit(second), 0);
  std::string log = read_file(box.log_path());
  EXPECT_EQ(count_of(log, "Tarno launched"), 2) << "the log was not truncated by the second";
  EXPECT_EQ(read_file(box.stamp_path()), stamp) << "the second instance writes no stamp";
  // The pipeline's status is that of grep, 0 when some name in the folder contains "crash-". The
  // comparison has to be false: a start beside a living instance is no crash.
  EXPECT_EQ(std::system(("ls '" + box.state_dir() + "' | grep -q crash-").c_str()) == 0, false);
  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 0);
  EXPECT_FALSE(file_exists(box.stamp_path()));
}

TEST(ProcessLife, KilledRunLeavesACrashLogForTheNextStart) {
  Editor_Sandbox box;
  pid_t first = box.start({"-no_graphics"});
  Child_Guard guard_first{first};
  ASSERT_TRUE(wait_until([&] { return _running(box); }));
  std::string old_stamp = read_file(box.stamp_path());
  kill(first, SIGKILL);
  // SIGKILL is 9, so this expects -1009. The signal cannot be caught, so no shutdown code runs and
  // the stamp stays behind for the next start to find.
  EXPECT_EQ(wait_exit(first), -1000 - SIGKILL);
  EXPECT_TRUE(file_exists(box.stamp_path()));
  std::string old_log = read_file(box.log_path());

  pid_t next = box.start({"-no_graphics"});
  Child_Guard guard_next{next};
  std::string crash = box.state_dir() + "/crash-" + old_stamp + ".log";
  // The old log already contains "first frame", so the count alone could hold before the new run
  // has replaced the log. The comparison with old_log rules that out.
  ASSERT_TRUE(wait_until([&] {
    return file_exists(crash) && count_of(read_file(box.log_path()), "first frame") == 1 &&
           read_file(box.log_path()) != old_log;
  }));
  EXPECT_EQ(read_file(crash), old_log);
  EXPECT_EQ(count_of(read_file(box.log_path()), "Tarno launched"), 1);
  kill(next, SIGTERM);
  EXPECT_EQ(wait_exit(next), 0);
}

TEST(ProcessLife, IdleEditorUsesNoProcessor) {
  Editor_Sandbox box;
  pid_t pid = box.start({"-no_graphics"});
  Child_Guard guard{pid};
  ASSERT_TRUE(wait_until([&] { return _running(box); }));
  // Idle once started: the encoders are probed once, at the start.
  ASSERT_TRUE(wait_until([&] { return read_file(box.log_path()).find("[Encoder] probe finished") != std::string::npos; }));
  // The application thread sleeps after one second without activity.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // On a loaded machine a start-up task may still be ending in the first
  // window; an editor that never goes idle is busy in every one.
  const double seconds = 3.0;
  // Starts above the limit so that at least one window is measured. The loop ends at the first
  // window under 5 percent, or after four windows, about 12 seconds of sampling.
  double best = 100.0;
  for (int window = 0; window < 4 && best >= 5.0; window++) {
    auto before = thread_cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds((int)(seconds * 1000)));
    auto after = thread_cpu_ticks(pid);
    long long used = 0;
    std::string busy;
    for (const auto& [tid, thread] : after) {
      // A thread missing from the first sample began during the window, so its whole count belongs
      // to the window. One that ended in between is missing from the second sample and adds
      // nothing.
      auto was = before.find(tid);
      long long ticks = thread.second - (was == before.end() ? 0 : was->second.second);
      used += ticks;
      if (ticks > 0) busy += " " + thread.first + ":" + std::to_string(ticks);
    }
    // Ticks divided by ticks per second give processor seconds. With 100 ticks per second, 15
    // ticks in 3 seconds make 5 percent, which already fails the limit.
    double percent = 100.0 * (double)used / (double)sysconf(_SC_CLK_TCK) / seconds;
    std::printf("idle -no_graphics editor: %lld ticks in %.1f s = %.2f%% of one core (%s )\n", used,
                seconds, percent, busy.c_str());
    best = std::min(best, percent);
  }
  EXPECT_LT(best, 5.0);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

// The whole main-thread life in process, ended by the application's own quit
// request rather than a signal.
int g_frames_until_quit;
// Stays 0 if the hook does not run, which the last check of the test would then show. The test
// reads it after pthread_join, so the write is complete and visible.
size_t g_app_stack_size;
void _check_stack(Platform_State*) {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &g_app_stack_size);
  pthread_attr_destroy(&attr);
}
void _quit_after_frames(Platform_State* s) {
  // Counting from 3, the third call reaches 0 and asks to quit. Later calls go below 0 and do not
  // ask again, which is why the test accepts 0 or less.
  if (--g_frames_until_quit == 0) platform_request_quit(s);
}

TEST(ProcessLife, QuitRequestEndsTheRun) {
  Editor_Sandbox box;
  auto state = std::make_unique<Platform_State>();
  state->event_dump_fd = -1;
  state->source_logger.fd = -1;
  state->desc.display_name = "Tarno";
  state->hooks = {_check_stack, _quit_after_frames, nullptr};
  state->running_stamp_path = box.root + "/tarno.running";
  // The test writes the stamp itself, so its absence at the end shows that the run removed it. The
  // unnamed stream closes the file within this statement, before the thread starts.
  std::ofstream(state->running_stamp_path) << "20250301-090405";
  g_frames_until_quit = 3;
  Headless_Pump pump;
  ASSERT_TRUE(headless_pump_init(&pump, state.get()));
  uint64_t thread;
  ASSERT_TRUE(platform_thread_start(&thread, _application_thread, state.get(), "application"));
  // Runs on the test's own thread until the quit request ends it. The join comes before the pump
  // is torn down, because the application thread works on the same state.
  headless_pump_run(&pump, state.get());
  pthread_join((pthread_t)thread, nullptr);
  headless_pump_fini(&pump);
  EXPECT_EQ(state->app_thread_done.load(), 1u);
  EXPECT_LE(g_frames_until_quit, 0);
  EXPECT_FALSE(file_exists(state->running_stamp_path));
  EXPECT_GE(g_app_stack_size, PLATFORM_THREAD_STACK_SIZE);
}

// Under a virtual X display: real input through the X server reaches the
// application thread as the right records.
TEST(WindowInput, XdotoolInputArrivesAsMessages) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  Editor_Sandbox box;
  std::string dump = box.root + "/events.txt";
  // The D-Bus library SDL loads keeps an allocation until exit; ours are checked.
  pid_t pid = box.start({}, {"TARNO_EVENT_DUMP=" + dump,
                             std::string("LSAN_OPTIONS=suppressions=") + TARNO_TEST_SOURCE_DIR +
                                 "/lsan_system.supp"});
  ASSERT_GT(pid, 0);
  Child_Guard guard{pid};
  std::string win = editor_x_window();
  ASSERT_FALSE(win.empty()) << read_file(box.log_path());
  std::string x = "xdotool ";
  ASSERT_EQ(std::system((x + "windowfocus --sync " + win).c_str()), 0);
  std::system((x + "mousemove --window " + win + " 100 120").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::system((x + "click 1").c_str());
  // With the single click before it this makes three quick clicks: the second counts as a double
  // click, and the third starts over with double_click=0.
  std::system((x + "click --repeat 2 --delay 50 1").c_str());
  std::system((x + "click 4 click 5").c_str());
  std::system((x + "key a").c_str());
  // An unbound chord: a bound one (ctrl+s saves) could open a dialog that
  // takes the keyboard from the window.
  std::system((x + "key ctrl+j").c_str());
  std::system((x + "type Hi").c_str());
  ASSERT_TRUE(wait_until([&] { return read_file(dump).find("text_input U+0069") != std::string::npos; }))
      << read_file(dump);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);

  const char* expected[] = {
      "mouse_move screen=100,120 client=100,120",
      "key_pressed mouse_l double_click=0 ctrl=0",
      "key_released mouse_l",
      "key_pressed mouse_l double_click=1",
      "key_pressed mouse_l double_click=0",  // the third click of the run
      "scroll_y delta=1 lines=1 precision=0",
      "scroll_y delta=-1 lines=-1 precision=0",
      "key_pressed A double_click=0 ctrl=0 alt=0 shift=0 window=1",
      "text_input U+0061 ctrl=0 alt=0 shift=0 window=1",
      "key_released A",
      "key_pressed l_ctrl double_click=0 ctrl=1",
      "key_pressed J double_click=0 ctrl=1",
      "key_released l_ctrl",
      "key_pressed l_shift double_click=0 ctrl=0 alt=0 shift=1",
      "key_pressed H double_click=0 ctrl=0 alt=0 shift=1",
      "text_input U+0048 ctrl=0 alt=0 shift=1",
      "key_pressed I double_click=0 ctrl=0 alt=0 shift=0",
      "text_input U+0069",
      "quit",
  };
  std::string events = read_file(dump);
  size_t at = 0;
  for (const char* e : expected) {
    // Searching on from the last match demands this order but lets other records lie between.
    // Moving on by one character keeps an entry from matching the same place twice.
    size_t found = events.find(e, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << e << "\n" << events;
    at = found + 1;
  }
  EXPECT_EQ(events.find("text_input U+006A"), std::string::npos) << "no text while Ctrl is held";
  EXPECT_NE(read_file(box.log_path()).find("] clean exit"), std::string::npos);
}

}  // namespace
