/*
 * Keeps laid-out texts in a fixed table of slots found by hash and linear probing. A request
 * builds a key from the text, font chain and parameters, then under the cache lock either returns
 * the slot holding that key or claims a free or evictable one and lays the text out there. A slot
 * whose stamp equals the current frame is pinned; moving the frame on unpins them all at once,
 * without touching the slots. Layout memory stays with its slot through eviction and is freed only
 * by text_layout_cache_fini.
 */
#include "lib/text/layout_cache.h"

#include <cstring>
#include <string_view>

#include "lib/hash/hash.h"

namespace {

constexpr uint64_t PRIME = 0x100000001b3ull;

// Floats are hashed and compared by their bits, so equal keys hash equally: 0.0 and -0.0 count as
// different, and a NaN matches itself.
uint32_t _bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

uint64_t _slot_hash(const Text_Layout_Key& key) {
  uint64_t h = (key.chain_hash * 0x9e3779b97f4a7c15ull) ^ key.text_hash ^ _bits(key.params.pixel_size);
  h *= PRIME;
  for (float v : {key.params.box_width, key.params.box_height, key.params.line_spacing, key.params.word_spacing,
                  key.params.character_spacing}) {
    h = (h ^ _bits(v)) * PRIME;
  }
  h = (h ^ key.params.box_mode) * PRIME;
  for (uint8_t v : {(uint8_t)key.params.align, (uint8_t)key.params.vertical_align, (uint8_t)key.params.direction}) {
    h = (h ^ v) * 0x33;
  }
  return h;
}

bool _same(const Text_Layout_Key& a, const Text_Layout_Key& b) {
  const Layout_Params &p = a.params, &q = b.params;
  return a.text_hash == b.text_hash && a.length == b.length && a.chain_hash == b.chain_hash &&
         _bits(p.pixel_size) == _bits(q.pixel_size) && p.box_mode == q.box_mode &&
         _bits(p.box_width) == _bits(q.box_width) && _bits(p.box_height) == _bits(q.box_height) &&
         _bits(p.line_spacing) == _bits(q.line_spacing) && _bits(p.word_spacing) == _bits(q.word_spacing) &&
         _bits(p.character_spacing) == _bits(q.character_spacing) && p.align == q.align &&
         p.vertical_align == q.vertical_align && p.direction == q.direction;
}

// The slot's old layout memory is kept for reuse, with its counts zeroed until layout_text fills
// it again.
void _claim(Text_Layout_Cache* cache, Text_Layout_Cache_Entry* entry, const Text_Layout_Key& key, const uint8_t* text) {
  entry->valid = true;
  entry->key = key;
  entry->text.assign(text, text + key.length);
  entry->use = ++cache->use_counter;
  entry->stamp = cache->frame.load(std::memory_order_relaxed);
  if (entry->layout) entry->layout->line_count = entry->layout->glyph_count = 0;
}

// Finds or claims the entry of a key, pinned for this frame; `found` tells
// whether it holds the key's layout already. Under the cache lock.
Text_Layout_Cache_Entry* _slot(Text_Layout_Cache* cache, const Text_Layout_Key& key, const uint8_t* text, bool* found) {
  *found = false;
  uint64_t frame = cache->frame.load(std::memory_order_relaxed);
  uint64_t start = _slot_hash(key) % TEXT_LAYOUT_CACHE_ENTRIES;
  Text_Layout_Cache_Entry* victim = nullptr;
  // Wrapping probes visit all 128 slots before giving up, and the first free one ends the search.
  for (int32_t probe = 0; probe < TEXT_LAYOUT_CACHE_ENTRIES; probe++) {
    Text_Layout_Cache_Entry* entry = &cache->entries[(start + probe) % TEXT_LAYOUT_CACHE_ENTRIES];
    if (!entry->valid) {
      _claim(cache, entry, key, text);
      return entry;
    }
    // An empty text may come with a null pointer, which memcmp must not be given.
    if (_same(entry->key, key) && (key.length == 0 || std::memcmp(entry->text.data(), text, (size_t)key.length) == 0)) {
      entry->use = ++cache->use_counter;
      entry->stamp = frame;
      *found = true;
      return entry;
    }
    // Unpinned beats pinned, then the least recently used loses.
    bool pinned = entry->stamp == frame;
    // With slots of use 5 pinned, 9 unpinned and 7 unpinned, in that order, the victim moves from
    // 5 to 9 to 7.
    if (!victim || (victim->stamp == frame && !pinned) ||
        ((victim->stamp == frame) == pinned && entry->use < victim->use)) {
      victim = entry;
    }
  }
  // A layout handed out this frame may still be read: it is never evicted.
  if (victim->stamp == frame) return nullptr;
  _claim(cache, victim, key, text);
  return victim;
}

}  // namespace

void text_layout_cache_init(Text_Layout_Cache* cache) {
  cache->lock.word = 0;
  cache->lock.owner = 0;
  cache->lock.depth = 0;
  // Starts above 0, the stamp of an empty slot, so that no slot looks pinned before its first use.
  cache->frame = 1;
  cache->use_counter = 0;
  cache->layouts_made = 0;
  for (Text_Layout_Cache_Entry& entry : cache->entries) entry = {};
}

// Takes no lock: no other thread may use the cache by now, and layouts handed out earlier dangle
// afterwards.
void text_layout_cache_fini(Text_Layout_Cache* cache) {
  for (Text_Layout_Cache_Entry& entry : cache->entries) {
    layout_destroy(entry.layout);
    entry = {};
  }
}

Text_Layout_Key text_layout_key(const Font* const* chain, int32_t chain_count, const uint8_t* text, int64_t length,
                                const Layout_Params* params) {
  if (!text) length = 0;
  Text_Layout_Key key = {};
  key.text_hash = hash_fnv1a64(std::string_view((const char*)text, (size_t)length));
  key.length = length;
  // The count is capped as the shaper caps it, so faces beyond the limit, which shaping ignores,
  // do not split the key.
  key.chain_hash = text_font_chain_hash(chain, chain_count < TEXT_CHAIN_MAX ? chain_count : TEXT_CHAIN_MAX);
  key.params = *params;
  return key;
}

bool text_layout_key_same(const Text_Layout_Key& a, const Text_Layout_Key& b) { return _same(a, b); }

void text_layout_cache_next_frame(Text_Layout_Cache* cache) { cache->frame.fetch_add(1, std::memory_order_relaxed); }

void text_layout_cache_forget_chain(Text_Layout_Cache* cache, uint64_t chain_hash) {
  text_lock_take(&cache->lock);
  uint64_t frame = cache->frame.load(std::memory_order_relaxed);
  for (Text_Layout_Cache_Entry& entry : cache->entries) {
    if (!entry.valid || entry.key.chain_hash != chain_hash) continue;
    if (entry.stamp == frame) {
      // pinned: kept whole, under a key no text has, and evicted first
      entry.key.length = -1;
      // Real uses start at 1, so 0 makes this the oldest slot once the frame moves on.
      entry.use = 0;
    } else {
      entry.valid = false;
    }
  }
  text_lock_release(&cache->lock);
}

const Layout* text_layout_cached(Text_Layout_Cache* cache, Text_State* state, const Font* const* chain,
                                 int32_t chain_count, const uint8_t* text, int64_t length, const Layout_Params* params,
                                 Layout* spare) {
  if (!text) length = 0;
  Text_Layout_Key key = text_layout_key(chain, chain_count, text, length, params);
  text_lock_take(&cache->lock);
  bool found = false;
  Text_Layout_Cache_Entry* entry = _slot(cache, key, text, &found);
  Layout* layout = spare;
  if (entry) {
    if (!entry->layout) entry->layout = layout_create();
    // Without memory the claimed slot is given up, so a later request does not find a key with no
    // layout behind it.
    if (!entry->layout) entry->valid = false;
    layout = entry->layout ? entry->layout : spare;
    if (entry->layout && found) {
      text_lock_release(&cache->lock);
      return layout;
    }
  }
  if (layout) {
    // Done under the lock: the slot already carries the key, and another thread could otherwise
    // find it before it is filled.
    layout_text(state, layout, chain, chain_count, text, length, params);
    cache->layouts_made++;
  }
  text_lock_release(&cache->lock);
  return layout;
}
