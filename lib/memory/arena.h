#pragma once
// A linear allocator over a reserved range of address space that is committed
// on demand: the per-frame temporary allocator and every worker's scratch
// memory. Nothing is freed piecewise; `arena_reset` drops everything at once.
// A failed allocation returns nullptr and sets `out_of_memory`, which stays set
// until the next reset, so a writer can tell that what it built is incomplete.

#include <cstddef>
#include <cstdint>

struct Arena {
  uint8_t* base;
  size_t reserved;
  size_t committed;
  size_t position;
  size_t commit_step;
  bool out_of_memory;
  // The mapping as the system made it; a large-page arena's base lies past
  // its start, on a 2 MiB boundary.
  uint8_t* mapping;
  size_t mapping_size;
};

constexpr size_t ARENA_LARGE_PAGE = size_t(2) << 20;

// Reserves `reserve` bytes of address space and commits `commit` of them now.
bool arena_init(Arena* arena, size_t reserve, size_t commit);
// The same for arenas that grow to tens of MiB (project trees): asks the
// system for 2 MiB pages and commits in 2 MiB steps on 2 MiB boundaries, so
// filling the arena costs a few hundred page faults instead of tens of
// thousands. Without large pages it behaves as a plain arena.
bool arena_init_large(Arena* arena, size_t reserve, size_t commit);
void arena_destroy(Arena* arena);
void* arena_push(Arena* arena, size_t size, size_t align);
void* arena_push_zero(Arena* arena, size_t size, size_t align);
// Drops every allocation; the committed memory stays for the next use.
void arena_reset(Arena* arena);
// Gives the committed memory beyond max(`keep`, the current position) back
// to the system; the arena commits it again when it grows. For arenas that
// are kept between rare large uses.
void arena_decommit(Arena* arena, size_t keep);

// Asks the system for 2 MiB pages in the whole 2 MiB ranges inside
// [p, p + size): for large buffers (not arenas) that are about to be filled,
// which then take a few page faults instead of one per 4 KiB.
void memory_advise_large_pages(void* p, size_t size);

template <typename T>
T* arena_push_array(Arena* arena, size_t count) {
  if (count > SIZE_MAX / sizeof(T)) {
    arena->out_of_memory = true;
    return nullptr;
  }
  return (T*)arena_push(arena, sizeof(T) * count, alignof(T));
}
