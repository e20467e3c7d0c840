#pragma once
// The asset registry: media and font files keyed by the FNV-1a-64 hash of
// their path, loaded in the background by 8 loader threads from a queue of
// 4,096 entries. What a load does is the caller's (the callbacks); the
// registry owns the records, the queue and the threads.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/platform/futex.h"
#include "lib/platform/log.h"
#include "src/dynamic/project/history.h"

constexpr int64_t ASSET_LOAD_QUEUE_SIZE = 4096;
constexpr int32_t ASSET_LOADER_THREADS = 8;

enum class Asset_Kind : uint8_t { none, media, font };

// Both true for paths opened at start-up, both false for dropped files.
struct Asset_Load_Options {
  bool explicit_import;
  bool user_import;
};

struct Asset {
  Asset_Hash hash;
  std::string path;
  Asset_Kind kind;
  Asset_Load_Options options;
  Media_Sequence sequence;
  std::atomic<uint8_t> loaded;   // 1 once a load succeeded
  std::atomic<bool> in_flight;   // queued or loading; the record is not removed meanwhile
  void* data;                    // Media_File or font record, made by `asset_make`
};

// Any slot may be null. `asset_load_execute` runs on a loader thread.
struct Asset_Registry_Callbacks {
  void* user;
  void (*asset_make)(void* user, Asset* asset);
  bool (*asset_load_execute)(void* user, Asset* asset);
  void (*asset_on_loaded)(void* user, Asset* asset, bool ok);
  void (*asset_free)(void* user, Asset* asset);
};

struct Asset_Registry {
  std::shared_mutex lock;  // readers: lookups; writer: registering and removing
  std::unordered_map<Asset_Hash, Asset*> assets;
  // Records taken out of `assets` by a clear while a loader still held them;
  // freed with the registry (under `lock`).
  std::vector<Asset*> retired;
  Asset_Registry_Callbacks callbacks;
  Logger logger;
  std::mutex queue_lock;
  Asset_Hash queue[ASSET_LOAD_QUEUE_SIZE];
  int64_t queue_head, queue_count;
  Wait_Word queue_word;  // counts queued loads
  std::atomic<bool> stopping;
  uint64_t threads[ASSET_LOADER_THREADS];
  int32_t thread_count;
};

// The registry record; null when it could not be allocated.
Asset_Registry* create_asset_cache(const Asset_Registry_Callbacks& callbacks, const Logger* logger);
// Starts the loader threads; false when one could not be started.
bool asset_registry_start(Asset_Registry* registry, int32_t threads);
// Stops the loaders (a running load finishes first) and frees every record.
void asset_registry_destroy(Asset_Registry* registry);

// The record of `hash`; null for 0 or an unknown hash.
Asset* asset_get(Asset_Registry* registry, Asset_Hash hash);
// Registers `path` under its hash and queues its load unless one is in
// flight; returns the hash at once. A full queue logs and leaves the record
// unloaded.
Asset_Hash asset_load_with_hash(Asset_Registry* registry, const std::string& path, Asset_Load_Options options,
                                const Media_Sequence* sequence);
// Removes and frees the record; false while a load of it is in flight.
bool asset_remove(Asset_Registry* registry, Asset_Hash hash);
// Empties the registry (a new project or a project load): records are freed,
// except those a loader still holds, which stay readable until the registry
// is destroyed.
void asset_registry_clear(Asset_Registry* registry);
// ".ttf", ".ttc" or ".otf" in any letter case.
bool asset_is_font_path(const std::string& path);
// Whether the registry knows `hash` as a font file.
bool asset_is_font(Asset_Registry* registry, Asset_Hash hash);
