#pragma once
// The export's audio source: the timeline mix of one published document
// snapshot, held for the whole export so edits made meanwhile never reach
// the file.

#include "src/dynamic/audio/mixer.h"
#include "src/dynamic/encoder/render_job.h"

struct Document_Snapshots;
struct Document_Snapshot;

struct Render_Timeline_Audio {
  Document_Snapshots* snapshots;
  const Document_Snapshot* snapshot;  // held from begin to end
  Mix_Source source;
  Export_Audio_Decoders decoders;
};

// Takes the newest snapshot; false when none is published yet.
bool render_timeline_audio_begin(Render_Timeline_Audio* a, Document_Snapshots* snapshots, Asset_Cache* registry,
                                 const Logger* logger);
// Closes the decoders and gives the snapshot back.
void render_timeline_audio_end(Render_Timeline_Audio* a);
// The job's audio source reading `a`.
Render_Audio_Source render_timeline_audio_source(Render_Timeline_Audio* a);
