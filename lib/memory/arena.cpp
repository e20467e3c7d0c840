/*
 * Hands out memory by moving a position through one reserved address range. The range is mapped
 * without access, and `arena_push` makes more of it writable as the position grows, through
 * `_commit`. Positions, sizes and commit bounds are offsets from `base`, which stays put, so
 * earlier pointers remain valid while the arena grows.
 */
#include "lib/memory/arena.h"

#include <sys/mman.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TARNO_LEAK_ROOTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNO_LEAK_ROOTS 1
#endif
#endif
#ifdef TARNO_LEAK_ROOTS
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr size_t PAGE = 4096;
constexpr size_t SMALL_COMMIT_STEP = 64 * 1024;

size_t _round_up(size_t v, size_t to) { return (v + to - 1) / to * to; }

bool _commit(Arena* arena, size_t need) {
  if (need <= arena->committed) return true;
  if (need > arena->reserved) return false;
  size_t target = _round_up(need, arena->commit_step);
  // The last step may be cut short, so `committed` can end off a step boundary when it equals
  // `reserved`.
  if (target > arena->reserved) target = arena->reserved;
  if (mprotect(arena->base + arena->committed, target - arena->committed,
               PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
  arena->committed = target;
  return true;
}

bool _init(Arena* arena, size_t reserve, size_t commit, size_t alignment, size_t step) {
  std::memset(arena, 0, sizeof *arena);
  reserve = _round_up(reserve ? reserve : 1, alignment);
  // The system aligns a mapping only to a page. The extra `alignment` bytes let the base move up
  // to a 2 MiB boundary and still leave the full reserve behind it.
  size_t mapping_size = reserve + (alignment > PAGE ? alignment : 0);
  if (mapping_size < reserve) return false;
  void* p = mmap(nullptr, mapping_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  arena->mapping = (uint8_t*)p;
  arena->mapping_size = mapping_size;
#ifdef TARNO_LEAK_ROOTS
  // Records in an arena hold pointers to heap blocks (a text field's
  // buffer); the leak checker scans only memory it knows of, and would
  // report those blocks as lost. Only the committed pages are read.
  __lsan_register_root_region(p, mapping_size);
#endif
  arena->base = (uint8_t*)_round_up((uintptr_t)p, alignment);
  arena->reserved = reserve;
  arena->commit_step = step;
  if (alignment > PAGE) ::madvise(arena->base, arena->reserved, MADV_HUGEPAGE);
  // Also fails when `commit` exceeds the rounded reserve; the mapping is then released and the
  // arena zeroed.
  if (!_commit(arena, commit)) {
    arena_destroy(arena);
    return false;
  }
  return true;
}

}  // namespace

bool arena_init(Arena* arena, size_t reserve, size_t commit) {
  return _init(arena, reserve, commit, PAGE, SMALL_COMMIT_STEP);
}

bool arena_init_large(Arena* arena, size_t reserve, size_t commit) {
  return _init(arena, reserve, commit, ARENA_LARGE_PAGE, ARENA_LARGE_PAGE);
}

void arena_destroy(Arena* arena) {
  if (arena->mapping) {
#ifdef TARNO_LEAK_ROOTS
    __lsan_unregister_root_region(arena->mapping, arena->mapping_size);
#endif
    munmap(arena->mapping, arena->mapping_size);
  }
  std::memset(arena, 0, sizeof *arena);
}

void* arena_push(Arena* arena, size_t size, size_t align) {
  if (!arena->base) {
    arena->out_of_memory = true;
    return nullptr;
  }
  // With position 10, align 8 and size 4 the block starts at 16 and the position becomes 20.
  // Alignment is counted from `base`.
  size_t start = _round_up(arena->position, align ? align : 1);
  // A failure leaves the position alone, so a later, smaller push can still succeed while
  // `out_of_memory` stays set.
  if (start < arena->position || size > arena->reserved - start || !_commit(arena, start + size)) {
    arena->out_of_memory = true;
    return nullptr;
  }
  arena->position = start + size;
  return arena->base + start;
}

void* arena_push_zero(Arena* arena, size_t size, size_t align) {
  void* p = arena_push(arena, size, align);
  // Needed because memory reused after a reset still holds its old contents.
  if (p) std::memset(p, 0, size);
  return p;
}

void arena_reset(Arena* arena) {
  arena->position = 0;
  arena->out_of_memory = false;
}

void memory_advise_large_pages(void* p, size_t size) {
  // Rounds inwards so that neighbouring memory is not touched: a buffer from 1 MiB to 7 MiB gets
  // advice for 2 to 6 MiB.
  uintptr_t from = _round_up((uintptr_t)p, ARENA_LARGE_PAGE);
  uintptr_t to = ((uintptr_t)p + size) / ARENA_LARGE_PAGE * ARENA_LARGE_PAGE;
  if (to > from) ::madvise((void*)from, to - from, MADV_HUGEPAGE);
}

void arena_decommit(Arena* arena, size_t keep) {
  if (!arena->base) return;
  // Rounding up protects live allocations: position 70000 with a 64 KiB step keeps 131072 bytes.
  size_t from = _round_up(keep > arena->position ? keep : arena->position, arena->commit_step);
  if (from >= arena->committed) return;
  // the pages go back at once; PROT_NONE makes the next use commit them again
  ::madvise(arena->base + from, arena->committed - from, MADV_DONTNEED);
  if (mprotect(arena->base + from, arena->committed - from, PROT_NONE) != 0) return;
  arena->committed = from;
}
