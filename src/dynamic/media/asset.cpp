#include "src/dynamic/media/asset.h"

#include <cctype>

#include "lib/hash/hash.h"
#include "lib/platform/platform.h"

namespace {

void _free_asset(Asset_Registry* r, Asset* a) {
  if (r->callbacks.asset_free) r->callbacks.asset_free(r->callbacks.user, a);
  delete a;
}

bool _pop(Asset_Registry* r, Asset_Hash* hash) {
  std::lock_guard<std::mutex> guard(r->queue_lock);
  if (r->queue_count == 0) return false;
  *hash = r->queue[r->queue_head];
  r->queue_head = (r->queue_head + 1) % ASSET_LOAD_QUEUE_SIZE;
  r->queue_count--;
  return true;
}

void _load(Asset_Registry* r, Asset_Hash hash) {
  Asset* a = asset_get(r, hash);
  if (!a) return;
  const Asset_Registry_Callbacks& c = r->callbacks;
  bool ok = c.asset_load_execute && c.asset_load_execute(c.user, a);
  if (ok) a->loaded.store(1, std::memory_order_release);
  if (c.asset_on_loaded) c.asset_on_loaded(c.user, a, ok);
  // Last touch of the record: a removal may take it from here on.
  a->in_flight.store(false, std::memory_order_release);
}

void* _loader_thread(void* data) {
  auto* r = (Asset_Registry*)data;
  for (;;) {
    uint32_t queued = r->queue_word.load(std::memory_order_acquire);
    if (r->stopping.load(std::memory_order_acquire)) return nullptr;
    if (queued == 0) {
      futex_wait(&r->queue_word, 0, -1);
      continue;
    }
    if (!r->queue_word.compare_exchange_weak(queued, queued - 1, std::memory_order_acq_rel)) continue;
    Asset_Hash hash = 0;
    if (_pop(r, &hash)) _load(r, hash);
  }
}

bool _ends_with_lower(const std::string& path, const char* ending) {
  size_t n = std::char_traits<char>::length(ending);
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; i++) {
    if (std::tolower((unsigned char)path[path.size() - n + i]) != ending[i]) return false;
  }
  return true;
}

}  // namespace

Asset_Registry* create_asset_cache(const Asset_Registry_Callbacks& callbacks, const Logger* logger) {
  auto* r = new (std::nothrow) Asset_Registry();
  if (!r) return nullptr;
  r->callbacks = callbacks;
  if (logger) r->logger = *logger;
  return r;
}

bool asset_registry_start(Asset_Registry* r, int32_t threads) {
  bool ok = true;
  for (int32_t i = 0; i < threads && r->thread_count < ASSET_LOADER_THREADS; i++) {
    if (platform_thread_start(&r->threads[r->thread_count], _loader_thread, r, "asset_loader")) {
      r->thread_count++;
    } else {
      ok = false;
    }
  }
  return ok;
}

void asset_registry_destroy(Asset_Registry* r) {
  if (!r) return;
  r->stopping.store(true, std::memory_order_release);
  r->queue_word.fetch_add(1, std::memory_order_acq_rel);
  futex_wake(&r->queue_word, ASSET_LOADER_THREADS);
  for (int32_t i = 0; i < r->thread_count; i++) pthread_join((pthread_t)r->threads[i], nullptr);
  for (auto& [hash, asset] : r->assets) _free_asset(r, asset);
  for (Asset* asset : r->retired) _free_asset(r, asset);
  delete r;
}

Asset* asset_get(Asset_Registry* r, Asset_Hash hash) {
  if (!r || !hash) return nullptr;
  std::shared_lock<std::shared_mutex> guard(r->lock);
  auto it = r->assets.find(hash);
  return it == r->assets.end() ? nullptr : it->second;
}

Asset_Hash asset_load_with_hash(Asset_Registry* r, const std::string& path, Asset_Load_Options options,
                                const Media_Sequence* sequence) {
  Asset_Hash hash = hash_fnv1a64(path);
  Asset* a = nullptr;
  {
    std::unique_lock<std::shared_mutex> guard(r->lock);
    Asset*& slot = r->assets[hash];
    if (!slot) {
      slot = new Asset();
      slot->hash = hash;
      slot->path = path;
      slot->kind = asset_is_font_path(path) ? Asset_Kind::font : Asset_Kind::media;
      slot->options = options;
      if (sequence) slot->sequence = *sequence;
      if (r->callbacks.asset_make) r->callbacks.asset_make(r->callbacks.user, slot);
    }
    a = slot;
    if (a->in_flight.exchange(true, std::memory_order_acq_rel)) return hash;
  }
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(r->queue_lock);
    if (r->queue_count < ASSET_LOAD_QUEUE_SIZE) {
      r->queue[(r->queue_head + r->queue_count) % ASSET_LOAD_QUEUE_SIZE] = hash;
      r->queue_count++;
      queued = true;
    }
  }
  if (!queued) {
    a->in_flight.store(false, std::memory_order_release);
    LOG_WARNF(&r->logger, "[media] the load queue is full, not loaded: %s", path.c_str());
    return hash;
  }
  r->queue_word.fetch_add(1, std::memory_order_acq_rel);
  futex_wake(&r->queue_word, 1);
  return hash;
}

bool asset_remove(Asset_Registry* r, Asset_Hash hash) {
  Asset* a = nullptr;
  {
    std::unique_lock<std::shared_mutex> guard(r->lock);
    auto it = r->assets.find(hash);
    if (it == r->assets.end()) return true;
    if (it->second->in_flight.load(std::memory_order_acquire)) return false;
    a = it->second;
    r->assets.erase(it);
  }
  _free_asset(r, a);
  return true;
}

void asset_registry_clear(Asset_Registry* r) {
  if (!r) return;
  std::vector<Asset*> idle;
  {
    std::unique_lock<std::shared_mutex> guard(r->lock);
    for (auto& [hash, asset] : r->assets) {
      if (asset->in_flight.load(std::memory_order_acquire)) r->retired.push_back(asset);
      else idle.push_back(asset);
    }
    r->assets.clear();
  }
  for (Asset* asset : idle) _free_asset(r, asset);
}

bool asset_is_font_path(const std::string& path) {
  return _ends_with_lower(path, ".ttf") || _ends_with_lower(path, ".ttc") || _ends_with_lower(path, ".otf");
}

bool asset_is_font(Asset_Registry* registry, Asset_Hash hash) {
  const Asset* asset = asset_get(registry, hash);
  return asset && asset->kind == Asset_Kind::font;
}
