#pragma once
// The cache of 128 laid-out texts that the interface and the text clips share:
// wrapped paragraphs and titles are laid out once and reused across frames.
//
// Who owns what: the cache owns its layouts. A layout handed out is pinned
// with the current frame stamp and stays valid, unchanged, until the stamp
// moves on: a request never evicts a slot pinned in the current frame. When
// every slot is pinned this frame, the text is laid out into the caller's
// `spare` layout instead, and that is returned.
//
// Lock order: the cache lock, then the text module's lock.

#include <atomic>
#include <cstdint>
#include <vector>

#include "lib/text/layout.h"

constexpr int32_t TEXT_LAYOUT_CACHE_ENTRIES = 128;

struct Text_Layout_Key {
  uint64_t text_hash;
  int64_t length;
  uint64_t chain_hash;
  Layout_Params params;
};

struct Text_Layout_Cache_Entry {
  bool valid;
  Text_Layout_Key key;
  std::vector<uint8_t> text;  // compared on a hit, so a hash collision is a miss
  uint64_t stamp;             // frame of its last pinning use; 0 unpinned
  uint64_t use;               // takes the next value of the cache's counter on every use
  Layout* layout;
};

struct Text_Layout_Cache {
  Text_Lock lock;               // guards everything below but `frame`
  std::atomic<uint64_t> frame;  // the frame loop's stamp; starts at 1
  uint64_t use_counter;
  Text_Layout_Cache_Entry entries[TEXT_LAYOUT_CACHE_ENTRIES];
  uint64_t layouts_made;  // lay-outs done on misses, for tests
};

// The key a text is cached under, and whether two keys name the same layout
// (text bytes aside, which a caller compares itself).
Text_Layout_Key text_layout_key(const Font* const* chain, int32_t chain_count, const uint8_t* text, int64_t length,
                                const Layout_Params* params);
bool text_layout_key_same(const Text_Layout_Key& a, const Text_Layout_Key& b);

void text_layout_cache_init(Text_Layout_Cache* cache);
void text_layout_cache_fini(Text_Layout_Cache* cache);
// Called once per frame by the frame loop; layouts pinned before are free to
// be evicted afterwards.
void text_layout_cache_next_frame(Text_Layout_Cache* cache);

// Forgets the layouts made with the chain of that hash, before its faces'
// bytes are freed. A layout handed out this frame stays readable until the
// frame ends; it is only never found again.
void text_layout_cache_forget_chain(Text_Layout_Cache* cache, uint64_t chain_hash);

// The layout of the text with the chain and parameters, laid out on a miss.
// Null only when no layout can be made (no spare and no memory).
const Layout* text_layout_cached(Text_Layout_Cache* cache, Text_State* state, const Font* const* chain,
                                 int32_t chain_count, const uint8_t* text, int64_t length, const Layout_Params* params,
                                 Layout* spare);
