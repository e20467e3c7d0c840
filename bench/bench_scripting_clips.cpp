/*
 * Measures a single batch request that reads 1,000 clips one by one, with and without sync groups.
 * The project builder writes the clips straight into the document and, in the same loop, the JSON
 * that asks for each by its handle. The serving helper loads that JSON into a client slot once,
 * then serves it in every iteration and checks the last reply for errors.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/script_bench_project.h"
#include "lib/hash/hash.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/settings/settings.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;

// A project of 1,000 clips over four tracks; with `synced`, every pair of
// clips forms a sync group, so each reply also weighs its group's consensus.
struct Bench_Project {
  Project_State* state = nullptr;
  Script_Context ctx{};
  std::string body;

  explicit Bench_Project(bool synced) {
    state = script_bench_project_make();
    Timeline_Document* doc = state->timeline;
    // Video tracks come first, so that index i % 4 below 2 matches the clip type chosen in the
    // loop.
    Track_Handle tracks[4] = {doc->video_tracks[0], track_create(doc, true), doc->audio_tracks[0],
                              track_create(doc, false)};
    body = "{\"commands\":[";
    for (int64_t i = 0; i < 1000; i++) {
      Clip* c = clip_take_slot(doc, i % 4 < 2 ? Clip_Type::video : Clip_Type::audio);
      c->track = tracks[i % 4];
      // Clip 5, for example, goes on the second video track at 2 s and shows source time 5 s to 7
      // s.
      c->timeline_start = (i / 4) * 2 * SEC;
      c->track_begin_ts = i * SEC;
      c->track_end_ts = c->track_begin_ts + 2 * SEC;
      c->speed = 1;
      c->src = 0x1000 + (uint64_t)i;
      // Groups count from 1: clips 4 and 5 form group 3, with equal starts but source times one
      // second apart.
      if (synced) c->sync_group = (int32_t)(i / 2 + 1);
      // A handle travels as two numbers, its low 32 bits and then its high 32 bits: 0x200000005
      // becomes [5,2].
      body += std::string(i ? "," : "") + "{\"method\":\"clip.get\",\"params\":{\"clip\":[" +
              std::to_string((uint32_t)c->handle) + "," + std::to_string(c->handle >> 32) + "]}}";
    }
    body += "]}";
    doc->timeline_revision++;
    script_bench_context(&ctx, state);
  }
  ~Bench_Project() { project_state_destroy(state); }
};

// The application thread's whole share of the request: CRC, JSON parse,
// 1,000 dispatches and replies, and the reply header.
void serve_batch(benchmark::State& state, bool synced) {
  static Script_Server server{};
  Bench_Project project(synced);
  Script_Client& c = server.clients[0];
  c.authenticated = true;
  c.request_header = {};
  std::memcpy(c.request_header.magic, "OSTREVIN", 8);
  c.request_header.kind = (uint8_t)Script_Event_Kind::client_command;
  c.request_header.method_length = 5;
  std::memcpy(c.request_header.method, "batch", 5);
  c.request_body.assign(project.body.begin(), project.body.end());
  c.request_header.body_length = (uint32_t)project.body.size();
  c.request_header.body_crc32 = hash_crc32(project.body.data(), project.body.size());
  for (auto _ : state) {
    c.pending.store(1);
    script_client_serve(&server, &project.ctx, &c);
    c.wake_count.store(0);
    benchmark::DoNotOptimize(c.reply_body.data());
  }
  // A failed command would make the timing meaningless, so an error anywhere in the last reply
  // marks the run as failed.
  if (c.reply_body.find("\"error\"") != std::string::npos) state.SkipWithError("a clip.get failed");
  state.counters["reply_bytes"] = (double)c.reply_body.size();
}

void BM_ScriptBatchOf1000ClipGets(benchmark::State& state) { serve_batch(state, false); }
BENCHMARK(BM_ScriptBatchOf1000ClipGets)->Unit(benchmark::kMillisecond);

void BM_ScriptBatchOf1000ClipGetsInSyncGroups(benchmark::State& state) { serve_batch(state, true); }
BENCHMARK(BM_ScriptBatchOf1000ClipGetsInSyncGroups)->Unit(benchmark::kMillisecond);

}  // namespace
