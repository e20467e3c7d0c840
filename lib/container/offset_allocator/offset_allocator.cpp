/*
 * Divides one linear range into nodes that record where each used or free piece lies, without
 * touching the memory the offsets refer to. Neighbouring pieces are chained in address order, and
 * free pieces also sit in a list per size bin, with two levels of bit masks telling which lists
 * hold something. Allocation searches the masks, takes a node out of its bin and files the
 * remainder; release absorbs free neighbours and files the result. Init must succeed first, and as
 * there are no locks, calls on one allocator must not overlap.
 */
#include "lib/container/offset_allocator/offset_allocator.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// A bin number is a tiny float with 3 mantissa bits, giving eight bins per power of two, so from
// size 8 up a bin spans at most an eighth of its smallest size.
constexpr uint32_t MANTISSA_BITS = 3;
constexpr uint32_t MANTISSA_VALUE = 1u << MANTISSA_BITS;
constexpr uint32_t MANTISSA_MASK = MANTISSA_VALUE - 1;
// The largest size, 0xFFFFFFFF, has exponent 29 and mantissa 7, which gives 29 * 8 + 7 = 239; no
// range is filed higher.
constexpr uint32_t LAST_SEARCH_BIN = 239;

// Lowest set bit at or above `start`, or NONE.
uint32_t _lowest_bit_from(uint32_t mask, uint32_t start) {
  // Shifting a 32-bit value by 32 or more is undefined, so such a start is answered before the
  // mask is built.
  if (start >= 32) return OFFSET_ALLOCATOR_NONE;
  uint32_t m = mask & (~0u << start);
  return m ? (uint32_t)std::countr_zero(m) : OFFSET_ALLOCATOR_NONE;
}

// The node must already be out of its bin and its address chain, because the next insert
// overwrites the whole record.
void _push_free_node(Offset_Allocator* a, uint32_t node) { a->free_nodes[a->free_node_count++] = node; }

// Files an existing node record in the bin of its size.
void _file_node(Offset_Allocator* a, uint32_t node_index) {
  // The node becomes the head of its bin's list, so a missing bin_prev marks the head, which
  // removal relies on. data_size must be final by now, as it selects the bin.
  Offset_Allocator_Node& n = a->nodes[node_index];
  uint32_t bin = offset_allocator_bin_round_down(n.data_size);
  uint32_t top = bin >> 3, leaf = bin & 7;
  // Mask bits change only when a bin goes from empty to filled; otherwise the old head gets a back
  // link.
  if (a->bin_indices[bin] == OFFSET_ALLOCATOR_NONE) {
    a->used_bins[top] |= 1u << leaf;
    a->used_bins_top |= 1u << top;
  } else {
    a->nodes[a->bin_indices[bin]].bin_prev = node_index;
  }
  n.bin_next = a->bin_indices[bin];
  n.bin_prev = OFFSET_ALLOCATOR_NONE;
  a->bin_indices[bin] = node_index;
  a->free_storage += n.data_size;
}

}  // namespace

// Sizes below 8 have a bin each. Size 20 has its highest bit at 4, so mantissa_start is 1, the
// exponent 2 and the mantissa 10 & 7 = 2: bin 18, which holds 20 and 21.
uint32_t offset_allocator_bin_round_down(uint32_t size) {
  if (size < MANTISSA_VALUE) return size;
  uint32_t h = 31 - (uint32_t)std::countl_zero(size);
  uint32_t mantissa_start = h - MANTISSA_BITS;
  uint32_t exponent = mantissa_start + 1;
  uint32_t mantissa = (size >> mantissa_start) & MANTISSA_MASK;
  return exponent << MANTISSA_BITS | mantissa;
}

uint32_t offset_allocator_bin_round_up(uint32_t size) {
  if (size < MANTISSA_VALUE) return size;
  uint32_t h = 31 - (uint32_t)std::countl_zero(size);
  uint32_t mantissa_start = h - MANTISSA_BITS;
  uint32_t bin = offset_allocator_bin_round_down(size);
  // Any dropped bit moves the search one bin up, so whatever is filed there is large enough: 21
  // goes from bin 18 to 19, which starts at 22. A full mantissa carries into the exponent, as 31
  // goes from bin 23 to 24, which starts at 32.
  if (size & ((1u << mantissa_start) - 1)) bin++;
  return bin > LAST_SEARCH_BIN ? LAST_SEARCH_BIN : bin;
}

Offset_Allocator_Error offset_allocator_init(Offset_Allocator* a, uint64_t size,
                                             uint64_t max_allocations) {
  // The upper limit keeps the node count within 32 bits and the highest index below
  // OFFSET_ALLOCATOR_NONE.
  if (!a || size < 1 || size > 0xFFFFFFFFull || max_allocations < 1 ||
      max_allocations > 0xFFFFFFFEull) {
    return Offset_Allocator_Error::invalid_argument;
  }
  // Clearing first leaves both pointers null if an allocation fails, and allocate and free refuse
  // an allocator without nodes.
  std::memset(a, 0, sizeof *a);
  uint64_t count = max_allocations + 1;
  a->nodes = (Offset_Allocator_Node*)std::malloc(count * sizeof(Offset_Allocator_Node));
  if (!a->nodes) return Offset_Allocator_Error::out_of_memory;
  a->free_nodes = (uint32_t*)std::malloc(count * sizeof(uint32_t));
  if (!a->free_nodes) {
    std::free(a->nodes);
    a->nodes = nullptr;
    return Offset_Allocator_Error::out_of_memory;
  }
  a->max_size = (uint32_t)size;
  a->max_allocations = (uint32_t)max_allocations;
  a->free_node_count = (uint32_t)count;
  for (uint32_t& b : a->bin_indices) b = OFFSET_ALLOCATOR_NONE;
  for (uint64_t i = 0; i < count; i++) {
    a->nodes[i] = {0, 0, OFFSET_ALLOCATOR_NONE, OFFSET_ALLOCATOR_NONE,
                   OFFSET_ALLOCATOR_NONE, OFFSET_ALLOCATOR_NONE, false};
    // Filled in descending order, so index 0 is on top and becomes the node of the initial free
    // range.
    a->free_nodes[i] = (uint32_t)(max_allocations - i);
  }
  offset_allocator_insert_node_into_bin(a, a->max_size, 0);
  return Offset_Allocator_Error::none;
}

void offset_allocator_destroy(Offset_Allocator* a) {
  std::free(a->nodes);
  std::free(a->free_nodes);
  a->nodes = nullptr;
  a->free_nodes = nullptr;
}

uint32_t offset_allocator_insert_node_into_bin(Offset_Allocator* a, uint32_t size, uint32_t offset) {
  // The count is not checked here: the caller must know that a node is left. The new node has no
  // address neighbours until the caller links it.
  uint32_t node_index = a->free_nodes[--a->free_node_count];
  a->nodes[node_index] = {offset, size, OFFSET_ALLOCATOR_NONE, OFFSET_ALLOCATOR_NONE,
                          OFFSET_ALLOCATOR_NONE, OFFSET_ALLOCATOR_NONE, false};
  _file_node(a, node_index);
  return node_index;
}

// Needs a filed node whose data_size is unchanged since filing, because the bin is worked out from
// it again. The address links stay as they are.
void offset_allocator_remove_node_from_bin(Offset_Allocator* a, uint32_t node_index) {
  Offset_Allocator_Node& n = a->nodes[node_index];
  if (n.bin_prev != OFFSET_ALLOCATOR_NONE) {
    a->nodes[n.bin_prev].bin_next = n.bin_next;
  } else {
    uint32_t bin = offset_allocator_bin_round_down(n.data_size);
    uint32_t top = bin >> 3, leaf = bin & 7;
    a->bin_indices[bin] = n.bin_next;
    if (n.bin_next == OFFSET_ALLOCATOR_NONE) {
      a->used_bins[top] &= ~(1u << leaf);
      if (a->used_bins[top] == 0) a->used_bins_top &= ~(1u << top);
    }
  }
  if (n.bin_next != OFFSET_ALLOCATOR_NONE) a->nodes[n.bin_next].bin_prev = n.bin_prev;
  a->free_storage -= n.data_size;
  n.bin_next = OFFSET_ALLOCATOR_NONE;
  n.bin_prev = OFFSET_ALLOCATOR_NONE;
}

Offset_Allocation offset_allocator_allocate(Offset_Allocator* a, uint32_t size) {
  const Offset_Allocation fail{OFFSET_ALLOCATOR_NONE, OFFSET_ALLOCATOR_NONE};
  if (!a || !a->nodes || size == 0) return fail;
  if (a->allocation_count >= a->max_allocations || size > a->max_size) return fail;

  // Bins of the same top group are tried first, then the lowest filled group above it. Size 21
  // starts at bin 19, that is top 2, leaf 3.
  uint32_t min_bin = offset_allocator_bin_round_up(size);
  uint32_t top = min_bin >> 3;
  uint32_t leaf = _lowest_bit_from(a->used_bins[top], min_bin & 7);
  if (leaf == OFFSET_ALLOCATOR_NONE) {
    top = _lowest_bit_from(a->used_bins_top, top + 1);
    if (top == OFFSET_ALLOCATOR_NONE) return fail;
    leaf = (uint32_t)std::countr_zero(a->used_bins[top]);
  }

  uint32_t node_index = OFFSET_ALLOCATOR_NONE;
  for (;;) {
    uint32_t bin = top << 3 | leaf;
    // Below bin 239 the first node always fits, so the walk ends at once. Sizes above 0xF0000000
    // are capped to that bin and may meet smaller ranges.
    for (uint32_t i = a->bin_indices[bin]; i != OFFSET_ALLOCATOR_NONE; i = a->nodes[i].bin_next) {
      if (a->nodes[i].data_size >= size) {
        node_index = i;
        break;
      }
    }
    if (node_index != OFFSET_ALLOCATOR_NONE) break;
    // Only a capped search bin can hold ranges too small; move on upwards.
    leaf = _lowest_bit_from(a->used_bins[top], leaf + 1);
    if (leaf == OFFSET_ALLOCATOR_NONE) {
      top = _lowest_bit_from(a->used_bins_top, top + 1);
      if (top == OFFSET_ALLOCATOR_NONE) return fail;
      leaf = (uint32_t)std::countr_zero(a->used_bins[top]);
    }
  }

  Offset_Allocator_Node& n = a->nodes[node_index];
  // A split needs a second node. Testing this before anything is unlinked leaves the allocator
  // unchanged on failure, while an exact fit still succeeds with no node left.
  if (n.data_size > size && a->free_node_count == 0) return fail;
  uint32_t total = n.data_size;
  // Must come before data_size is overwritten, since removal finds the bin and the storage to
  // subtract from the old size.
  offset_allocator_remove_node_from_bin(a, node_index);
  n.data_size = size;
  n.used = true;
  if (total > size) {
    // The allocation keeps the front and the remainder follows it: 30 taken from 100 at offset 0
    // leaves 70 at offset 30, linked between this node and its old successor.
    uint32_t rest = offset_allocator_insert_node_into_bin(a, total - size, n.data_offset + size);
    Offset_Allocator_Node& r = a->nodes[rest];
    if (n.next != OFFSET_ALLOCATOR_NONE) a->nodes[n.next].prev = rest;
    r.next = n.next;
    r.prev = node_index;
    n.next = rest;
  }
  a->allocation_count++;
  return {n.data_offset, node_index};
}

bool offset_allocator_free(Offset_Allocator* a, uint64_t allocation) {
  uint32_t offset = (uint32_t)allocation;
  uint32_t node_index = (uint32_t)(allocation >> 32);
  if (!a || !a->nodes || node_index == OFFSET_ALLOCATOR_NONE || node_index > a->max_allocations) {
    return false;
  }
  Offset_Allocator_Node& n = a->nodes[node_index];
  // The record must be in use and start at the given offset, otherwise nothing is changed.
  if (!n.used || n.data_offset != offset) return false;

  uint32_t merged_offset = n.data_offset;
  uint32_t merged_size = n.data_size;
  // Two free ranges are never left side by side, so one look in each direction is enough.
  // Releasing 30 at offset 30 between free ranges 0 to 29 and 60 to 99 gives one range of 100 at
  // offset 0.
  if (n.prev != OFFSET_ALLOCATOR_NONE && !a->nodes[n.prev].used) {
    uint32_t p = n.prev;
    merged_offset = a->nodes[p].data_offset;
    merged_size += a->nodes[p].data_size;
    offset_allocator_remove_node_from_bin(a, p);
    n.prev = a->nodes[p].prev;
    _push_free_node(a, p);
  }
  if (n.next != OFFSET_ALLOCATOR_NONE && !a->nodes[n.next].used) {
    uint32_t x = n.next;
    merged_size += a->nodes[x].data_size;
    offset_allocator_remove_node_from_bin(a, x);
    n.next = a->nodes[x].next;
    _push_free_node(a, x);
  }
  n.data_offset = merged_offset;
  n.data_size = merged_size;
  n.used = false;
  a->allocation_count--;
  if (n.prev != OFFSET_ALLOCATOR_NONE) a->nodes[n.prev].next = node_index;
  if (n.next != OFFSET_ALLOCATOR_NONE) a->nodes[n.next].prev = node_index;
  // Filed last, because the bin depends on the merged size.
  _file_node(a, node_index);
  return true;
}
