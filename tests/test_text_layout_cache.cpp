// The shared cache of laid-out texts: hits, keys, and that a layout handed
// out in a frame is never evicted in that frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/text/layout_cache.h"
#include "tests/text_fonts.h"

namespace {

// Checks a cache that hands out pointers to finished layouts and keeps them for later requests.
// Pointer identity shows whether a request was a hit, and the layouts_made counter whether a
// layout was built. A layout handed out stays pinned until text_layout_cache_next_frame, so the
// order of requests and frame changes decides which slot may be reused. Cache_Owner pairs init
// with fini, also when an ASSERT ends a test early.
struct Cache_Owner {
  std::unique_ptr<Text_Layout_Cache> cache = std::make_unique<Text_Layout_Cache>();
  Cache_Owner() { text_layout_cache_init(cache.get()); }
  ~Cache_Owner() { text_layout_cache_fini(cache.get()); }
  Text_Layout_Cache* get() { return cache.get(); }
};

// The remaining fields are zero, so two calls with the same arguments give equal keys. A box of 0
// means no wrapping.
Layout_Params params_at(float px, float box) {
  Layout_Params p = {};
  p.pixel_size = px;
  p.box_width = box;
  return p;
}

TEST(TextLayoutCache, HitsOnTheSameKeyAndMissesOnAnyChange) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  Cache_Owner cache;
  const Font* chain[] = {&dejavu.font};
  std::string text = "A wrapped paragraph of text";
  Layout_Params p = params_at(14, 80);
  const Layout* a =
      text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(text), (int64_t)text.size(), &p, nullptr);
  const Layout* b =
      text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(text), (int64_t)text.size(), &p, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Two requests but one layout built, so the second was answered from the cache.
  EXPECT_EQ(cache.get()->layouts_made, 1u);
  EXPECT_GT(a->line_count, 1);
  struct Change {
    const char* what;
    void (*apply)(Layout_Params*);
  } changes[] = {
      {"box width", [](Layout_Params* q) { q->box_width = 81; }},
      {"pixel size", [](Layout_Params* q) { q->pixel_size = 15; }},
      {"alignment", [](Layout_Params* q) { q->align = text_align_center; }},
      {"direction", [](Layout_Params* q) { q->direction = text_direction_right_to_left; }},
      {"spacing", [](Layout_Params* q) { q->character_spacing = 1; }},
  };
  uint64_t made = cache.get()->layouts_made;
  for (const Change& c : changes) {
    // Each change starts from a fresh copy of p, so just one field differs from the key of a.
    Layout_Params q = p;
    c.apply(&q);
    const Layout* other =
        text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(text), (int64_t)text.size(), &q, nullptr);
    EXPECT_NE(other, a) << c.what;
    // Counts along with the cache: each changed key must build exactly one layout, neither reusing
    // an earlier one nor building twice.
    EXPECT_EQ(cache.get()->layouts_made, ++made) << c.what;
  }
}

TEST(TextLayoutCache, NeverEvictsALayoutPinnedThisFrame) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  Cache_Owner cache;
  const Font* chain[] = {&dejavu.font};
  Layout_Params p = params_at(12, 0);
  std::vector<const Layout*> handed;
  std::vector<std::string> texts;
  // As many different texts as there are slots, so the cache is full with nothing evicted.
  for (int i = 0; i < TEXT_LAYOUT_CACHE_ENTRIES; i++) texts.push_back("label " + std::to_string(i));
  for (const std::string& t : texts) {
    handed.push_back(
        text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(t), (int64_t)t.size(), &p, nullptr));
  }
  std::vector<float> widths;
  // The widths are noted because a reused slot would keep its address; only its contents would
  // give it away.
  for (const Layout* l : handed) widths.push_back(l->size[0]);

  // Every slot is pinned this frame: a new text goes to the caller's spare.
  Layout* spare = layout_create();
  std::string extra = "a much longer label that is not cached";
  const Layout* got =
      text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(extra), (int64_t)extra.size(), &p, spare);
  EXPECT_EQ(got, spare);
  EXPECT_GT(spare->size[0], 0);
  for (size_t i = 0; i < handed.size(); i++) {
    EXPECT_EQ(handed[i]->size[0], widths[i]) << i;
    // These repeated requests also renew the order of use from first to last, which leaves
    // handed[0] the oldest and handed[1] next.
    const Layout* again = text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(texts[i]),
                                             (int64_t)texts[i].size(), &p, nullptr);
    EXPECT_EQ(again, handed[i]) << i;
  }
  // Without a spare the request gets nothing rather than a layout in use.
  EXPECT_EQ(
      text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(extra), (int64_t)extra.size(), &p, nullptr),
      nullptr);

  // Next frame: a layout pinned again beats the least recently used one.
  text_layout_cache_next_frame(cache.get());
  // Pins slot 0 for the new frame, so the oldest slot still free to be reused is handed[1].
  const Layout* kept = text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(texts[0]),
                                          (int64_t)texts[0].size(), &p, nullptr);
  // The spare is offered again but must stay unused, now that the frame change has released slots.
  got = text_layout_cached(cache.get(), state.get(), chain, 1, text_bytes(extra), (int64_t)extra.size(), &p, spare);
  EXPECT_NE(got, spare);
  EXPECT_NE(got, kept);
  EXPECT_EQ(kept->size[0], widths[0]);
  EXPECT_EQ(got, handed[1]);  // the least recently used unpinned slot
  // The spare came from layout_create here, so the test frees it, and not the cache.
  layout_destroy(spare);
}

}  // namespace

TEST(TextLayoutCache, AnEmptyTextHitsLikeAnyOther) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  Cache_Owner cache;
  const Font* chain[] = {&dejavu.font};
  Layout_Params p = params_at(14, 0);
  // The length of 0 makes the text empty, not the zero byte; the array only provides a valid
  // pointer.
  const uint8_t empty[1] = {0};
  const Layout* a = text_layout_cached(cache.get(), state.get(), chain, 1, empty, 0, &p, nullptr);
  const Layout* b = text_layout_cached(cache.get(), state.get(), chain, 1, empty, 0, &p, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Even with no bytes to compare, the second request finds the stored entry.
  EXPECT_EQ(cache.get()->layouts_made, 1u);
}
