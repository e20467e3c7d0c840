#pragma once
// The undo history: whole copies of the project document, one per finished
// edit. Undo and redo put an earlier or later copy back into the live pools
// and document values. Nothing is diffed.
//
// A snapshot keeps every array it needs in one heap block, so a checkpoint
// either stores a complete snapshot or nothing: a failed allocation leaves the
// history as it was and tells the user. Clip texts are copied with their used
// bytes only, and the document values with only the used part of each list,
// which keeps 512 steps of an ordinary project well inside memory; a byte
// budget caps the history besides the step count.

#include <cstddef>
#include <cstdint>

#include "lib/asset/asset.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/effects/transitions.h"

struct Project_State;

constexpr int64_t HISTORY_MAX_SNAPSHOTS = 512;
constexpr int64_t HISTORY_MESSAGE_MAX = 512;
constexpr int64_t HISTORY_DEFAULT_BUDGET_BYTES = (int64_t)1 << 30;

// `Media_Sequence` (a numbered image sequence; zeros for a plain file) comes
// with the asset registry.

enum class Proxy_Role : uint8_t { none, source, proxy };

// One entry of the project's media list as the registry knew it.
struct History_Media {
  Asset_Hash hash;
  const char* path;  // inside the snapshot's block; empty when the registry did not know the hash
  int64_t path_length;
  Media_Sequence sequence;
  Proxy_Role proxy_role;
  Asset_Hash proxy;
  bool use_proxy;
};

struct History_Clip {
  Clip record;       // flags byte stored as 0 (it only lives within one edit)
  int64_t text_offset;  // into the snapshot's text bytes
  int64_t text_length;
};

// An effect record is stored as its bytes before the channels, then its
// channels up to the last one in use (the rest are all zero) in the
// snapshot's channel run with their keyframe arrays emptied (the counts
// stay), and their keyframes in the snapshot's keyframe run.
struct History_Effect {
  uint8_t head[offsetof(Effect, channels)];
  int64_t channel_first;
  int64_t channel_count;
  int64_t keyframe_first;
};
static_assert(offsetof(Effect, channels) + sizeof(Effect::channels) == sizeof(Effect),
              "the channels end the effect record");

struct History_Document;

struct History_Snapshot {
  int64_t message_length;
  char message[HISTORY_MESSAGE_MAX];
  // Owns everything below (std::free); null in an empty slot.
  void* block;
  int64_t block_bytes;
  History_Clip* clips;
  int64_t clip_count;
  Track* tracks;
  int64_t track_count;
  History_Effect* effects;
  int64_t effect_count;
  Keyframe_Channel* channels;
  int64_t channel_count;
  Keyframe* keyframes;
  int64_t keyframe_count;
  Transition* transitions;
  int64_t transition_count;
  History_Media* media;
  int64_t media_count;
  uint8_t* texts;
  int64_t text_bytes;
  History_Document* document;
};

// Every allocation of the history goes through `alloc` and is released with
// std::free (keyframe arrays and clip texts it restores are owned by the
// document afterwards, which frees them that way). Tests make it fail.
struct History_Allocator {
  void* (*alloc)(void* user, size_t bytes);
  void* user;
};

struct History {
  History_Snapshot snapshots[HISTORY_MAX_SNAPSHOTS];
  int64_t count;         // 0..512
  int64_t current_step;  // snapshot that matches the live document
  int64_t bytes;         // sum of the snapshots' block sizes
  int64_t budget_bytes;  // oldest steps go first when a new one would pass it
  bool suspended;        // a script batch is running
  bool pending;          // a checkpoint was asked for while suspended
  History_Allocator allocator;  // null alloc: std::malloc
};

// The one call by which an edit stores an undo step. `message` is already
// translated and formatted; it is cut to 512 bytes. false when the snapshot
// could not be allocated: the history is then unchanged and the user told.
bool _history_checkpoint(Project_State* state, bool mark_modified, const char* message);
// For `Timeline_Services::checkpoint`; `user` is the Project_State.
void history_checkpoint_service(void* user, bool modified, const char* message);

// Fills a zeroed slot from the live project; false (slot still empty) when
// memory ran out.
bool history_capture(Project_State* state, History_Snapshot* snapshot);
// Puts a snapshot back into the live pools and document values. Everything
// the live document needs is allocated first; false when that failed, and the
// live document is then untouched.
bool history_restore(Project_State* state, const History_Snapshot* snapshot);
void history_free_snapshot(History* history, History_Snapshot* snapshot);
void history_free_all(History* history);

// Script batches: while suspended, checkpoints only mark the project
// modified; the end of the batch stores one "Script" step if any was asked.
void history_suspend(Project_State* state);
void history_end_suspension(Project_State* state);

void history_undo(Project_State* state);
void history_redo(Project_State* state);
