#include "lib/memory/arena.h"

#include <sys/mman.h>

#include <cstring>

namespace {

size_t _round_up(size_t v, size_t to) { return (v + to - 1) / to * to; }

bool _commit(Arena* arena, size_t need) {
  if (need <= arena->committed) return true;
  if (need > arena->reserved) return false;
  size_t target = _round_up(need, arena->commit_step);
  if (target > arena->reserved) target = arena->reserved;
  if (mprotect(arena->base + arena->committed, target - arena->committed,
               PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
  arena->committed = target;
  return true;
}

}  // namespace

bool arena_init(Arena* arena, size_t reserve, size_t commit) {
  std::memset(arena, 0, sizeof *arena);
  reserve = _round_up(reserve ? reserve : 1, 4096);
  void* p = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  arena->base = (uint8_t*)p;
  arena->reserved = reserve;
  arena->commit_step = 64 * 1024;
  if (!_commit(arena, commit)) {
    arena_destroy(arena);
    return false;
  }
  return true;
}

void arena_destroy(Arena* arena) {
  if (arena->base) munmap(arena->base, arena->reserved);
  std::memset(arena, 0, sizeof *arena);
}

void* arena_push(Arena* arena, size_t size, size_t align) {
  if (!arena->base) {
    arena->out_of_memory = true;
    return nullptr;
  }
  size_t start = _round_up(arena->position, align ? align : 1);
  if (start < arena->position || size > arena->reserved - start || !_commit(arena, start + size)) {
    arena->out_of_memory = true;
    return nullptr;
  }
  arena->position = start + size;
  return arena->base + start;
}

void* arena_push_zero(Arena* arena, size_t size, size_t align) {
  void* p = arena_push(arena, size, align);
  if (p) std::memset(p, 0, size);
  return p;
}

void arena_reset(Arena* arena) {
  arena->position = 0;
  arena->out_of_memory = false;
}
