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
};

// Reserves `reserve` bytes of address space and commits `commit` of them now.
bool arena_init(Arena* arena, size_t reserve, size_t commit);
void arena_destroy(Arena* arena);
void* arena_push(Arena* arena, size_t size, size_t align);
void* arena_push_zero(Arena* arena, size_t size, size_t align);
// Drops every allocation; the committed memory stays for the next use.
void arena_reset(Arena* arena);

template <typename T>
T* arena_push_array(Arena* arena, size_t count) {
  if (count > SIZE_MAX / sizeof(T)) {
    arena->out_of_memory = true;
    return nullptr;
  }
  return (T*)arena_push(arena, sizeof(T) * count, alignof(T));
}
