/*
 * Times the input code on three loads: digesting an empty frame, digesting a batch of 80 events,
 * and matching every chord of the action table. Both digest runs use the same one-window set,
 * whose handle is also stamped on the events, and feed one input state over and over, so state
 * carries from one iteration to the next. The chord run reads an input that has digested nothing.
 * Setup stays outside the timed loops.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "src/dynamic/action/table.h"
#include "src/dynamic/input.h"

namespace {

const Logger QUIET{-1, 0, 0, ""};
Window_Handle const WINDOW = (Window_Handle)0x1000;

Input_Window_Set one_window() {
  Input_Window_Set set{};
  set.windows[0].platform_handle = WINDOW;
  set.windows[0].size[0] = 1920, set.windows[0].size[1] = 1080;
  set.windows[0].backing_factor = 1;
  // Must equal the number of windows filled in above, here just slot 0.
  set.count = 1;
  return set;
}

// What an idle frame pays: no events, the per-key reset and the modifiers.
void BM_DigestIdleFrame(benchmark::State& state) {
  auto input = std::make_unique<UI_Input>();
  Input_Window_Set windows = one_window();
  for (auto _ : state) {
    digest_input(input.get(), nullptr, 0, false, false, &windows, &QUIET);
    benchmark::DoNotOptimize(input->keys[0]);
  }
}
BENCHMARK(BM_DigestIdleFrame);

// A busy frame: 64 mouse moves, 8 precise scrolls and 4 key presses and releases.
void BM_DigestBusyFrame(benchmark::State& state) {
  auto input = std::make_unique<UI_Input>();
  Input_Window_Set windows = one_window();
  std::vector<Platform_Event> events;
  for (int i = 0; i < 64; i++) {
    Platform_Event e{};
    e.window = WINDOW;
    e.message.tag = Message_Mouse_Move;
    e.message.mouse_move = {{i, i}, {i, i}, {1, 1}};
    events.push_back(e);
  }
  for (int i = 0; i < 8; i++) {
    Platform_Event e{};
    e.window = WINDOW;
    e.message.tag = Message_Mouse_Scroll_Y;
    e.message.scroll = {0.1f, 0, true};
    events.push_back(e);
  }
  // Each press is followed at once by its own release, so a replay of the batch does not begin
  // with a press left open by the one before; 4 keys give 8 events.
  for (Key k : {Key::A, Key::S, Key::l_ctrl, Key::space}) {
    Platform_Event e{};
    e.window = WINDOW;
    e.message.tag = Message_Key_Pressed;
    e.message.key_pressed = {k, false};
    events.push_back(e);
    e.message.tag = Message_Key_Released;
    e.message.key_released = {k};
    events.push_back(e);
  }
  for (auto _ : state) {
    digest_input(input.get(), events.data(), (int64_t)events.size(), false, false, &windows,
                 &QUIET);
    benchmark::DoNotOptimize(input->keys[0]);
  }
}
BENCHMARK(BM_DigestBusyFrame);

// Chord matching over the whole table, as the frame's key bindings do it.
void BM_ChordMatchAllActions(benchmark::State& state) {
  std::vector<Action_Info> table(ACTION_TYPE_COUNT);
  action_infos_make(table.data(), &QUIET);
  auto input = std::make_unique<UI_Input>();
  for (auto _ : state) {
    int fired = 0;
    for (const Action_Info& info : table) {
      for (int64_t c = 0; c < info.chord_count; c++) {
        // Summing uses each result, so the compiler cannot drop the calls.
        fired += key_chord_triggered(input.get(), info.chords[c], info.no_repeat);
      }
    }
    benchmark::DoNotOptimize(fired);
  }
}
BENCHMARK(BM_ChordMatchAllActions);

}  // namespace
