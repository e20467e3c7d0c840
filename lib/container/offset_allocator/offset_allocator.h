#pragma once
// Hands out ranges of a linear space it never touches itself (offsets and
// sizes inside a GPU buffer or heap) in constant time: free ranges sit in 256
// size bins found through two levels of bit masks, and a released range merges
// at once with its free neighbours. Nothing is allocated after init.

#include <cstdint>

constexpr uint32_t OFFSET_ALLOCATOR_NONE = 0xFFFFFFFFu;
constexpr int OFFSET_ALLOCATOR_BIN_COUNT = 256;
constexpr int OFFSET_ALLOCATOR_TOP_BIN_COUNT = 32;

enum class Offset_Allocator_Error : uint8_t { none, invalid_argument, out_of_memory };

struct Offset_Allocator_Node {
  uint32_t data_offset;
  uint32_t data_size;
  uint32_t next;  // address-order neighbours
  uint32_t prev;
  uint32_t bin_next;  // links in the bin's free list
  uint32_t bin_prev;
  bool used;
};

struct Offset_Allocator {
  uint32_t max_size;
  uint32_t max_allocations;
  uint32_t allocation_count;
  int64_t free_storage;
  uint32_t free_node_count;
  uint32_t used_bins_top;
  uint32_t used_bins[OFFSET_ALLOCATOR_TOP_BIN_COUNT];
  uint32_t bin_indices[OFFSET_ALLOCATOR_BIN_COUNT];
  Offset_Allocator_Node* nodes;  // max_allocations + 1, owned
  uint32_t* free_nodes;          // stack of unused node indices, owned
};

// offset is OFFSET_ALLOCATOR_NONE when nothing could be allocated;
// metadata is the node index to hand back on release.
struct Offset_Allocation {
  uint32_t offset;
  uint32_t metadata;
  uint64_t packed() const { return (uint64_t)metadata << 32 | offset; }
};

// Sizes up to 4,294,967,295; allocations 1 to 4,294,967,294.
Offset_Allocator_Error offset_allocator_init(Offset_Allocator* a, uint64_t size,
                                             uint64_t max_allocations);
void offset_allocator_destroy(Offset_Allocator* a);
// A size of 0 is refused: no caller needs an empty range.
Offset_Allocation offset_allocator_allocate(Offset_Allocator* a, uint32_t size);
// Takes the packed allocation (offset low, node index high); false when it is
// not a live allocation of this allocator.
bool offset_allocator_free(Offset_Allocator* a, uint64_t allocation);

uint32_t offset_allocator_insert_node_into_bin(Offset_Allocator* a, uint32_t size, uint32_t offset);
void offset_allocator_remove_node_from_bin(Offset_Allocator* a, uint32_t node_index);

// The bin a size is filed in (rounded down) and searched from (rounded up).
uint32_t offset_allocator_bin_round_down(uint32_t size);
uint32_t offset_allocator_bin_round_up(uint32_t size);
