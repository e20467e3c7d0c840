// Project files through the shipped core (app_init's wiring, no fakes): the
// media, fonts and proxy links a project lists survive save, load and save
// again; a save to a new place stores paths relative to that place; a loaded
// project keeps its frame rate; and no services slot the editor needs is
// left empty at start-up.

#include <sched.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/hash/hash.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/media/registry.h"
#include "tests/core_test.h"

namespace {

using nlohmann::json;

constexpr const char* SYSTEM_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void touch(const std::string& path) {
  // The parent folders come first, because opening an output stream creates a file but no folders.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

// The decoded project file, with the arena that holds it.
struct Decoded {
  // The decoded values live in this arena and go with it in the destructor, so they have to be
  // read while the Decoded object exists.
  Arena arena = {};
  Cbor_Value root = {};
  explicit Decoded(const std::string& path) {
    std::string bytes = read_file(path);
    arena_init(&arena, size_t(1) << 30, size_t(1) << 20);
    cbor_decode((const uint8_t*)bytes.data(), bytes.size(), &arena, &root);
  }
  ~Decoded() { arena_destroy(&arena); }
  Cbor_Value get(const char* key) const { return cbor_map_get(root, key); }
};

struct Project_Core : Core_Script_Test {
  std::string dir;

  void SetUp() override {
    Core_Script_Test::SetUp();
    dir = h.folder.path + "/work";
    std::filesystem::create_directories(dir);
  }
  json save(const std::string& path) { return run("project.save", json{{"path", path}}.dump()); }
  void open(const std::string& path) {
    ASSERT_EQ(run("project.open", json{{"path", path}}.dump()), json::parse(R"({"result":true})"));
    // The frame gives the requested load its turn before the project path is checked.
    ASSERT_TRUE(core_harness_frame(&h));
    ASSERT_EQ(app->project.project_path, path);
  }

  // Registers a file as the import would and lists it in the project.
  Asset_Hash add(const std::string& path, const Media_Sequence* sequence = nullptr) {
    Asset_Load_Params params = {};
    if (sequence) params.sequence = *sequence;
    Asset_Hash hash = asset_load_with_hash(app->asset_registry, path, params, false);
    Project_Document* d = &app->project.document;
    d->active_media[d->active_media_count++] = {hash, 0};
    // the loader is done with the record once its load has ended
    while (asset_in_flight(asset_get(app->asset_registry, hash))) sched_yield();
    // Callers write fields of the record directly, such as proxy_role or the streams, and that
    // must not overlap with a loader thread still working on it.
    return hash;
  }
};

TEST_F(Project_Core, MediaFontsAndLinksSurviveSaveLoadAndSaveAgain) {
  for (const char* name : {"/media/take.mov", "/media/take_proxy.mov", "/frames/img_0001.png",
                           "/frames/img_0002.png", "/frames/img_0003.png"}) {
    touch(dir + name);
  }
  Asset_Hash take = add(dir + "/media/take.mov");
  Asset_Hash proxy = add(dir + "/media/take_proxy.mov");
  // The 3 is the frame count, checked below as seq_count, and matches the files img_0001 to
  // img_0003. The path added for them is a pattern, not the name of a file on disk.
  Media_Sequence frames = {1, 3, 4, 24};
  add(dir + "/frames/img_%04d.png", &frames);
  Asset_Hash font = add(SYSTEM_FONT);
  // The link has two sides, set by hand here: the source holds the proxy's hash, and both records
  // carry a role.
  Media_File* source = asset_get_media(app->asset_registry, take);
  source->proxy_role = Proxy_Role::source;
  source->proxy = proxy;
  source->use_proxy = true;
  asset_get_media(app->asset_registry, proxy)->proxy_role = Proxy_Role::proxy;
  Timeline_Document* t = app->project.timeline;
  Clip* text = media_init_text_clip(t, t->video_tracks[0], 0, 0, 0);
  ASSERT_NE(text, nullptr);
  text->src = font;

  std::string path = dir + "/film.tarno";
  ASSERT_EQ(save(path), json::parse(R"({"result":true})"));
  std::string first = read_file(path);
  {
    Decoded file(path);
    // Four assets were added but three count as media: the font goes to a list of its own, while
    // active_media keeps 4. The order is that of adding, so index 0 is the movie, 1 its proxy and
    // 2 the image sequence.
    ASSERT_EQ(cbor_array_count(file.get("media")), 3);
    const Cbor_Value* media = cbor_array_items(file.get("media"));
    EXPECT_EQ(cbor_value_to_text(cbor_map_get(media[0], "rel_path")), "media/take.mov");
    EXPECT_EQ(cbor_value_to_u64(cbor_map_get(media[0], "proxy")), proxy);
    EXPECT_TRUE(cbor_value_to_bool(cbor_map_get(media[0], "use_proxy")));
    EXPECT_EQ(cbor_value_to_text(cbor_map_get(media[2], "rel_path")), "frames/img_%04d.png");
    EXPECT_EQ(cbor_value_to_i64(cbor_map_get(media[2], "seq_count")), 3);
    ASSERT_EQ(cbor_array_count(file.get("fonts")), 1);
    EXPECT_EQ(cbor_value_to_text(cbor_map_get(cbor_array_items(file.get("fonts"))[0], "path")), SYSTEM_FONT);
    EXPECT_EQ(cbor_array_count(file.get("active_media")), 4);
  }

  open(path);
  EXPECT_EQ(app->project.document.active_media_count, 4);
  ASSERT_EQ(save(path), json::parse(R"({"result":true})"));
  // Equal bytes are a strict test: a field lost in the load, a changed order or a value that
  // differs from save to save would fail it. Comparing with == keeps the binary content out of the
  // failure message.
  EXPECT_TRUE(read_file(path) == first) << "the second save differs from the first";
  EXPECT_EQ(h.log().find("has no resolvable path"), std::string::npos);
}

TEST_F(Project_Core, UndoRegistersAgainAMediaTheRegistryLost) {
  touch(dir + "/take.mov");
  Asset_Hash take = add(dir + "/take.mov");
  asset_get_media(app->asset_registry, take)->use_proxy = true;
  ASSERT_EQ(run("marker.add", R"({"at_ns":0})")["result"]["index"], 0);
  ASSERT_EQ(run("marker.add", R"({"at_ns":10})")["result"]["index"], 1);
  // Empties the registry, so the path and the use_proxy flag checked below can come only from the
  // history step. Two markers were added because undo goes back to the step before the latest one,
  // and that step must already include the media with its flag set.
  asset_cache_clear(app->asset_registry, nullptr, nullptr);
  ASSERT_EQ(run("action.run", R"({"name":"undo"})"), json::parse(R"({"result":true})"));
  const Media_File* media = asset_get_media(app->asset_registry, take);
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->full_path, dir + "/take.mov");
  EXPECT_TRUE(media->use_proxy);
}

TEST_F(Project_Core, SavingToANewPlaceStoresPathsRelativeToIt) {
  touch(dir + "/a/media/take.mov");
  // Both folders hold media/take.mov. If the save into b kept the path as it was relative to a,
  // the load would find b's file without an error. The right path goes up from b and down into a:
  // ../a/media/take.mov.
  touch(dir + "/b/media/take.mov");  // another project's file of the same name
  ASSERT_EQ(save(dir + "/a/p.tarno"), json::parse(R"({"result":true})"));
  Asset_Hash take = add(dir + "/a/media/take.mov");

  std::string moved = dir + "/b/q.tarno";
  ASSERT_EQ(save(moved), json::parse(R"({"result":true})"));
  EXPECT_EQ(app->project.project_path, moved);
  EXPECT_EQ(app->config.last_project, moved);
  EXPECT_EQ(app->config.recent_projects.front(), moved);
  {
    Decoded file(moved);
    EXPECT_EQ(cbor_value_to_text(file.get("project_path")), moved);
    EXPECT_EQ(cbor_value_to_text(cbor_map_get(cbor_array_items(file.get("media"))[0], "rel_path")),
              "../a/media/take.mov");
  }
  EXPECT_EQ(asset_get_media(app->asset_registry, take)->display_path, "../a/media/take.mov");

  // Starts from an empty project, so that what is checked after the load comes from the file and
  // not from the state before it.
  run("project.new");
  open(moved);
  ASSERT_EQ(app->project.document.active_media_count, 1);
  EXPECT_EQ(app->project.document.active_media[0].hash, take) << "the load took the other project's file";
  EXPECT_EQ(app->config.last_project, moved);
}

TEST_F(Project_Core, RelinkingMovesTheMediaItsLinkAndItsClips) {
  touch(dir + "/old/take.mov");
  touch(dir + "/new/take.mov");
  touch(dir + "/take_proxy.mov");
  Asset_Hash old_hash = add(dir + "/old/take.mov");
  Asset_Hash proxy = add(dir + "/take_proxy.mov");
  Media_File* source = asset_get_media(app->asset_registry, old_hash);
  source->proxy_role = Proxy_Role::source;
  source->proxy = proxy;
  Timeline_Document* t = app->project.timeline;
  Clip* clip = clip_take_slot(t, Clip_Type::video);
  clip->track = t->video_tracks[0];
  clip->src = old_hash;
  // The handle is kept so that the clip can be looked up afresh after the relink, without relying
  // on the pointer.
  Clip_Handle handle = clip->handle;
  ASSERT_EQ(save(dir + "/p.tarno"), json::parse(R"({"result":true})"));

  media_relink(&app->project_files, old_hash, dir + "/new/take.mov");
  // The key of an asset is the hash of its path text, not of its content. A new path therefore
  // means a new key, and whatever held the old one, here the active media list and the clip's src,
  // has to be rewritten along with the record.
  Asset_Hash new_hash = hash_fnv1a64(dir + "/new/take.mov");
  EXPECT_EQ(app->project.document.active_media[0].hash, new_hash);
  EXPECT_EQ(clip_get(t, handle)->src, new_hash);
  const Media_File* moved = asset_get_media(app->asset_registry, new_hash);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->proxy, proxy);
  EXPECT_EQ(moved->proxy_role, Proxy_Role::source);
  EXPECT_EQ(moved->display_path, "new/take.mov");
}

TEST_F(Project_Core, AFailedSaveKeepsThePathAndTheLastProject) {
  std::string path = dir + "/p.tarno";
  ASSERT_EQ(save(path), json::parse(R"({"result":true})"));
  // The save does not create the missing folders, so it fails. The path and the last project must
  // still name the earlier save that worked.
  EXPECT_EQ(save(dir + "/missing/folder/q.tarno")["error"]["code"], "failed");
  EXPECT_EQ(app->project.project_path, path);
  EXPECT_EQ(app->config.last_project, path);
}

TEST_F(Project_Core, ALoadedProjectKeepsItsFrameRateForTheFirstVideoClip) {
  std::string path = dir + "/p.tarno";
  touch(dir + "/take.mov");
  ASSERT_EQ(run("project.set", R"({"frame_rate":25})")["result"]["frame_rate"], 25);
  ASSERT_EQ(save(path), json::parse(R"({"result":true})"));
  run("project.new");
  open(path);

  // a probed 29.97 fps file, as the media loader will leave it
  Asset_Hash take = add(dir + "/take.mov");
  Media_File* media = asset_get_media(app->asset_registry, take);
  media->streams[0] = {};
  media->streams[0].kind = Media_Stream_Kind::video;
  media->streams[0].time_base_num = 1;
  media->streams[0].time_base_den = 30000;
  // 30000/1001 is about 29.97 frames per second, and in a time base of 1/30000 one frame lasts
  // 1001 units. The rate differs from 25, so a clip that changed the project's timebase would
  // show.
  media->streams[0].avg_frame_rate_num = 30000;
  media->streams[0].avg_frame_rate_den = 1001;
  media->streams[0].coded_width = 1920;
  media->streams[0].coded_height = 1080;
  media->stream_count = 1;
  // Set last, when the stream fields that this state declares ready are complete.
  media->load_state.store(Media_Load_State::done);

  ASSERT_NE(media_init_clip(app->project.timeline, take, Clip_Type::video, 0, 0), nullptr);
  EXPECT_EQ(app->project.timeline->sequence_timebase, 25);
}

TEST_F(Project_Core, ARestoredAutosaveIsNeverSavedIntoTheAutosaveFolder) {
  std::string autosave_dir = app->folders.autosave + "/untitled/run";
  std::filesystem::create_directories(autosave_dir);
  std::string autosave = autosave_dir + "/26-01-01_10-00-00.tarno";
  ASSERT_EQ(save(autosave), json::parse(R"({"result":true})"));
  run("project.new");
  // The bytes are kept so that the refused save can be shown to have written nothing.
  std::string before = read_file(autosave);
  ASSERT_TRUE(project_load_request_set(&app->project_load_request, autosave, true));
  ASSERT_TRUE(core_harness_frame(&h));
  ASSERT_TRUE(app->project_files.save_needs_target);

  // Without a path, a save would go to the file that was opened, here the autosave, so it is
  // refused. Naming a path, as the next save does, lifts the block.
  json refused = run("project.save");
  EXPECT_EQ(refused["error"]["code"], "not_allowed");
  EXPECT_TRUE(read_file(autosave) == before);
  ASSERT_EQ(save(dir + "/kept.tarno"), json::parse(R"({"result":true})"));
  EXPECT_FALSE(app->project_files.save_needs_target);
}

// Every slot of a services table, read as the array of pointers it is.
template <typename T>
std::vector<size_t> null_slots(const T& table) {
  static_assert(sizeof(T) % sizeof(void*) == 0, "a services table holds only pointers");
  void* slots[sizeof(T) / sizeof(void*)];
  // Copying the bytes reads the function pointers as plain pointers without a cast between
  // unrelated types. The assert above makes sure that the size divides evenly into slots.
  std::memcpy(slots, &table, sizeof table);
  std::vector<size_t> out;
  for (size_t i = 0; i < sizeof(T) / sizeof(void*); i++) {
    // Reports byte offsets rather than slot numbers, so the result can be compared with offsetof.
    // With 8-byte pointers an empty third slot gives 16.
    if (!slots[i]) out.push_back(i * sizeof(void*));
  }
  return out;
}

TEST_F(Project_Core, NoServicesSlotTheEditorNeedsIsEmpty) {
  App_State* a = app;
  EXPECT_EQ(null_slots(a->project.services), std::vector<size_t>{});
  EXPECT_EQ(null_slots(a->project_files.services), std::vector<size_t>{});
  EXPECT_EQ(null_slots(a->project.timeline->services), std::vector<size_t>{});
  EXPECT_EQ(null_slots(a->clipboard.services), std::vector<size_t>{});
  EXPECT_EQ(null_slots(a->export_state.services), std::vector<size_t>{});
  EXPECT_EQ(null_slots(a->xml.services), std::vector<size_t>{});
  EXPECT_EQ(null_slots(a->media_jobs.services), std::vector<size_t>{});
  EXPECT_EQ(null_slots(a->media_jobs.editor), std::vector<size_t>{});
  // The loaders' start hook is optional: the application needs none.
  std::vector<size_t> hook = {offsetof(Asset_Procedures, on_thread_start)};
  // Comparing with the exact list works both ways: another empty slot fails the test, and so does
  // a filled on_thread_start.
  EXPECT_EQ(null_slots(a->asset_registry->procedures), hook);
}

}  // namespace
