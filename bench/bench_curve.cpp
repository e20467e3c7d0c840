// The curve editor's costs: one channel of 10,000 bezier keyframes drawn as
// line pieces across a 1,600-point window (frame end included, no GPU), and
// one rescaling step of the transform box over 4,096 selected keyframes.

#include <benchmark/benchmark.h>

#include <vector>

#include "src/dynamic/frontend_timeline/curve_draw.h"
#include "src/dynamic/frontend_timeline/curve_edit.h"
#include "tests/ui_widget_fixture.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;

Keyframe bezier_key(int64_t t, float v) {
  Keyframe k = {};
  k.time_ns = t;
  k.value = v;
  k.preset = Keyframe_Preset::custom;
  // The remainder takes the sign of -t, so it adds 0 to -6 ns and the handle varies slightly from
  // key to key: t = 1,600,000 gives -4 - 3,333,333 = -3,333,337.
  k.in_dt = -t / 1000 % 7 - SEC / 300;
  k.out_dt = SEC / 300;
  k.in_dv = -0.3f;
  k.out_dv = 0.3f;
  return k;
}

void BM_CurveTenThousandBezierKeys(benchmark::State& state) {
  UI_Widget_Fixture f;
  f.h.windows.back().width = 1600;
  std::vector<Keyframe> keys;
  // Keys sit 1.6 ms apart, so 10,000 of them fill 16 s; at 100 points per second that is the
  // window's 1,600 points.
  for (int64_t i = 0; i < 10000; i++) keys.push_back(bezier_key(i * SEC / 625, (float)(i % 13)));
  Keyframe_Channel ch = {};
  ch.enabled = true;
  // The channel borrows the vector's buffer, so keys must neither grow nor go away while ch is in
  // use, and ch must not be freed as an owner.
  ch.keyframes = {keys.data(), (int64_t)keys.size(), (int64_t)keys.size()};
  Clip clip = {};
  clip.speed = 1;
  clip.track_end_ts = 20 * SEC;
  Curve_View v = {};
  v.zoom = 100;  // the 10,000 keys span the 1,600 points
  v.lo = -1;
  v.r = 15;
  v.h = 300;
  v.window_width = 1600;
  v.dpi = 1;
  int64_t lines = 0;
  auto build = [&] {
    UI_Block* g = timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, 0, 16 * SEC, 0xffffffff, nullptr, 0, 0, 1.2f, true);
    // Restarted on each frame, so the counters describe the last frame alone. The walk over the
    // shapes is timed along with the drawing.
    lines = 0;
    for (UI_Free_Shape* s = g->free_shapes; s; s = s->next_shape) lines++;
  };
  for (auto _ : state) f.frame(build);
  state.counters["lines"] = (double)lines;
  state.counters["lines_per_point"] = (double)lines / v.window_width;
}
BENCHMARK(BM_CurveTenThousandBezierKeys)->Unit(benchmark::kMicrosecond);

void BM_CurveTransformStep4096(benchmark::State& state) {
  Timeline_Document* doc = timeline_document_create();
  Effect* e = nullptr;
  Effect_Handle h = fixed_slot_map_alloc(&doc->effects);
  // The slot comes straight from the pool, so its handle, kind and channels are filled in here
  // before any key is inserted.
  e = effect_get(doc, h);
  e->handle = h;
  e->params.kind = effect_transform;
  effect_channels_init(&e->params, e->channels);
  const Effect_Schema* schema = effect_schema(effect_transform);
  const Effect_Field* F = &schema->fields[0];
  Keyframe_Channel* ch = &e->channels[F->channel];
  ch->enabled = true;
  for (int64_t i = 0; i < 4096; i++) {
    Keyframe k = bezier_key(i * SEC / 100, (float)(i % 5));
    k.selected = true;
    keyframe_array_insert(&ch->keyframes, i, k);
  }
  Curve_Channels shown = {e, F, F->channel, F->channel, 1, false, false};
  auto* t = new Curve_Transform{};
  // Comes after the keys are inserted and selected, and before the loop, which reads the base
  // range from t.
  curve_transform_take(t, doc, shown);
  int64_t step = 0;
  for (auto _ : state) {
    step++;
    // Odd steps ask for three times the base maximum and a minimum 1 ns later, even steps for
    // twice the maximum and the base minimum, so no two passes in a row ask for the same range.
    curve_transform_scale(t, doc, shown, t->base_min_ns + step % 2, t->base_max_ns * (2 + step % 2), 0, 10);
  }
  delete t;
  // e points into the document's pool, so its channels have to be freed while the document still
  // exists.
  effect_channels_free(e->channels);
  timeline_document_destroy(doc);
}
BENCHMARK(BM_CurveTransformStep4096)->Unit(benchmark::kMicrosecond);

}  // namespace
