#pragma once
// The document snapshot: threads other than the application thread (the
// timeline update thread, decode workers, export, the mixer) never read the
// live pools, which an edit, an undo or a load rewrites and whose keyframe
// arrays move when they grow. After each change of the timeline revision
// the application thread copies that revision (clips with their texts,
// tracks and track lists, effects with their keyframes, transitions, the
// time index's lists, the sequence and export settings) into a slot of its
// own memory and publishes it; readers take the newest published slot and
// read it through its `Document_View` until they give it back.
//
// Memory: each slot is an arena that keeps its pages, so a steady run of
// publishes copies into memory already there, one arena reset per publish
// and no allocation per clip. A slot is rewritten only while no reader holds
// it (a reader count per slot); when every slot other than the newest is
// held, the publish waits for a later frame instead of blocking the
// application thread.

#include <atomic>
#include <cstdint>

#include "lib/memory/arena.h"
#include "lib/platform/log.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/timeline/view.h"

constexpr int32_t DOCUMENT_SNAPSHOT_SLOTS = 4;
// Address space each slot may grow into (committed only as used).
constexpr size_t DOCUMENT_SNAPSHOT_RESERVE = size_t(4) << 30;

// Project values outside the timeline document that readers need.
struct Document_Snapshot_Settings {
  int64_t audio_sample_rate;
  int64_t audio_bitrate;
  float bits_per_pixel;
  Render_Settings render_settings;
};

struct Document_Snapshot {
  // Everything the view points at lies in `memory`; read-only once published.
  Document_View view;
  Document_Snapshot_Settings settings;
  Arena memory;  // written by the application thread only while unheld
  // Readers holding this slot; the application thread reuses the slot only
  // at 0 and when it is not the newest.
  alignas(64) std::atomic<int32_t> readers;
};

struct Document_Snapshots {
  Document_Snapshot slots[DOCUMENT_SNAPSHOT_SLOTS];
  // Slot of the newest published revision; -1 before the first publish.
  alignas(64) std::atomic<int32_t> current;
  // Application thread only.
  int64_t published_revision;
  bool published_once;
  bool ready;
  int64_t publish_count;
  int64_t busy_count;  // publishes put off because every other slot was held
  int64_t failed_revision;  // last revision that did not fit (logged once)
  const Logger* logger;  // may be null
};

// Reserves the slots' address space; false (with a log line) when it could
// not be had, and every publish then fails.
bool document_snapshots_init(Document_Snapshots* snapshots, const Logger* logger);
// Only once no reader can hold a slot any more.
void document_snapshots_fini(Document_Snapshots* snapshots);

enum class Snapshot_Publish : uint8_t {
  unchanged,      // the newest snapshot already has this revision
  published,
  busy,           // every other slot is held; try again next frame
  out_of_memory,  // the copy did not fit; the previous snapshot stays
};

// Application thread: brings the time index in sync and, when the timeline
// revision differs from the one last published, publishes a copy of the
// document. `project` may be null (its settings are then zero).
Snapshot_Publish document_snapshot_publish(Document_Snapshots* snapshots, Timeline_Document* doc,
                                           const Project_Document* project);

// Any thread, lock-free: the newest published snapshot, held until it is
// released; null before the first publish. Hold it for a frame or a block,
// not across waits on the application thread.
const Document_Snapshot* document_snapshot_acquire(Document_Snapshots* snapshots);
void document_snapshot_release(Document_Snapshots* snapshots, const Document_Snapshot* snapshot);
