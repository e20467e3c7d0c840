#include "lib/asset/asset.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/hash/hash.h"

namespace {

constexpr size_t ARENA_RESERVE = size_t(8) << 30;  // address space only
constexpr size_t ARENA_COMMIT = size_t(1) << 20;

void _fatal_lock(const char* what, int error) {
  std::fprintf(stderr, "[asset] fatal: %s failed: %s\n", what, std::strerror(error));
  std::abort();
}

int64_t _modification_time(std::string_view path) {
  std::string copy(path);
  struct stat st{};
  if (stat(copy.c_str(), &st) != 0) return 0;
  return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

std::string_view _copy_path(Asset_Cache* c, std::string_view path) {
  char* copy = (char*)asset_cache_alloc(c, path.size() + 1, 1);
  if (!copy) return {};
  std::memcpy(copy, path.data(), path.size());
  return {copy, path.size()};
}

// Under queue_mutex: doubles the ring, keeping the pending jobs in order.
bool _grow_queue(Asset_Cache* c) {
  uint64_t capacity = c->queue_capacity * 2;
  auto* ring = (Asset_Load_Job*)std::calloc(capacity, sizeof(Asset_Load_Job));
  if (!ring) return false;
  for (uint64_t i = c->queue_read; i != c->queue_write; i++) {
    ring[i & (capacity - 1)] = c->queue[i & (c->queue_capacity - 1)];
  }
  std::free(c->queue);
  c->queue = ring;
  c->queue_capacity = capacity;
  return true;
}

void _job_over(Asset_Cache* c) {
  if (c->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    c->pending_word.fetch_add(1, std::memory_order_release);
    futex_wake(&c->pending_word, INT32_MAX);
  }
}

// True while `record` is the one registered under `hash`.
bool _registered(Asset_Cache* c, Asset_Hash hash, const Asset* record) {
  asset_lock_read(&c->lock);
  auto it = c->assets.find(hash);
  bool same = it != c->assets.end() && it->second == record;
  asset_lock_unlock(&c->lock);
  return same;
}

void _run_job(Asset_Cache* c, const Asset_Load_Job& job) {
  const Asset_Procedures& p = c->procedures;
  bool ok = p.execute && p.execute(c, job.record);
  job.record->state.store((int64_t)(ok ? Asset_State::loaded : Asset_State::failed), std::memory_order_release);
  asset_cache_touch(c);
  // The replaced record is out of the registry whether the new load worked
  // or not, so nothing can reach it again: a failed reload must not keep its
  // resources for ever. Its release is the application's to schedule once
  // the readers that still hold it are done.
  if (job.replaced && p.release_replaced) p.release_replaced(c, job.replaced);
  if (!ok) return;
  // A load that ran across a teardown must not reach the next project.
  if (p.on_loaded && _registered(c, job.hash, job.record)) p.on_loaded(c, job.record, job.add_to_project);
}

void* _loader_thread(void* data) {
  auto* c = (Asset_Cache*)data;
  if (c->procedures.on_thread_start) c->procedures.on_thread_start(c);
  for (;;) {
    std::unique_lock<std::mutex> hold(c->queue_mutex);
    while (c->queue_read == c->queue_write) {
      if (c->stopping.load(std::memory_order_acquire)) return nullptr;
      uint32_t wake = c->queue_wake.load(std::memory_order_acquire);
      hold.unlock();
      futex_wait(&c->queue_wake, wake, -1);
      hold.lock();
    }
    if (c->stopping.load(std::memory_order_acquire)) return nullptr;
    Asset_Load_Job job = c->queue[c->queue_read & (c->queue_capacity - 1)];
    c->queue_read++;
    // Looked up while the queue mutex is held (lock order: queue, then map).
    bool current = _registered(c, job.hash, job.record);
    hold.unlock();
    if (current) {
      _run_job(c, job);
    } else {
      // Stale (removed, cleared or registered again since): it never runs,
      // and its record says so to whoever waits for it to settle.
      job.record->state.store((int64_t)Asset_State::failed, std::memory_order_release);
      asset_cache_touch(c);
    }
    _job_over(c);
  }
}

bool _ends_with_lower(std::string_view path, std::string_view ending) {
  if (path.size() < ending.size()) return false;
  for (size_t i = 0; i < ending.size(); i++) {
    if (std::tolower((unsigned char)path[path.size() - ending.size() + i]) != ending[i]) return false;
  }
  return true;
}

}  // namespace

void asset_lock_init(Asset_Lock* lock) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // glibc lets readers overtake a waiting writer by default; a steady stream
  // of lookups would then starve registration and removal.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  int error = pthread_rwlock_init(&lock->rw, &attr);
  pthread_rwlockattr_destroy(&attr);
  if (error) _fatal_lock("pthread_rwlock_init", error);
}

void asset_lock_destroy(Asset_Lock* lock) { pthread_rwlock_destroy(&lock->rw); }

void asset_lock_read(Asset_Lock* lock) {
  int error;
  while ((error = pthread_rwlock_rdlock(&lock->rw)) == EAGAIN) {
  }
  if (error) _fatal_lock("pthread_rwlock_rdlock", error);
}

bool asset_lock_try_read(Asset_Lock* lock) { return pthread_rwlock_tryrdlock(&lock->rw) == 0; }

void asset_lock_write(Asset_Lock* lock) {
  int error = pthread_rwlock_wrlock(&lock->rw);
  if (error) _fatal_lock("pthread_rwlock_wrlock", error);
}

void asset_lock_unlock(Asset_Lock* lock) {
  int error = pthread_rwlock_unlock(&lock->rw);
  if (error) _fatal_lock("pthread_rwlock_unlock", error);
}

Asset_Cache* create_asset_cache(const Asset_Procedures& procedures, const Logger* logger) {
  auto* c = new (std::nothrow) Asset_Cache();
  if (!c) return nullptr;
  if (!arena_init(&c->allocator, ARENA_RESERVE, ARENA_COMMIT)) {
    delete c;
    return nullptr;
  }
  c->queue_capacity = (uint64_t)ASSET_LOAD_QUEUE_SIZE;
  c->queue = (Asset_Load_Job*)std::calloc(c->queue_capacity, sizeof(Asset_Load_Job));
  if (!c->queue) {
    arena_destroy(&c->allocator);
    delete c;
    return nullptr;
  }
  c->procedures = procedures;
  c->logger = logger ? *logger : Logger{-1, 0, 0, nullptr};
  asset_lock_init(&c->lock);
  c->assets.reserve((size_t)ASSET_LOAD_QUEUE_SIZE);
  return c;
}

bool asset_cache_start(Asset_Cache* c, int32_t threads) {
  bool ok = true;
  for (int32_t i = 0; i < threads && c->thread_count < ASSET_LOADER_THREADS; i++) {
    if (pthread_create(&c->threads[c->thread_count], nullptr, _loader_thread, c) == 0) {
      pthread_setname_np(c->threads[c->thread_count], "asset_loader");
      c->thread_count++;
    } else {
      ok = false;
    }
  }
  return ok;
}

void asset_cache_destroy(Asset_Cache* c) {
  if (!c) return;
  {
    std::lock_guard<std::mutex> hold(c->queue_mutex);
    c->stopping.store(true, std::memory_order_release);
    c->queue_wake.fetch_add(1, std::memory_order_acq_rel);
  }
  futex_wake(&c->queue_wake, INT32_MAX);
  for (int32_t i = 0; i < c->thread_count; i++) pthread_join(c->threads[i], nullptr);
  if (c->procedures.finalize) {
    for (Asset* a = c->made; a; a = a->made_next) c->procedures.finalize(c, a);
  }
  asset_lock_destroy(&c->lock);
  std::free(c->queue);
  arena_destroy(&c->allocator);
  delete c;
}

void* asset_cache_alloc(Asset_Cache* c, size_t size, size_t align) {
  std::lock_guard<std::mutex> hold(c->allocator_lock);
  return arena_push_zero(&c->allocator, size, align);
}

Asset* asset_new(Asset_Cache* c) {
  void* memory = asset_cache_alloc(c, sizeof(Asset), alignof(Asset));
  if (!memory) return nullptr;
  Asset* a = new (memory) Asset();
  std::lock_guard<std::mutex> hold(c->allocator_lock);
  a->made_next = c->made;
  c->made = a;
  return a;
}

Asset_Hash asset_load_with_hash(Asset_Cache* c, std::string_view path, const Asset_Load_Params& params,
                                bool add_to_project) {
  Asset_Hash hash = hash_fnv1a64(path);
  auto in_flight = [&](const Asset* a) {
    if (!a || a->state.load(std::memory_order_acquire) != (int64_t)Asset_State::loading) return false;
    LOG_WARNF(&c->logger, "[asset.dup_skip] duplicate asset_load for h=0x%llX while still in flight: %.*s",
              (unsigned long long)hash, (int)path.size(), path.data());
    return true;
  };
  if (in_flight(asset_get(c, hash))) return hash;

  std::string_view copy = _copy_path(c, path);
  Asset* record = c->procedures.make ? c->procedures.make(c, copy, hash, params) : asset_new(c);
  if (!record || (copy.data() == nullptr && !path.empty())) {
    LOG_ERRORF(&c->logger, "[asset] out of memory registering %.*s", (int)path.size(), path.data());
    return hash;
  }
  record->path = copy;
  record->hash = hash;
  record->state.store((int64_t)Asset_State::loading, std::memory_order_release);
  record->modification_time = _modification_time(path);

  Asset* replaced = nullptr;
  asset_lock_write(&c->lock);
  Asset*& slot = c->assets[hash];
  // Checked again under the writer lock: two threads registering the same
  // path at once both pass the first look; only the first may load.
  if (in_flight(slot)) {
    asset_lock_unlock(&c->lock);
    // `record` was never published; it stays in the arena unused.
    record->state.store((int64_t)Asset_State::none, std::memory_order_release);
    return hash;
  }
  replaced = slot;
  slot = record;
  asset_lock_unlock(&c->lock);
  asset_cache_touch(c);

  c->pending.fetch_add(1, std::memory_order_acq_rel);
  bool pushed = true;
  {
    std::lock_guard<std::mutex> hold(c->queue_mutex);
    if (c->queue_write - c->queue_read == c->queue_capacity && !_grow_queue(c)) {
      pushed = false;
    } else {
      c->queue[c->queue_write & (c->queue_capacity - 1)] = {hash, add_to_project, replaced, record};
      c->queue_write++;
    }
  }
  if (!pushed) {
    // Nothing is ever overwritten: without memory for a longer queue the
    // load fails here and says so.
    LOG_ERRORF(&c->logger, "[asset] out of memory queueing the load of %.*s", (int)path.size(), path.data());
    record->state.store((int64_t)Asset_State::failed, std::memory_order_release);
    asset_cache_touch(c);
    _job_over(c);
    return hash;
  }
  c->queue_wake.fetch_add(1, std::memory_order_release);
  futex_wake(&c->queue_wake, 1);
  return hash;
}

Asset* asset_get(Asset_Cache* c, Asset_Hash hash) {
  if (!c || hash == 0) return nullptr;
  asset_lock_read(&c->lock);
  auto it = c->assets.find(hash);
  Asset* a = it == c->assets.end() ? nullptr : it->second;
  asset_lock_unlock(&c->lock);
  return a;
}

Asset* asset_cache_remove(Asset_Cache* c, Asset_Hash hash) {
  if (!c || hash == 0) return nullptr;
  asset_lock_write(&c->lock);
  Asset* a = nullptr;
  auto it = c->assets.find(hash);
  if (it != c->assets.end()) {
    a = it->second;
    c->assets.erase(it);
  }
  asset_lock_unlock(&c->lock);
  if (a) asset_cache_touch(c);
  return a;
}

void asset_cache_clear(Asset_Cache* c, void (*each)(void* data, Asset* asset), void* data) {
  if (!c) return;
  asset_lock_write(&c->lock);
  if (each) {
    for (auto& [hash, asset] : c->assets) each(data, asset);
  }
  c->assets.clear();
  asset_lock_unlock(&c->lock);
  asset_cache_touch(c);
}

void asset_cache_touch(Asset_Cache* c) {
  if (c) c->revision.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t asset_cache_revision(const Asset_Cache* c) { return c ? c->revision.load(std::memory_order_acquire) : 0; }

void asset_cache_each(Asset_Cache* c, void (*each)(void* data, Asset* asset), void* data) {
  if (!c) return;
  asset_lock_read(&c->lock);
  for (auto& [hash, asset] : c->assets) each(data, asset);
  asset_lock_unlock(&c->lock);
}

bool asset_cache_drain(Asset_Cache* c, int64_t timeout_ns) {
  int64_t deadline = timeout_ns < 0 ? 0 : clock_monotonic_ns() + timeout_ns;
  for (;;) {
    // The word is read before the counter: a job ending in between bumps
    // the word, so the wait below returns at once instead of missing it.
    uint32_t word = c->pending_word.load(std::memory_order_acquire);
    if (c->pending.load(std::memory_order_acquire) == 0) return true;
    int64_t left = -1;
    if (timeout_ns >= 0) {
      left = deadline - clock_monotonic_ns();
      if (left <= 0) return false;
    }
    futex_wait(&c->pending_word, word, left);
  }
}

bool asset_is_font_path(std::string_view path) {
  return _ends_with_lower(path, ".ttf") || _ends_with_lower(path, ".ttc") || _ends_with_lower(path, ".otf");
}
