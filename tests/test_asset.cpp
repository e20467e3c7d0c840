// The asset registry: records keyed by path hash, loads on the loader
// threads, and removal only when no load is in flight.

#include <sched.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "lib/hash/hash.h"
#include "src/dynamic/media/asset.h"

namespace {

struct Loads {
  std::atomic<int> executed{0};
  std::atomic<int> finished{0};
  std::atomic<bool> gate{true};
  std::atomic<int> freed{0};
};

Asset_Registry_Callbacks _callbacks(Loads* loads) {
  Asset_Registry_Callbacks c = {};
  c.user = loads;
  c.asset_load_execute = [](void* u, Asset*) {
    auto* l = (Loads*)u;
    l->executed++;
    while (!l->gate.load()) sched_yield();
    return true;
  };
  c.asset_on_loaded = [](void* u, Asset*, bool) { ((Loads*)u)->finished++; };
  c.asset_free = [](void* u, Asset*) { ((Loads*)u)->freed++; };
  return c;
}

void _wait_for(const std::atomic<int>& value, int wanted) {
  while (value.load() < wanted) sched_yield();
}

TEST(Asset_Registry, ALoadIsFoundAtOnceAndLoadedInTheBackground) {
  Loads loads;
  Asset_Registry* r = create_asset_cache(_callbacks(&loads), nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(asset_registry_start(r, ASSET_LOADER_THREADS));
  loads.gate = false;
  Media_Sequence sequence = {1, 10, 4, 24};
  Asset_Hash h = asset_load_with_hash(r, "/media/shot_%04d.png", {true, true}, &sequence);
  EXPECT_EQ(h, hash_fnv1a64("/media/shot_%04d.png"));
  Asset* a = asset_get(r, h);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind, Asset_Kind::media);
  EXPECT_EQ(a->sequence.frame_count, 10);
  EXPECT_TRUE(a->options.explicit_import);
  // In flight: not queued again and not removed.
  EXPECT_EQ(asset_load_with_hash(r, "/media/shot_%04d.png", {}, nullptr), h);
  EXPECT_FALSE(asset_remove(r, h));
  loads.gate = true;
  _wait_for(loads.finished, 1);
  while (a->in_flight.load()) sched_yield();
  EXPECT_EQ(loads.executed.load(), 1);
  EXPECT_EQ(a->loaded.load(), 1);
  EXPECT_EQ(asset_get(r, 0), nullptr);
  EXPECT_EQ(asset_get(r, h + 1), nullptr);

  EXPECT_TRUE(asset_remove(r, h));
  EXPECT_EQ(asset_get(r, h), nullptr);
  EXPECT_EQ(loads.freed.load(), 1);
  EXPECT_TRUE(asset_remove(r, h)) << "an unknown hash is already gone";
  asset_registry_destroy(r);
}

TEST(Asset_Registry, StoppingWithQueuedLoadsFreesEveryRecord) {
  Loads loads;
  Asset_Registry* r = create_asset_cache(_callbacks(&loads), nullptr);
  ASSERT_TRUE(asset_registry_start(r, 2));
  for (int i = 0; i < 100; i++) asset_load_with_hash(r, "/media/" + std::to_string(i) + ".mov", {}, nullptr);
  asset_registry_destroy(r);
  EXPECT_EQ(loads.freed.load(), 100);
}

TEST(Asset_Registry, FontPathsByEnding) {
  struct Case {
    const char* path;
    bool font;
  } cases[] = {{"/f/a.ttf", true}, {"/f/a.TTC", true}, {"/f/a.Otf", true}, {"/f/a.woff2", false},
               {"/f/ttf", false},  {"", false},        {".otf", true},      {"/f/a.ttf.mov", false}};
  for (const Case& c : cases) EXPECT_EQ(asset_is_font_path(c.path), c.font) << c.path;
}

}  // namespace
