#pragma once
// The asset registry: every media and font file the editor uses, keyed by
// the FNV-1a-64 hash of its path as given, loaded in the background by
// loader threads. The registry is generic: what a record carries and what a
// load does are the four procedures the application hands in.
//
// Records and whatever the procedures allocate through `asset_cache_alloc`
// live in an arena that is never reset: a removed or replaced record stays
// readable for as long as the process runs, so a pointer from `asset_get`
// never dangles. Every registration makes a new record.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "lib/memory/arena.h"
#include "lib/platform/futex.h"
#include "lib/platform/log.h"

using Asset_Hash = uint64_t;

constexpr int64_t ASSET_LOAD_QUEUE_SIZE = 4096;  // initial ring; it grows, never drops
constexpr int32_t ASSET_LOADER_THREADS = 8;

enum class Asset_State : int64_t { none = 0, loading = 2, loaded = 3, failed = 4 };

// Tag of the payload pointer a record carries.
enum class Asset_Variant_Tag : uint8_t { none = 0, media = 1, font = 2 };

struct Asset_Variant {
  Asset_Variant_Tag tag;
  void* data;
};

struct alignas(64) Asset {
  std::atomic<int64_t> state;  // Asset_State
  std::string_view path;       // the registry's copy
  Asset_Hash hash;
  int64_t modification_time;  // ns since 1970; 0 when the path could not be examined
  Asset_Variant variant;
  Asset* made_next;  // every record ever made, for the end of the process
};

// A numbered image sequence registered by its pattern path (all zero for a
// single file).
struct Media_Sequence {
  int32_t start_number;
  int32_t frame_count;
  int32_t digit_count;
  int32_t frame_rate;
};

struct Asset_Load_Params {
  bool quick_start;
  Media_Sequence sequence;
};

struct Asset_Load_Job {
  Asset_Hash hash;
  bool add_to_project;
  Asset* replaced;  // the record this registration took the place of, or null
  // The record this job loads: a job whose hash names another record by the
  // time it runs (a teardown and a new registration in between) is stale.
  Asset* record;
};

struct Asset_Cache;
using Asset_Make_Procedure = Asset* (*)(Asset_Cache* cache, std::string_view path, Asset_Hash hash,
                                        const Asset_Load_Params& params);
using Asset_Execute_Procedure = bool (*)(Asset_Cache* cache, Asset* asset);
using Asset_Release_Procedure = void (*)(Asset_Cache* cache, Asset* asset);
using Asset_On_Loaded_Procedure = void (*)(Asset_Cache* cache, Asset* asset, bool add_to_project);

struct Asset_Procedures {
  Asset_Make_Procedure make;
  Asset_Execute_Procedure execute;
  Asset_Release_Procedure release_replaced;
  Asset_On_Loaded_Procedure on_loaded;
  // Run once by each loader thread as it starts; may be null.
  void (*on_thread_start)(Asset_Cache* cache);
  // Only at the end of the process: lets go of what a record's payload
  // still holds (every record ever made, registered or not). May be null.
  void (*finalize)(Asset_Cache* cache, Asset* asset);
  void* user;  // the application's context, for the procedures
};

// A reader-writer lock that makes arriving readers wait while a writer waits.
struct Asset_Lock {
  pthread_rwlock_t rw;
};
void asset_lock_init(Asset_Lock* lock);
void asset_lock_destroy(Asset_Lock* lock);
void asset_lock_read(Asset_Lock* lock);
bool asset_lock_try_read(Asset_Lock* lock);
void asset_lock_write(Asset_Lock* lock);
void asset_lock_unlock(Asset_Lock* lock);

struct Asset_Cache {
  std::mutex allocator_lock;
  Arena allocator;
  Asset* made;  // newest first, linked by `made_next` (under allocator_lock)
  Asset_Procedures procedures;
  Logger logger;
  Asset_Lock lock;  // over `assets`
  std::unordered_map<Asset_Hash, Asset*> assets;
  std::mutex queue_mutex;
  Wait_Word queue_wake;
  uint64_t queue_write, queue_read;
  Asset_Load_Job* queue;
  uint64_t queue_capacity;  // a power of two; the ring doubles when full
  // Jobs pushed and not yet over (taken and run, or dropped); `pending_word`
  // is woken when it reaches 0.
  std::atomic<int64_t> pending;
  Wait_Word pending_word;
  std::atomic<bool> stopping;
  // Counted up after every change a reader of the records could show: a
  // registration, a load ending, a removal, and whatever the application
  // changes in a record (`asset_cache_touch`). Readers that keep what they
  // derived from the records compare it.
  std::atomic<uint64_t> revision;
  pthread_t threads[ASSET_LOADER_THREADS];
  int32_t thread_count;
};

// The registry; null when it could not be allocated.
Asset_Cache* create_asset_cache(const Asset_Procedures& procedures, const Logger* logger);
// Starts up to `threads` loader threads; false when one could not be started.
bool asset_cache_start(Asset_Cache* cache, int32_t threads);
// End of the process only: stops the loaders after their running job,
// finalizes every record ever made and frees the arena.
void asset_cache_destroy(Asset_Cache* cache);

// Zeroed memory from the registry's arena, never freed; null when the
// address space is exhausted. Any thread.
void* asset_cache_alloc(Asset_Cache* cache, size_t size, size_t align);
// A zeroed record from the arena (the first step of a make procedure).
Asset* asset_new(Asset_Cache* cache);

// Registers `path` and queues its load; returns the hash at once. While a
// registration of the same path is still loading, logs "[asset.dup_skip]"
// and drops this one.
Asset_Hash asset_load_with_hash(Asset_Cache* cache, std::string_view path, const Asset_Load_Params& params,
                                bool add_to_project);
// The registered record; null for a null cache, hash 0 or an unknown hash.
Asset* asset_get(Asset_Cache* cache, Asset_Hash hash);
// Takes `hash` out of the registry (the record stays readable); the removed
// record or null. Under the writer lock.
Asset* asset_cache_remove(Asset_Cache* cache, Asset_Hash hash);
// Empties the registry under the writer lock, calling `each` on every record
// while it holds it (null: none).
void asset_cache_clear(Asset_Cache* cache, void (*each)(void* data, Asset* asset), void* data);
// Calls `each` on every registered record under the reader lock.
void asset_cache_each(Asset_Cache* cache, void (*each)(void* data, Asset* asset), void* data);
// Waits until every job pushed so far is over (`timeout_ns` < 0: no
// limit); false when the time ran out.
bool asset_cache_drain(Asset_Cache* cache, int64_t timeout_ns);

// Counts the revision up, after the change it announces (any thread; a null
// cache is ignored).
void asset_cache_touch(Asset_Cache* cache);
// 0 for a null cache.
uint64_t asset_cache_revision(const Asset_Cache* cache);

// Lower-case ".ttf", ".ttc" or ".otf" ending: a font asset.
bool asset_is_font_path(std::string_view path);
