/*
 * Feeds an export's audio from one document snapshot: begin acquires it and points both the mix
 * source and the decoders at its view, each mix call goes on to the timeline mixer, and end closes
 * the decoders before it releases the snapshot.
 */
#include "src/dynamic/encoder/timeline_audio.h"

#include "src/dynamic/playback/snapshot.h"

namespace {

void _timeline_audio_mix(void* user, float* out, int32_t count, int32_t rate, int64_t start_ns) {
  Render_Timeline_Audio* a = (Render_Timeline_Audio*)user;
  // The rate comes with each call, so the decoders get it before the mixer asks them for samples.
  a->decoders.rate = rate;
  timeline_mix_audio(&a->source, out, count, rate, start_ns, audio_decoder_get_samples, &a->decoders);
}

}  // namespace

bool render_timeline_audio_begin(Render_Timeline_Audio* a, Document_Snapshots* snapshots, Asset_Cache* registry,
                                 const Logger* logger) {
  a->snapshots = snapshots;
  a->snapshot = document_snapshot_acquire(snapshots);
  if (!a->snapshot) return false;
  a->source = {&a->snapshot->view, registry, 0};
  a->decoders.registry = registry;
  a->decoders.view = &a->snapshot->view;
  a->decoders.logger = logger;
  a->decoders.rate = 0;
  a->decoders.decoders.clear();
  return true;
}

void render_timeline_audio_end(Render_Timeline_Audio* a) {
  export_audio_decoders_close(&a->decoders);
  if (a->snapshot) document_snapshot_release(a->snapshots, a->snapshot);
  a->snapshot = nullptr;
}

Render_Audio_Source render_timeline_audio_source(Render_Timeline_Audio* a) { return {a, _timeline_audio_mix}; }
