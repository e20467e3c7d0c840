// Link chains and sync groups: the model's edits on their own, and the action
// bodies and the script commands giving the same document through them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/sync.h"
#include "tests/action_fixture.h"

namespace {

using nlohmann::json;

constexpr int NONE = -1;   // no link
constexpr int OTHER = -2;  // a handle that is none of the scene's clips
constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();

// The scene's A [0, 4 s), B [6 s, 10 s) and a [0, 4 s), with C and D at 12 s;
// the clips are named by their place in `all`, which is slot order. No clip is
// linked at the start.
class Link_Road : public Clip_Scene {
 public:
  void SetUp() override {
    Clip_Scene::SetUp();
    C = add_clip(video(), 12 * SEC, 2 * SEC)->handle;
    D = add_clip(audio(), 12 * SEC, 2 * SEC, Clip_Type::audio)->handle;
    all = {A, B, a, C, D};
    for (Clip_Handle h : all) clip(h)->prev = clip(h)->next = 0;
  }
  void restart() {
    Action_Test::TearDown();
    SetUp();
  }

  void chain(const std::vector<int>& order) {
    for (size_t i = 0; i + 1 < order.size(); i++) link(clip(all[order[i]]), clip(all[order[i + 1]]));
  }
  int index_of(Clip_Handle h) const {
    if (h == 0) return NONE;
    auto it = std::find(all.begin(), all.end(), h);
    return it == all.end() ? OTHER : (int)(it - all.begin());
  }
  // Every clip's (previous, next) as places in `all`.
  std::vector<std::pair<int, int>> links() {
    std::vector<std::pair<int, int>> out;
    for (Clip_Handle h : all) out.push_back({index_of(clip(h)->prev), index_of(clip(h)->next)});
    return out;
  }
  // The links that exactly these chains give, every other clip unlinked.
  std::vector<std::pair<int, int>> links_of(const std::vector<std::vector<int>>& chains) const {
    std::vector<std::pair<int, int>> out(all.size(), {NONE, NONE});
    for (const std::vector<int>& c : chains) {
      for (size_t i = 0; i + 1 < c.size(); i++) {
        out[(size_t)c[i]].second = c[i + 1];
        out[(size_t)c[i + 1]].first = c[i];
      }
    }
    return out;
  }
  static json handle(Clip_Handle h) { return json::array({(uint32_t)h, (uint32_t)(h >> 32)}); }
  json script(const std::string& method, const std::vector<int>& clips) {
    json list = json::array();
    for (int i : clips) list.push_back(handle(all[(size_t)i]));
    return core_script_run(&h, method, json{{"clips", list}}.dump());
  }

  Clip_Handle C = 0, D = 0;
  std::vector<Clip_Handle> all;
};

// ---------------------------------------------------------------------------
// The model on its own.

TEST_F(Link_Road, LinkPassesOverRepeatsAndStaleHandles) {
  Clip* gone = add_clip(video(), 20 * SEC, SEC);
  Clip_Handle stale = gone->handle;
  clip_delete(doc, stale);
  // a repeat would close a cycle; a stale handle names nothing
  Clip_Handle list[] = {A, stale, B, A, C, B};
  clips_link(doc, list, 6);
  EXPECT_EQ(links(), links_of({{0, 1, 3}}));
  int64_t visited = 0;
  clip_for_each_linked(doc, clip(B), [&](Clip*) { visited++; });
  EXPECT_EQ(visited, 2);
}

TEST_F(Link_Road, UnlinkDropsAStaleNeighbourInsteadOfCopyingIt) {
  Clip* gone = add_clip(video(), 20 * SEC, SEC);
  Clip_Handle stale = gone->handle;
  clip_delete(doc, stale);
  chain({0, 1});
  clip(A)->prev = stale;
  clip_unlink(doc, clip(A));
  EXPECT_EQ(clip(B)->prev, 0u) << "the stale handle must not move to the neighbour";
  EXPECT_EQ(links(), links_of({}));
}

TEST_F(Link_Road, MessagesAreWholeSentences) {
  EXPECT_EQ(clips_link_message(3, true), "3 clips linked");
  EXPECT_EQ(clips_link_message(0, false), "0 clips unlinked");
}

// ---------------------------------------------------------------------------
// Action and script: the same edit. The action chains the selected clips so
// that each links back to the one selected before it (selection order is slot
// order); the script chains its list in list order, so it gets the selection
// reversed and must give the same chains.

struct Link_Case {
  const char* name;
  std::vector<std::vector<int>> before;
  std::vector<int> selected;  // places in `all`, ascending
  bool link;
  std::vector<std::vector<int>> after;
  const char* message;
  bool stale_head = false;  // the first clip of the first chain names a deleted clip as previous
};

TEST_F(Link_Road, ActionAndScriptLinkAlike) {
  const Link_Case cases[] = {
      {"link two", {}, {1, 3}, true, {{3, 1}}, "2 clips linked"},
      {"link three", {}, {0, 1, 3}, true, {{3, 1, 0}}, "3 clips linked"},
      {"linking detaches from unselected neighbours", {{0, 2, 3}}, {1, 2}, true, {{0, 3}, {2, 1}}, "2 clips linked"},
      {"relinking a chain orders it anew", {{0, 1, 3}}, {0, 1, 3}, true, {{3, 1, 0}}, "3 clips linked"},
      {"linking one clip takes it out of its chain", {{0, 1, 3}}, {1}, true, {{0, 3}}, "1 clips linked"},
      {"unlink the middle", {{0, 1, 3}}, {1}, false, {{0, 3}}, "1 clips unlinked"},
      {"unlink both ends", {{0, 1, 3, 4}}, {0, 4}, false, {{1, 3}}, "2 clips unlinked"},
      {"unlink a whole chain", {{0, 2}}, {0, 2}, false, {}, "2 clips unlinked"},
      {"unlink a clip that is not linked", {{0, 2}}, {1}, false, {{0, 2}}, "1 clips unlinked"},
      {"two chains joined into one", {{0, 2}, {1, 3}}, {2, 3}, true, {{0}, {3, 2}}, "2 clips linked"},
      {"unlink next to a stale handle", {{0, 1}}, {0}, false, {}, "1 clips unlinked", true},
  };
  for (const Link_Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, int>> results[2];
    for (int side = 0; side < 2; side++) {
      restart();
      for (const std::vector<int>& ch : c.before) chain(ch);
      if (c.stale_head) {
        Clip_Handle stale = add_clip(video(), 20 * SEC, SEC)->handle;
        clip_delete(doc, stale);
        clip(all[(size_t)c.before[0][0]])->prev = stale;
      }
      settle();
      if (side == 0) {
        for (int i : c.selected) select(clip(all[(size_t)i]));
        run(c.link ? Action_Type::link_selected_clips : Action_Type::unlink_selected_clips);
        EXPECT_EQ(status(), c.message);
      } else {
        std::vector<int> list = c.selected;
        if (c.link) std::reverse(list.begin(), list.end());
        json r = script(c.link ? "clips.link" : "clips.unlink", list);
        EXPECT_EQ(r, json({{"result", true}}));
      }
      EXPECT_EQ(last_checkpoint(), c.message) << (side == 0 ? "action" : "script");
      results[side] = links();
      EXPECT_EQ(results[side], links_of(c.after)) << (side == 0 ? "action" : "script");
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

// The sync edits: the same group numbers and offsets from either road.
struct Sync_Case {
  const char* name;
  std::function<void(Link_Road*)> setup;
  std::vector<int> selected;
  std::vector<std::pair<int32_t, int64_t>> after;  // group and offset of each clip
  const char* message;
};

TEST_F(Link_Road, ActionAndScriptSetSyncedAlike) {
  const Sync_Case cases[] = {
      {"two clips where they lie",
       [](Link_Road* s) { s->clip(s->B)->track_begin_ts = SEC, s->clip(s->B)->track_end_ts = 5 * SEC; },
       {0, 1},
       {{1, 0}, {1, 5 * SEC}, {0, 0}, {0, 0}, {0, 0}},
       "2 clips set as synced"},
      {"a reversed clip is passed over, the next one is the reference",
       [](Link_Road* s) { s->clip(s->A)->reversed = true; },
       {0, 1, 2},
       {{0, 0}, {1, 0}, {1, -6 * SEC}, {0, 0}, {0, 0}},
       "2 clips set as synced"},
      {"the new number follows the largest", [](Link_Road* s) { s->clip(s->C)->sync_group = 7; }, {0, 2},
       {{8, 0}, {0, 0}, {8, 0}, {7, 0}, {0, 0}}, "2 clips set as synced"},
      {"with the largest number taken, the lowest free one",
       [](Link_Road* s) {
         s->clip(s->C)->sync_group = I32_MAX;
         s->clip(s->D)->sync_group = 1;
       },
       {0, 1},
       {{2, 0}, {2, 6 * SEC}, {0, 0}, {I32_MAX, 0}, {1, 0}},
       "2 clips set as synced"},
      {"a source position past the range saturates",
       [](Link_Road* s) {
         Clip* b = s->clip(s->B);
         b->track_begin_ts = 4'000'000'000'000'000'000;
         b->track_end_ts = b->track_begin_ts + 4 * SEC;
         b->speed = 0.01f;
       },
       {0, 1},
       {{1, 0}, {1, 6 * SEC - I64_MAX}, {0, 0}, {0, 0}, {0, 0}},
       "2 clips set as synced"},
  };
  for (const Sync_Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int side = 0; side < 2; side++) {
      restart();
      c.setup(this);
      settle();
      if (side == 0) {
        for (int i : c.selected) select(clip(all[(size_t)i]));
        run(Action_Type::set_clips_synced);
      } else {
        EXPECT_EQ(script("clips.set_synced", c.selected), json({{"result", true}}));
      }
      EXPECT_EQ(last_checkpoint(), c.message) << (side == 0 ? "action" : "script");
      std::vector<std::pair<int32_t, int64_t>> got;
      for (Clip_Handle x : all) got.push_back({clip(x)->sync_group, clip(x)->sync_clock_offset_ns});
      EXPECT_EQ(got, c.after) << (side == 0 ? "action" : "script");
    }
  }
}

TEST_F(Link_Road, ActionAndScriptMoveIntoSyncAlike) {
  struct Case {
    const char* name;
    int moved;               // place in `all`
    int64_t offset;          // B's sync offset
    int64_t start;           // the moved clip's start afterwards
    const char* message;     // "" for no step
  } cases[] = {
      {"one second later", 1, 0, 7 * SEC, "Clip moved into sync"},
      {"in sync already", 0, 0, 0, ""},
      {"a target before 0 lands at 0", 1, -(int64_t(1) << 60), 0, "Clip moved into sync"},
      {"a target past the timeline's end stops there", 1, int64_t(1) << 60, TIMELINE_TIME_MAX,
       "Clip moved into sync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int side = 0; side < 2; side++) {
      restart();
      group_out_of_sync();
      clip(B)->sync_clock_offset_ns = c.offset;
      settle();
      int64_t before = steps();
      Clip_Handle moved = all[(size_t)c.moved];
      if (side == 0) {
        run(Action_Type::move_clip_into_sync, action_params_clip(moved));
      } else {
        json r = core_script_run(&h, "clip.move_into_sync", json{{"clip", handle(moved)}}.dump());
        ASSERT_TRUE(r.contains("result")) << r.dump();
        EXPECT_EQ(r["result"]["timeline_start_ns"], c.start);
      }
      EXPECT_EQ(clip(moved)->timeline_start, c.start) << (side == 0 ? "action" : "script");
      EXPECT_EQ(steps(), before + (c.message[0] ? 1 : 0));
      if (c.message[0]) {
        EXPECT_EQ(last_checkpoint(), c.message);
      }
    }
  }
}

}  // namespace
