#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/script_bench_project.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/project/history.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;

// `clips` video clips of 20 s with a transform each, and a batch that puts
// `per_clip` keyframes on the rotation of every clip. The history is the
// editor's: suspended during the batch, which stores one "Script" step.
struct Keyframe_Project {
  Project_State* state = nullptr;
  Script_Context ctx{};
  std::string body;

  Keyframe_Project(int64_t clips, int64_t per_clip) {
    state = script_bench_project_make();
    Timeline_Document* doc = state->timeline;
    body = "{\"commands\":[";
    bool first = true;
    for (int64_t i = 0; i < clips; i++) {
      Clip* c = clip_take_slot(doc, Clip_Type::video);
      c->track = doc->video_tracks[0];
      c->timeline_start = i * 20 * SEC;
      c->track_end_ts = 20 * SEC;
      c->speed = 1;
      effect_add(doc, c, effect_schema(effect_transform)->defaults, false);
      std::string clip = "[" + std::to_string((uint32_t)c->handle) + "," + std::to_string(c->handle >> 32) + "]";
      for (int64_t k = 0; k < per_clip; k++) {
        body += std::string(first ? "" : ",") +
                "{\"method\":\"keyframe.add\",\"params\":{\"clip\":" + clip +
                ",\"type\":\"transform\",\"field\":\"rotation\",\"at_ns\":" +
                std::to_string(c->timeline_start + k * 20 * SEC / per_clip) + ",\"value\":[0.5]}}";
        first = false;
      }
    }
    body += "]}";
    doc->timeline_revision++;
    script_bench_context(&ctx, state);
    ctx.procs.history_checkpoint = [](void* user, bool modified, const char* message) {
      _history_checkpoint((Project_State*)user, modified, message);
    };
    ctx.procs.history_batch = [](void* user, bool begin) {
      if (begin) history_suspend((Project_State*)user);
      else history_end_suspension((Project_State*)user);
    };
  }
  ~Keyframe_Project() { project_state_destroy(state); }

  void clear_keyframes() {
    Timeline_Document* doc = state->timeline;
    for (int64_t i = 1; i <= doc->effects.highest_index; i++) {
      if (!fixed_slot_map_is_live(&doc->effects, i)) continue;
      for (Keyframe_Channel& ch : doc->effects.records[i].channels) ch.keyframes.count = 0;
    }
  }
};

// The application thread's share of one batch: parse, dispatch, the edits
// and every reply, each of which carries the whole effect.
void run_batch(benchmark::State& state, int64_t clips, int64_t per_clip) {
  Keyframe_Project project(clips, per_clip);
  Script_Params params = nlohmann::json::parse(project.body);
  // The server keeps a connection's reply buffer across requests: one run
  // first, so that the figure is not the first growth of a 61 MB reply.
  Script_Text out;
  script_command_run(&project.ctx, "batch", params, &out);
  for (auto _ : state) {
    state.PauseTiming();
    project.clear_keyframes();
    out.clear();
    state.ResumeTiming();
    script_command_run(&project.ctx, "batch", params, &out);
    benchmark::DoNotOptimize(out.data());
  }
  if (out.find("\"error\"") != std::string::npos) state.SkipWithError(out.substr(0, 300).c_str());
  const History& h = project.state->history;
  const History_Snapshot& last = h.snapshots[h.current_step];
  if (std::string_view(last.message, (size_t)last.message_length) != "Script") {
    state.SkipWithError("the batch did not end in one \"Script\" step");
  }
  state.counters["reply_bytes"] = (double)out.size();
}

void BM_ScriptBatchOf1000KeyframeAddsOn100Clips(benchmark::State& state) { run_batch(state, 100, 10); }
BENCHMARK(BM_ScriptBatchOf1000KeyframeAddsOn100Clips)->Unit(benchmark::kMillisecond);

// One field of one clip: each reply lists every keyframe so far, so the total
// grows with the square of the count and no more.
void BM_ScriptKeyframeAddsOnOneField(benchmark::State& state) { run_batch(state, 1, state.range(0)); }
BENCHMARK(BM_ScriptKeyframeAddsOnOneField)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
