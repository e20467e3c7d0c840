// The event ring: a record pushed by the main thread until the application
// thread's frame holds it.

#include <pthread.h>

#include <atomic>
#include <memory>

#include <benchmark/benchmark.h>

#include "lib/platform/platform.h"

namespace {

Message _key() {
  Message m{};
  m.tag = Message_Key_Pressed;
  m.key_pressed.key = Key::A;
  return m;
}

void BM_EventRingPushPop(benchmark::State& st) {
  auto s = std::make_unique<Platform_State>();
  Message m = _key();
  Platform_Event e;
  for (auto _ : st) {
    platform_push_event(s.get(), nullptr, 0, m);
    ring_pop(&s->events, &e);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_EventRingPushPop);

std::atomic<int64_t> g_seen_ns;
std::atomic<int64_t> g_seen_count;

void _record_loop(Platform_State* s) {
  // Never active: after one second the thread sleeps between events, so
  // every push below goes through the full wake-up path.
  if (!s->idle_running) {
    s->idle_running = true;
    s->idle_start = clock_monotonic_ns() - 2000000000ll;
  }
  if (s->frame_event_count > 0) {
    g_seen_ns.store(clock_monotonic_ns());
    g_seen_count.fetch_add(s->frame_event_count);
  }
}

void BM_EventRingRoundTripToSleepingApplicationThread(benchmark::State& st) {
  auto s = std::make_unique<Platform_State>();
  s->event_dump_fd = -1;
  s->source_logger.fd = -1;
  s->hooks.loop = _record_loop;
  g_seen_count = 0;
  pthread_t t;
  pthread_create(&t, nullptr, _application_thread, s.get());
  Message m = _key();
  int64_t count = 0;
  for (auto _ : st) {
    while (!s->sleeping.load()) {
    }
    int64_t start = clock_monotonic_ns();
    platform_push_event(s.get(), nullptr, 0, m);
    platform_request_redraw(s.get());
    while (g_seen_count.load() == count) {
    }
    count++;
    st.SetIterationTime((double)(g_seen_ns.load() - start) * 1e-9);
  }
  platform_push_quit(s.get());
  pthread_join(t, nullptr);
}
BENCHMARK(BM_EventRingRoundTripToSleepingApplicationThread)->UseManualTime()->Iterations(2000);

}  // namespace
