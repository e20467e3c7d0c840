// The timeline's sections drawn on the headless harness, frame end included
// (commands written, no GPU): a thousand visible clips with names and
// badges, and tens of thousands of clips zoomed out into bands.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/waveform.h"
#include "tests/timeline_draw_fixture.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;

// 10 tracks (5 video, 5 audio) of 100 clips, each 120 points wide with its
// name, a link and, for every third, a speed badge, over a colour strip or
// a waveform that is ready; the window is wide enough that all 1,000 are in
// view.
void BM_TimelineSectionsThousandVisibleClips(benchmark::State& state) {
  Timeline_Draw_Fixture fx(12800);
  if (!fx.f.font_loaded) return state.SkipWithError("DejaVu Sans is missing");
  fx.panel.sidebar_fract = 0.02f;
  for (int i = 0; i < 4; i++) {
    track_create(fx.doc, true);
    track_create(fx.doc, false);
  }
  Asset_Hash video = fx.add_media(0x71, "take.mov", Media_Stream_Kind::video, 600'000'000);
  Asset_Hash audio = fx.add_media(0x72, "take.wav", Media_Stream_Kind::audio, 600'000'000);
  Audio_Waveform wave{};
  wave.waveform_total_frames.store(60'000);
  wave.waveform_ready.store(true);
  wave.mw_ready.store(true);
  Video_Gradient_State gradient{};
  gradient.total_frames.store(15'000);
  gradient.frames_ready.store(15'000);
  gradient.gradient_ready.store(true);
  fx.media[audio]->streams[0].waveform = &wave;
  fx.media[video]->streams[0].gradient = &gradient;
  for (int64_t t = 0; t < 5; t++) {
    for (int64_t k = 0; k < 100; k++) {
      Clip* v = fx.add_clip(fx.video_track(t), k * 125 * SEC / 100, 120 * SEC / 100, video);
      Clip* a = fx.add_clip(fx.audio_track(t), k * 125 * SEC / 100, 120 * SEC / 100, audio, Clip_Type::audio);
      v->next = a->handle;
      a->prev = v->handle;
      if (k % 3 == 0) v->speed = a->speed = 2;
    }
  }
  fx.frame();
  int64_t built = 0;
  for (int64_t i = 1; i <= fx.doc->clips.highest_index; i++) {
    if (fx.block(timeline_clip_label_id(Timeline_Draw_Fixture::PANEL, fx.doc->clips.records[i].handle))) built++;
  }
  if (built != 1000) return state.SkipWithError("not every clip is drawn with its label");
  for (auto _ : state) fx.frame();
  state.counters["blocks"] = (double)fx.f.h.ui.blocks_previous.count;
  fx.media[audio]->streams[0].waveform = nullptr;
  fx.media[video]->streams[0].gradient = nullptr;
}
BENCHMARK(BM_TimelineSectionsThousandVisibleClips)->Unit(benchmark::kMillisecond);

// Three tracks of 10,000 clips at about one point each (the clip pool holds
// 32,768): the sections build a band per row.
void BM_TimelineSectionsZoomedOutBands(benchmark::State& state) {
  Timeline_Draw_Fixture fx;
  track_create(fx.doc, true);
  track_create(fx.doc, false);
  for (int64_t t = 0; t < 3; t++) {
    Track_Handle track = t < 2 ? fx.video_track(t) : fx.audio_track(0);
    Clip_Type type = t < 2 ? Clip_Type::video : Clip_Type::audio;
    for (int64_t k = 0; k < 10'000; k++) fx.add_clip(track, k * SEC, SEC, 0, type);
  }
  fx.panel.zoom = 0.16;  // 10,000 s in 1,600 points
  fx.frame();
  for (auto _ : state) fx.frame();
  state.counters["blocks"] = (double)fx.f.h.ui.blocks_previous.count;
}
BENCHMARK(BM_TimelineSectionsZoomedOutBands)->Unit(benchmark::kMillisecond);

}  // namespace

