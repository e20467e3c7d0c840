// Project files: the 53-key format, byte-identical saves, save/load round
// trips of the whole document, safe replacement of the file, and hostile
// files that must leave the open project as it was.

#include <fstream>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/effects/effect_cbor.h"
#include "tests/cbor_fixture.h"
#include "tests/project_file_fixture.h"

#ifndef TARNO_TEST_GOLDEN_DIR
// A relative fallback, so the golden key list is found when the tests run from the folder that
// holds tests/golden. A build that runs them elsewhere has to define the macro itself.
#define TARNO_TEST_GOLDEN_DIR "tests/golden"
#endif

namespace {

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// one. A decode error is therefore recorded, but the caller still gets a value and goes on. The
// tree is built in the arena, which has to outlive the returned value.
Cbor_Value decode(const std::vector<uint8_t>& bytes, Arena* arena) {
  Cbor_Value v = {};
  EXPECT_EQ(cbor_decode(bytes.data(), bytes.size(), arena, &v), Cbor_Decode_Error::none);
  return v;
}

// ASSERT leaves a test early with a plain return, so the arena is destroyed by the destructor
// rather than by a call at the end of the test. Do not copy one: both copies would destroy the
// same arena.
struct Scoped_Arena {
  Arena arena = {};
  Scoped_Arena() { arena_init(&arena, size_t(1) << 32, size_t(1) << 20); }
  ~Scoped_Arena() { arena_destroy(&arena); }
};

}  // namespace

// ---------------------------------------------------------------- format

TEST_F(Project_File_Test, EmptyProjectMatchesTheGoldenKeyOrder) {
  std::ifstream golden(TARNO_TEST_GOLDEN_DIR "/project_root_keys.txt");
  ASSERT_TRUE(golden.good());
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);) expected.push_back(line);
  // Has to come before the loop below: together with the count check on the root map it keeps
  // expected[i] and PROJECT_ROOT_KEYS[i] in range.
  ASSERT_EQ((int64_t)expected.size(), PROJECT_ROOT_KEY_COUNT);

  Scoped_Arena a;
  Cbor_Value root = decode(encode(), &a.arena);
  ASSERT_EQ(root.kind, Cbor_Kind::map);
  ASSERT_EQ(root.map.count, PROJECT_ROOT_KEY_COUNT);
  for (int64_t i = 0; i < root.map.count; i++) {
    EXPECT_EQ(cbor_value_to_text(root.map.entries[i].key), expected[(size_t)i]) << i;
    // Three orders have to agree: the encoded map, the golden file and the table in the code.
    // Adding or moving a key means changing the table and the golden file together.
    EXPECT_EQ(expected[(size_t)i], PROJECT_ROOT_KEYS[i]);
  }
  // The versions are written out as literals, so a change to what the writer stamps fails here
  // until the test is changed with it.
  EXPECT_EQ(cbor_value_to_u64(cbor_map_get(root, "schema_version")), 12u);
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(root, "app_version")), "0.5.2");
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(root, "min_reader_version")), "0.5.0");
  // An empty list is still written as an empty array; leaving the key out would fail the kind
  // check and the golden order.
  for (const char* key : {"media", "clips", "effects", "transitions", "fonts", "markers"}) {
    Cbor_Value v = cbor_map_get(root, key);
    EXPECT_EQ(v.kind, Cbor_Kind::array) << key;
    EXPECT_EQ(cbor_array_count(v), 0) << key;
  }
  Cbor_Value buffers = cbor_map_get(root, "clipboard_buffers");
  // The five clipboard buffers carry a schema version of their own, 5, which is independent of the
  // root's 12.
  ASSERT_EQ(cbor_array_count(buffers), 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(cbor_value_to_u64(cbor_map_get(buffers.array.items[i], "schema_version")), 5u);
}

// Checks the stored kind of a value as well as the value. The same number in another width would
// read back equal but would change the bytes of the file.
TEST_F(Project_File_Test, RecordsKeepTheirEncodings) {
  build_rich_document();
  Scoped_Arena a;
  Cbor_Value root = decode(encode(), &a.arena);
  const Cbor_Value* clips = cbor_array_items(cbor_map_get(root, "clips"));
  ASSERT_GE(cbor_array_count(cbor_map_get(root, "clips")), 2);
  const Cbor_Value& c1 = clips[0];
  const Cbor_Value& c2 = clips[1];
  EXPECT_EQ(c1.map.count, 29);
  // A float is stored in the shortest form that holds it exactly: 1.0 fits a half float, 1.1 does
  // not and stays at 32 bits. The same key can thus have different kinds in two records, and a
  // reader has to take both.
  EXPECT_EQ(cbor_map_get(c1, "speed").kind, Cbor_Kind::f32);  // 1.1
  EXPECT_EQ(cbor_map_get(c2, "speed").kind, Cbor_Kind::f16);  // 1.0
  EXPECT_EQ(cbor_map_get(c1, "sync_clock_offset_ns").kind, Cbor_Kind::neg8);
  EXPECT_EQ(cbor_map_get(c1, "timeline_start").kind, Cbor_Kind::u8);
  // Flags are not uniform in this format: a clip's reversed is the integer 1, while two_pass and
  // use_proxy are CBOR booleans. Making them alike would change the saved bytes.
  EXPECT_EQ(cbor_map_get(c2, "reversed").kind, Cbor_Kind::u8);
  EXPECT_EQ(cbor_value_to_u64(cbor_map_get(c2, "reversed")), 1u);
  EXPECT_EQ(cbor_map_get(root, "two_pass").kind, Cbor_Kind::boolean);
  const Cbor_Value* media = cbor_array_items(cbor_map_get(root, "media"));
  ASSERT_EQ(cbor_array_count(cbor_map_get(root, "media")), 3);  // the font is not a media record
  EXPECT_EQ(media[0].map.count, 9);
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(media[0], "rel_path")), "media/a.mov");
  EXPECT_EQ(cbor_map_get(media[0], "use_proxy").kind, Cbor_Kind::boolean);
  // A file outside the project folder is still stored relative to it, by climbing with "..", here
  // two levels.
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(media[2], "rel_path")), "../../elsewhere/frames/img_0001.png");
  Cbor_Value fonts = cbor_map_get(root, "fonts");
  ASSERT_EQ(cbor_array_count(fonts), 1);
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(fonts.array.items[0], "name")), "Sans");
  // The active list has one entry more than the media list: three media files and the font, which
  // has its record under "fonts".
  EXPECT_EQ(cbor_array_count(cbor_map_get(root, "active_media")), 4);
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(root, "project_path")), dir + "/film.tarno");
}

// The second argument decides when it is not empty: "/x/p.tarno" with "p.tarno" gives "", the
// folder of a bare name. With an empty second argument the first one is used. A bare name gives
// "", but no name at all gives ".".
TEST(Project_Save_Paths, BaseFolderAndRelativePaths) {
  EXPECT_EQ(project_save_base_folder("/a/b/p.tarno", "/a/b/p.tarno"), "/a/b");
  EXPECT_EQ(project_save_base_folder("/p.tarno", ""), "/");
  EXPECT_EQ(project_save_base_folder("p.tarno", ""), "");
  EXPECT_EQ(project_save_base_folder("", ""), ".");
  EXPECT_EQ(project_save_base_folder("/x/p.tarno", "p.tarno"), "");
  EXPECT_EQ(path_relative_to("/a/b/m/x.mov", "/a/b"), "m/x.mov");
  // The two paths share no folder, so the result climbs out of b and a and then goes down again:
  // "../../c/y.mov". With an empty base, as in the next line, the path is returned as it was.
  EXPECT_EQ(path_relative_to("/c/y.mov", "/a/b"), "../../c/y.mov");
  EXPECT_EQ(path_relative_to("/c/y.mov", ""), "/c/y.mov");
  EXPECT_EQ(normalize_path_separators("C:\\a\\b.mov"), "C:/a/b.mov");
}

TEST(Project_Save_Paths, RecentProjectsMoveToTheFrontAndKeepThirty) {
  App_Config config = {};
  for (int i = 0; i < 10; i++) recent_projects_push(&config, "/nowhere/p" + std::to_string(i) + ".tarno");
  // The list is now p9 down to p0. Pushing p5 again moves it instead of adding it, so the count
  // stays 10 and p9 becomes the second entry.
  recent_projects_push(&config, "/nowhere/p5.tarno");
  ASSERT_EQ(config.recent_projects.size(), 10u);
  EXPECT_EQ(config.recent_projects[0], "/nowhere/p5.tarno");
  EXPECT_EQ(config.recent_projects[1], "/nowhere/p9.tarno");
  // Another 21 names make 31 different ones, one too many. The entry at the end, p0, drops out and
  // p1 becomes the last.
  for (int i = 10; i < 31; i++) recent_projects_push(&config, "/nowhere/p" + std::to_string(i) + ".tarno");
  ASSERT_EQ(config.recent_projects.size(), 30u);
  EXPECT_EQ(config.recent_projects.back(), "/nowhere/p1.tarno");
  // An empty path is ignored; it neither takes a place nor pushes out an old entry.
  recent_projects_push(&config, "");
  EXPECT_EQ(config.recent_projects.size(), 30u);
}

// ---------------------------------------------------------------- save and load

TEST_F(Project_File_Test, SavingTwiceGivesIdenticalBytes) {
  build_rich_document();
  std::string path = dir + "/film.tarno";
  ASSERT_TRUE(project_save(&files, path));
  std::string first = read_file(path);
  ASSERT_TRUE(project_save(&files, path));
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing two whole binary files,
  // which EXPECT_EQ would do.
  EXPECT_TRUE(read_file(path) == first);
  // Two empty reads would also compare equal, so the check above needs this one.
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(state->saved);
  EXPECT_EQ(config.recent_projects.front(), path);
  EXPECT_EQ(rec.status.back(), "Project saved to: " + path + ".");
  for (auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "film.tarno") << "temporary file left behind";
  }
}

TEST_F(Project_File_Test, SaveThenLoadGivesTheSameDocument) {
  build_rich_document();
  std::string path = dir + "/film.tarno";
  ASSERT_TRUE(project_save(&files, path));
  // Taken after the save, so that anything the save itself sets in the document is part of the
  // image the load is compared with.
  Document_Image before = document_image(state);
  std::string bytes_before = read_file(path);
  // Setting the variable makes the run keep a copy of the saved file at the given path. The copy
  // throws if that file already exists, so remove an old one first.
  if (const char* seed = std::getenv("TARNO_WRITE_PROJECT_SEED")) std::filesystem::copy_file(path, seed);

  // Emptying the document first means that whatever matches after the load must have come from the
  // file.
  project_clear_with_test_defaults(state);
  world.loaded.clear();  // nothing is loaded yet: the links go to the registered records
  world.heights.clear();
  ASSERT_EQ(project_load(&files, path, false), Project_Load_Result::loaded) << rec.status.back();
  expect_same_document(before, document_image(state), "after load");
  EXPECT_EQ(state->project_path, path);
  EXPECT_TRUE(state->saved);
  // The load starts the undo history again with a single entry; steps from before it cannot be
  // undone into the loaded project.
  EXPECT_EQ(state->history.count, 1);
  EXPECT_EQ(world.heights.size(), 1u);
  // The output name and folder are kept in the project files object and not in the state, so they
  // are checked by themselves.
  EXPECT_EQ(files.render_filename, "cut");
  EXPECT_EQ(files.render_dir, "/exports");

  // the proxy links survive although no media was loaded during the load
  EXPECT_TRUE(files.pending_proxies.empty());
  EXPECT_EQ(world.proxy_links.size(), 3u);
  ASSERT_TRUE(project_save(&files, path));
  EXPECT_TRUE(read_file(path) == bytes_before) << "a second save after loading writes the same file";
}

// A media hash is the FNV-1a hash of the absolute path, so moving the folder gives the same file a
// new hash. The load has to find the file through its relative path and then carry the new hash
// into the active media list and into each clip that used the old one.
TEST_F(Project_File_Test, MovedProjectFolderResolvesRelativePathsAndRemapsHashes) {
  build_rich_document();
  std::string path = dir + "/film.tarno";
  ASSERT_TRUE(project_save(&files, path));
  std::filesystem::create_directories(dir + "/moved/media");
  std::ofstream(dir + "/moved/media/a.mov") << "x";
  std::filesystem::copy_file(path, dir + "/moved/film.tarno");
  ASSERT_EQ(project_load(&files, dir + "/moved/film.tarno", false), Project_Load_Result::loaded);
  Asset_Hash moved = hash_fnv1a64(dir + "/moved/media/a.mov");
  bool listed = false;
  for (int64_t i = 0; i < state->document.active_media_count; i++) listed |= state->document.active_media[i].hash == moved;
  EXPECT_TRUE(listed);
  int uses = 0;
  // Slot maps are walked from 1 up to and including highest_index, because index 0 is never a
  // valid record. Freed slots can lie in between, hence the live check before a record is read.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i) && doc->clips.records[i].src == moved) uses++;
  }
  EXPECT_EQ(uses, 2);
}

TEST_F(Project_File_Test, AutosaveRestoreKeepsTheProjectPathAndAsksForATarget) {
  build_rich_document();
  std::string autosave = dir + "/26-01-01_10-00-00.tarno";
  write_file(autosave, encode());  // as autosave writes it: the project's own path inside
  // The last argument marks a restore. The project path is then taken from inside the file and not
  // from the autosave's own name, and the next save has to ask for a target, so that it does not
  // silently replace the original project.
  ASSERT_EQ(project_load(&files, autosave, true), Project_Load_Result::loaded);
  EXPECT_EQ(state->project_path, dir + "/film.tarno");
  EXPECT_TRUE(files.save_needs_target);
}

// The writer is killed after the new file is complete but before the rename:
// the old file must be intact.
TEST_F(Project_File_Test, KilledWriterLeavesTheOldFileIntact) {
  std::string path = dir + "/film.tarno";
  ASSERT_TRUE(project_save(&files, path));
  std::string old = read_file(path);
  // The file on disk holds the empty project. Filling the document before the second save makes
  // the new bytes differ, so a rename that did happen would show.
  build_rich_document();
  EXPECT_TRUE(kill_writer_before_rename(&files.write_hooks, [&] { project_save(&files, path); }));
  EXPECT_TRUE(read_file(path) == old);
}

// The save builds each effect record from a compact copy while encoding;
// for every kind with any one of its channels keyed, the saved record is the
// one the live effect makes.
TEST_F(Project_File_Test, SavedEffectRecordsAreThoseOfTheLiveEffects) {
  std::vector<Effect_Handle> handles;
  // Effect kinds count from 1 up to and including EFFECT_KIND_COUNT.
  for (int32_t kind = 1; kind <= EFFECT_KIND_COUNT; kind++) {
    const Effect_Schema* schema = effect_schema(kind);
    ASSERT_NE(schema, nullptr) << kind;
    // Finds the lowest clip type the effect allows: a mask of binary 100 fails for types 0 and 1
    // and stops at 2. The search needs at least one bit set in the mask.
    int type = 0;
    while (!(schema->clip_types & (1u << type))) type++;
    // Channel -1 stands for the case with no channel keyed, so each kind gives
    // EFFECT_CHANNEL_COUNT + 1 effects, each on a clip of its own.
    for (int64_t channel = -1; channel < EFFECT_CHANNEL_COUNT; channel++) {
      Clip* c = clip_take_slot(doc, (Clip_Type)type);
      ASSERT_NE(c, nullptr);
      c->track = doc->video_tracks[0];
      c->speed = 1;
      Effect_Add_Result added = effect_add(doc, c, schema->defaults, false);
      ASSERT_TRUE(added.ok) << kind;
      Effect* e = effect_get(doc, added.handle);
      if (channel >= 0) {
        e->channels[channel].enabled = true;
        Keyframe k = {};
        k.time_ns = SEC / 3;
        // The value depends on the channel, 0.5 for channel 0 and 2.5 for channel 2, so a keyframe
        // saved under the wrong channel also carries a wrong value.
        k.value = 0.5f + (float)channel;
        k.in_dt = -5;
        k.preset = Keyframe_Preset::easy_ease;
        ASSERT_TRUE(keyframe_array_insert(&e->channels[channel].keyframes, 0, k));
        e->channels[channel].smoothing = 0.25f;
      }
      handles.push_back(added.handle);
    }
  }
  // One save covers the effects of all kinds and channels together, so a compact copy that kept
  // something from the effect before it would show up as well.
  std::vector<uint8_t> saved = encode();
  Scoped_Arena a;
  Cbor_Value root;
  ASSERT_EQ(cbor_decode(saved.data(), saved.size(), &a.arena, &root), Cbor_Decode_Error::none);
  // Records are looked up by handle, so the test does not depend on their order in the file.
  std::unordered_map<uint64_t, Cbor_Value> records;
  for (const Cbor_Value& r : cbor_items(cbor_map_get(root, "effects"))) records[cbor_value_to_u64(cbor_map_get(r, "handle"))] = r;
  for (Effect_Handle h : handles) {
    // Needed before records[h] is read below: the subscript would quietly insert an empty value
    // for a missing handle.
    ASSERT_TRUE(records.count(h));
    Cbor_Record expected{&a.arena, {}};
    // The handle goes in first and effect_encode_cbor adds its entries behind it. This order
    // matters, because the records are compared as bytes.
    expected.u("handle", h);
    ASSERT_TRUE(effect_encode_cbor(effect_get(doc, h), &expected.entries, &a.arena));
    std::vector<uint8_t> want, got;
    ASSERT_TRUE(cbor_encode(expected.map(), &want));
    // The decoded record is encoded again so that both sides pass through the same encoder; they
    // come out equal when keys, order, kinds and values all agree.
    ASSERT_TRUE(cbor_encode(records[h], &got));
    ASSERT_TRUE(want == got) << "effect kind " << (int)effect_get(doc, h)->params.kind;
  }
}

// Saving into a folder removes what killed saves left there: stale
// "<name>.tarno.tmp.XXXXXX" files, and nothing else.
TEST_F(Project_File_Test, SavingRemovesStaleTemporaryFilesOfKilledSaves) {
  build_rich_document();
  std::string path = dir + "/film.tarno";
  ASSERT_TRUE(project_save(&files, path));
  // A killed save supplies a real leftover with the name the writer itself chose, so the test
  // would notice if the writer and the clean-up came to disagree about the pattern.
  ASSERT_TRUE(kill_writer_before_rename(&files.write_hooks, [&] { project_save(&files, path); }));
  std::string left;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind("film.tarno.tmp.", 0) == 0) left = n;
  }
  ASSERT_FALSE(left.empty());
  // Leftovers of another project in the same folder are removed too. The suffix has to be exactly
  // six characters: "ABC" is too short and "ABCDEFG" too long. "film.txt.tmp.ABCDEF" has the right
  // suffix but does not belong to a .tarno file.
  const char* ours[] = {"other.tarno.tmp.Ab3dE6"};
  const char* not_ours[] = {"film.tarno.tmp.ABC", "film.tarno.tmp.ABCDEFG", "film.tarno.bak", "film.txt.tmp.ABCDEF"};
  // Age counts as well as the name, so these files are made old; otherwise they would be spared
  // like the fresh one below.
  make_stale(dir + "/" + left);
  for (const char* n : ours) write_file(dir + "/" + n, {1}), make_stale(dir + "/" + n);
  for (const char* n : not_ours) write_file(dir + "/" + n, {1}), make_stale(dir + "/" + n);
  // "Fresh1" is six characters long and matches the pattern, so its age is what keeps it.
  write_file(dir + "/film.tarno.tmp.Fresh1", {1});  // a writer may have just made it

  ASSERT_TRUE(project_save(&files, path));
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + left));
  for (const char* n : ours) EXPECT_FALSE(std::filesystem::exists(dir + "/" + n)) << n;
  for (const char* n : not_ours) EXPECT_TRUE(std::filesystem::exists(dir + "/" + n)) << n;
  EXPECT_TRUE(std::filesystem::exists(dir + "/film.tarno.tmp.Fresh1"));
}

TEST_F(Project_File_Test, FailedSaveReportsAndChangesNothing) {
  // Cleared first, so that a failed save that marks the project as saved would be noticed.
  state->saved = false;
  std::string path = dir + "/missing-folder/film.tarno";
  EXPECT_FALSE(project_save(&files, path));
  EXPECT_FALSE(state->saved);
  EXPECT_TRUE(config.recent_projects.empty());
  EXPECT_EQ(rec.status.back(), "Failed to save project to: " + path + ".");
  // 5000 characters are more than Linux accepts in a path; the save has to answer with an ordinary
  // failure.
  EXPECT_FALSE(project_save(&files, std::string(5000, 'a')));
}

// Without the registry the media and font lists would be written empty: the
// save fails instead and the file on disk keeps what it had.
TEST_F(Project_File_Test, ASaveWithoutTheRegistryWritesNothing) {
  build_rich_document();
  std::string path = dir + "/film.tarno";
  ASSERT_TRUE(project_save(&files, path));
  std::string before = read_file(path);
  // Each case cuts one connection. The services are copied before the cut and put back at the end
  // of the round, so the cases do not add up.
  struct Case {
    const char* name;
    std::function<void()> unwire;
  } cases[] = {
      {"media entries", [&] { state->services.media_entry = nullptr; }},
      {"asset look-up", [&] { files.services.asset_lookup = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project_Services project = state->services;
    Project_File_Services file = files.services;
    c.unwire();
    EXPECT_FALSE(project_save(&files, path));
    EXPECT_EQ(rec.status.back(), "Failed to save project to: " + path + ".");
    EXPECT_TRUE(read_file(path) == before);
    // The reason is the last log line but one, with another line after it. The size check comes
    // first because size() - 2 would wrap around on a shorter log.
    ASSERT_GE(world.log.size(), 2u);
    EXPECT_NE(world.log[world.log.size() - 2].find("is not connected"), std::string::npos);
    state->services = project;
    files.services = file;
  }
}

// ---------------------------------------------------------------- hostile files

namespace {

// The smallest valid project with the given root entries changed. The
// tree is the saved file read back, so every record in it can be edited
// (the gather's own tree builds its clip and effect records only when it is
// encoded).
std::vector<uint8_t> tree_bytes(const std::function<void(Cbor_Value*, Arena*)>& edit, Project_Files* files) {
  Scoped_Arena a;
  std::vector<uint8_t> saved;
  EXPECT_TRUE(project_encode(files, "", &saved));
  Cbor_Value root;
  EXPECT_EQ(cbor_decode(saved.data(), saved.size(), &a.arena, &root), Cbor_Decode_Error::none);
  edit(&root, &a.arena);
  std::vector<uint8_t> out;
  EXPECT_TRUE(cbor_encode(root, &out));
  return out;
}

}  // namespace

namespace {

// A saved project (`saved`, a map of 53 entries) with one more root entry:
// `key` and the already encoded `value`.
std::vector<uint8_t> with_root_entry(std::vector<uint8_t> saved, const char* key, const std::vector<uint8_t>& value) {
  EXPECT_EQ(saved[0], 0xB8);
  EXPECT_EQ(saved[1], PROJECT_ROOT_KEY_COUNT);
  saved[1]++;
  // A text head with the length in its low bits: "padding" has 7 characters and gives 0x67. This
  // form holds lengths up to 23, so keep the key short.
  saved.push_back((uint8_t)(0x60 | std::strlen(key)));
  saved.insert(saved.end(), key, key + std::strlen(key));
  saved.insert(saved.end(), value.begin(), value.end());
  return saved;
}

// An array of `count` copies of `item`.
std::vector<uint8_t> array_of(size_t count, const std::vector<uint8_t>& item) {
  std::vector<uint8_t> b = {0x9A, (uint8_t)(count >> 24), (uint8_t)(count >> 16), (uint8_t)(count >> 8), (uint8_t)count};
  b.reserve(5 + count * item.size());
  for (size_t i = 0; i < count; i++) b.insert(b.end(), item.begin(), item.end());
  return b;
}

}  // namespace

// A file of a few MiB whose tree would need memory out of all proportion to
// its size (one-byte items are 24 bytes of tree each) is refused with the
// decode message before it takes that memory, and the open project stays.
TEST_F(Project_File_Test, ExpandingFileIsRefusedAsOutOfMemory) {
  build_rich_document();
  Document_Image before = document_image(state);
  std::string path_before = state->project_path;
  std::vector<uint8_t> valid = encode();
  constexpr size_t N = size_t(6) << 20;
  struct Case {
    const char* name;
    std::vector<uint8_t> item;
  } cases[] = {{"tiny items", {0x00}}, {"empty arrays", {0x80}}, {"empty maps in tags", {0xC1, 0xA0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/expanding.tarno";
    // The file holds about 6 MiB of items in each case, since the count is divided by the item
    // size. For the one-byte items that would be 6291456 times 24 bytes, or 144 MiB of tree.
    write_file(path, with_root_entry(valid, "padding", array_of(N / c.item.size(), c.item)));
    EXPECT_EQ(project_load(&files, path, false), Project_Load_Result::undecodable);
    EXPECT_EQ(rec.status.back(), "Failed to decode project file: " + path + " (out of memory).");
    expect_same_document(before, document_image(state), c.name);
    EXPECT_EQ(state->project_path, path_before);
    // The limit on kept memory also holds after a refused load, not just after one that succeeds.
    EXPECT_LE(files.scratch.committed, PROJECT_SCRATCH_KEEP_BYTES);
  }
}

// A large load leaves only the kept scratch memory committed.
TEST_F(Project_File_Test, ScratchMemoryGoesBackAfterALargeLoad) {
  build_rich_document();
  // three-byte items: a tree of eight bytes per file byte, which the load
  // accepts, and far more tree than the scratch keeps
  std::vector<uint8_t> bytes = with_root_entry(encode(), "padding", array_of(size_t(4) << 20, {0x19, 0x01, 0x00}));
  {
    // Decoding into a separate arena shows that the tree really is larger than what the scratch
    // keeps; without that the checks below would prove nothing. The items make 4194304 times 24
    // bytes, 96 MiB, from 12 MiB of file.
    Scoped_Arena a;
    Cbor_Value root;
    ASSERT_EQ(cbor_decode(bytes.data(), bytes.size(), &a.arena, &root), Cbor_Decode_Error::none);
    ASSERT_GT(a.arena.position, PROJECT_SCRATCH_KEEP_BYTES);
  }
  std::string path = dir + "/large.tarno";
  write_file(path, bytes);
  ASSERT_EQ(project_load(&files, path, false), Project_Load_Result::loaded);
  EXPECT_LE(files.scratch.committed, PROJECT_SCRATCH_KEEP_BYTES);
  // Saving uses the scratch memory too and has to give it back in the same way.
  ASSERT_TRUE(project_save(&files, dir + "/again.tarno"));
  EXPECT_LE(files.scratch.committed, PROJECT_SCRATCH_KEEP_BYTES);
}

TEST_F(Project_File_Test, RefusedFilesLeaveTheOpenProjectUnchanged) {
  build_rich_document();
  Document_Image before = document_image(state);
  std::string path_before = state->project_path;
  std::vector<uint8_t> valid = encode();

  // 200 arrays of one element inside each other with a 0 in the middle: well-formed CBOR that is
  // refused for its depth alone.
  std::vector<uint8_t> deep(200, 0x81);
  deep.push_back(0x00);
  // Bytes that do not parse and a valid tree that is not a map give the same result, undecodable.
  // The two version cases are complete projects, refused because of what min_reader_version says:
  // 0.5.3 is above the 0.5.2 of this program, and "zero" is not a version.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Project_Load_Result expected;
  } cases[] = {
      {"empty file", {}, Project_Load_Result::undecodable},
      {"truncated", std::vector<uint8_t>(valid.begin(), valid.begin() + (ptrdiff_t)valid.size() / 2),
       Project_Load_Result::undecodable},
      {"not a map", from_hex("83010203"), Project_Load_Result::undecodable},
      {"1 GiB text length claim", from_hex("a1636b65797b0000000040000000"), Project_Load_Result::undecodable},
      {"huge array count", from_hex("a1656d656469619b00ffffffffffffff"), Project_Load_Result::undecodable},
      {"nested beyond the depth limit", deep, Project_Load_Result::undecodable},
      {"newer reader needed",
       tree_bytes([](Cbor_Value* r, Arena* a) { cbor_map_set(r, "min_reader_version", cbor_string("0.5.3", a), a); }, &files),
       Project_Load_Result::reader_too_old},
      {"unparsable reader version",
       tree_bytes([](Cbor_Value* r, Arena* a) { cbor_map_set(r, "min_reader_version", cbor_string("zero", a), a); }, &files),
       Project_Load_Result::version_corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/hostile.tarno";
    write_file(path, c.bytes);
    // Counted anew for each case, so that a message left by an earlier one cannot pass for this
    // load's own.
    size_t statuses = rec.status.size();
    EXPECT_EQ(project_load(&files, path, false), c.expected);
    EXPECT_GT(rec.status.size(), statuses) << "the user is told";
    expect_same_document(before, document_image(state), c.name);
    EXPECT_EQ(state->project_path, path_before);
  }
  EXPECT_EQ(project_load(&files, dir + "/does-not-exist.tarno", false), Project_Load_Result::unreadable);
  EXPECT_EQ(project_load(&files, dir, false), Project_Load_Result::unreadable);  // a folder
  std::string big = dir + "/big.tarno";
  { std::ofstream(big) << ""; }
  // One byte over the limit, the smallest size that has to be refused.
  std::filesystem::resize_file(big, (uintmax_t)PROJECT_FILE_MAX_BYTES + 1);  // sparse
  EXPECT_EQ(project_load(&files, big, false), Project_Load_Result::unreadable);
  expect_same_document(before, document_image(state), "after the refused files");
}

TEST_F(Project_File_Test, AcceptedReaderVersions) {
  // The program's own version and an older one are accepted, and an empty string counts as no
  // demand at all, unlike text that cannot be parsed.
  for (const char* v : {"0.5.2", "0.4.9", ""}) {
    SCOPED_TRACE(v);
    write_file(dir + "/p.tarno",
               tree_bytes([v](Cbor_Value* r, Arena* a) { cbor_map_set(r, "min_reader_version", cbor_string(v, a), a); }, &files));
    EXPECT_EQ(project_load(&files, dir + "/p.tarno", false), Project_Load_Result::loaded);
  }
  // Schema 13 is one above what this program writes. A newer schema gives a warning and still
  // loads; it is min_reader_version that can stop a load.
  write_file(dir + "/p.tarno", tree_bytes([](Cbor_Value* r, Arena*) { cbor_map_set(r, "schema_version", cbor_u64(13), nullptr); }, &files));
  EXPECT_EQ(project_load(&files, dir + "/p.tarno", false), Project_Load_Result::loaded);
  bool warned = false;
  // Searches the whole status list, because the warning need not be the last message.
  for (const std::string& s : rec.status) warned |= s.find("newer version of Tarno") != std::string::npos;
  EXPECT_TRUE(warned);
}

// A clip record in a project file and one in a clipboard payload read the
// same stored values the same way: through tags, a negative integer is no
// flag, an enumeration takes unsigned integers only.
TEST_F(Project_File_Test, ProjectLoadAndClipboardReadStoredValuesAlike) {
  // Keeps the handle and not the pointer: the load fills the pool anew, and the clip is looked up
  // again by its handle afterwards.
  Clip_Handle handle = add_clip(doc->video_tracks[0], 0, 5 * SEC)->handle;
  Scoped_Arena a;
  auto tagged = [&](Cbor_Value v) { return cbor_tag(1, cbor_tag(4000, v, &a.arena), &a.arena); };
  // Most values are wrapped in two tags and must come through unchanged. Two are of the wrong kind
  // and must read as 0: a negative integer for the flag timer_count_down, and a simple value for
  // the enumeration text_vertical_align.
  const std::pair<const char*, Cbor_Value> fields[] = {
      {"stream_index", tagged(cbor_i64(-3))},
      {"sync_clock_offset_ns", tagged(cbor_i64(-1500))},
      {"time_base_den", tagged(cbor_u64(90000))},
      {"speed", tagged(cbor_f32(2.0f))},
      {"reversed", tagged(cbor_u64(1))},
      {"timer_count_down", cbor_i64(-1)},
      {"timer_start_ns", tagged(cbor_i64(-7))},
      {"text_align", tagged(cbor_u64(2))},
      {"text_vertical_align", cbor_simple(1)},
  };
  auto edit = [&](Cbor_Value* root, Arena* arena) {
    // The map look-up returns a value, but its items pointer still leads to the elements of the
    // tree, so changes made through it reach the encoded file.
    Cbor_Value clips = cbor_map_get(*root, "clips");
    for (int64_t i = 0; i < clips.array.count; i++) {
      Cbor_Value* record = &clips.array.items[i];
      if (cbor_get_u64(*record, "handle") != handle) continue;
      for (const auto& [key, value] : fields) cbor_map_set(record, key, value, arena);
    }
  };
  write_file(dir + "/tagged.tarno", tree_bytes(edit, &files));
  ASSERT_EQ(project_load(&files, dir + "/tagged.tarno", false), Project_Load_Result::loaded);
  const Clip* loaded = clip_get(doc, handle);
  ASSERT_NE(loaded, nullptr);

  // The same field values go into a hand-made clipboard payload, with a clip record that holds
  // nothing else, so the two readers start from identical input.
  std::vector<Cbor_Entry> entries;
  for (const auto& [key, value] : fields) entries.push_back(cbor_entry(key, value, &a.arena));
  Cbor_Value clip = cbor_map(entries.data(), (int64_t)entries.size(), &a.arena);
  Cbor_Entry top[] = {cbor_entry("schema_version", cbor_u64(CLIPBOARD_SCHEMA_VERSION), &a.arena),
                      cbor_entry("clips", cbor_array(&clip, 1, &a.arena), &a.arena)};
  Cbor_Value payload = cbor_map(top, 2, &a.arena);
  auto buffer = std::make_unique<Clipboard_Buffer>();
  ASSERT_TRUE(clipboard_buffer_decode(&payload, buffer.get(), "", &a.arena));
  ASSERT_EQ(buffer->clip_count, 1);
  const Clipboard_Clip& pasted = buffer->clips[0];

  struct Row {
    const char* field;
    // Whole numbers let one table hold all the fields; the speed of 2.0 loses nothing in the cast.
    int64_t project, clipboard, expected;
  } rows[] = {
      {"stream_index", loaded->stream_index, pasted.stream_index, -3},
      {"sync_clock_offset_ns", loaded->sync_clock_offset_ns, pasted.sync_clock_offset_ns, -1500},
      {"time_base_den", loaded->time_base_den, pasted.time_base_den, 90000},
      {"speed", (int64_t)loaded->speed, (int64_t)pasted.speed, 2},
      {"reversed", loaded->reversed, pasted.reversed, 1},
      {"timer_count_down", loaded->timer_count_down, pasted.timer_count_down, 0},
      {"timer_start_ns", loaded->timer_start_ns, pasted.timer_start_ns, -7},
      {"text_align", loaded->text_align, pasted.text_align, 2},
      {"text_vertical_align", loaded->text_vertical_align, pasted.text_vertical_align, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.project, r.expected) << "project load, " << r.field;
    EXPECT_EQ(r.clipboard, r.expected) << "clipboard, " << r.field;
  }
  // Releases what the decode put into the buffer before the buffer itself is freed.
  clipboard_clear(buffer.get());
}

// A track name is kept NUL-terminated: read, it ends at its first NUL (and on
// a whole character), so a loaded file saves, loads and saves to the same bytes.
TEST_F(Project_File_Test, TrackNameWithANulSavesAsItLoaded) {
  auto edit = [](Cbor_Value* root, Arena* a) {
    Cbor_Value tracks = cbor_map_get(*root, "tracks");
    ASSERT_GT(tracks.array.count, 0);
    // The length 8 is passed because the literal would otherwise end at its NUL. Reading cuts
    // "Titl\xaf" at the NUL, and then drops 0xaf, which is no whole UTF-8 character, leaving
    // "Titl".
    cbor_map_set(&tracks.array.items[0], "name", cbor_string(std::string_view("Titl\xaf\0es", 8), a), a);
  };
  std::string path = dir + "/nul.tarno";
  write_file(path, tree_bytes(edit, &files));
  ASSERT_EQ(project_load(&files, path, false), Project_Load_Result::loaded);
  bool found = false;
  for (int64_t i = 1; i <= doc->tracks.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->tracks, i)) found |= std::string(doc->tracks.records[i].name) == "Titl";
  }
  EXPECT_TRUE(found);
  std::vector<uint8_t> first = encode();
  // Loading the bytes just encoded and encoding once more has to change nothing; a name cut
  // differently the second time would show here.
  ASSERT_EQ(project_load_bytes(&files, path, path, first.data(), first.size(), false), Project_Load_Result::loaded);
  EXPECT_EQ(encode(), first);
}

// Damaged records inside a valid file: dropped or repaired one by one, and
// the pools stay consistent.
TEST_F(Project_File_Test, DamagedRecordsAreSkippedOrRepaired) {
  build_rich_document();
  auto bytes = tree_bytes(
      [](Cbor_Value* root, Arena* a) {
        Cbor_Value clips = cbor_map_get(*root, "clips");
        Cbor_Value* c = clips.array.items;
        cbor_map_set(&c[0], "handle", cbor_u64(0), a);                           // index 0
        cbor_map_set(&c[1], "type", cbor_u64(99), a);                            // enum out of range
        // Relies on the handle being the first entry of a clip record. Clips 1 and 2 name each
        // other as both prev and next, a loop that would keep a walk along the links from ending.
        cbor_map_set(&c[1], "prev", cbor_u64(c[2].map.entries[0].value.u), a);  // prev/next loop
        cbor_map_set(&c[1], "next", cbor_u64(c[2].map.entries[0].value.u), a);
        cbor_map_set(&c[2], "prev", cbor_u64(c[1].map.entries[0].value.u), a);
        cbor_map_set(&c[2], "next", cbor_u64(c[1].map.entries[0].value.u), a);
        // The low 32 bits of a handle are the slot index and the high ones a counter, here 7, so
        // this handle points at slot 40000.
        cbor_map_set(&c[3], "handle", cbor_u64((uint64_t(7) << 32) | 40000), a);  // outside the pool
        Cbor_Value tracks = cbor_map_get(*root, "tracks");
        cbor_map_set(&tracks.array.items[1], "handle", tracks.array.items[0].map.entries[0].value, a);  // repeated
        // A handle listed twice, one that is not a track of this project, and the first one again
        // in the audio list. The loader has to rebuild the lists so that no track is missing or
        // listed twice.
        Cbor_Value list[3] = {cbor_u64(1), cbor_u64(1), cbor_u64(999)};
        cbor_map_set(root, "video_tracks", cbor_array(list, 3, a), a);
        cbor_map_set(root, "audio_tracks", cbor_array(list, 1, a), a);
        cbor_map_set(root, "encoder_preset", cbor_u64(250), a);
        cbor_map_set(root, "quality_qp", cbor_u64(80), a);
        cbor_map_set(root, "bits_per_pixel", cbor_u64(0), a);
        cbor_map_set(root, "enc_keyframe_sec", cbor_u64(0), a);
        cbor_map_set(root, "markers", cbor_string("wrong type", a), a);
      },
      &files);
  write_file(dir + "/damaged.tarno", bytes);
  ASSERT_EQ(project_load(&files, dir + "/damaged.tarno", false), Project_Load_Result::loaded);
  int live_clips = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    live_clips++;
    const Clip& c = doc->clips.records[i];
    EXPECT_LE((int64_t)c.type, (int64_t)Clip_Type::color);
    EXPECT_FALSE(c.next && c.next == c.prev) << "loop kept";
    for (int64_t k = 0; k < c.effect_count; k++) EXPECT_NE(effect_get(doc, c.effects[k]), nullptr);
  }
  // Clips 0 and 3 are dropped because their handles cannot be used. Clips 1 and 2 stay, with their
  // type and links repaired.
  EXPECT_EQ(live_clips, 2);
  // each live track in exactly one list
  std::vector<int> seen(TRACK_POOL_SIZE);
  for (int64_t i = 0; i < doc->video_track_count; i++) seen[handle_index(doc->video_tracks[i])]++;
  for (int64_t i = 0; i < doc->audio_track_count; i++) seen[handle_index(doc->audio_tracks[i])]++;
  for (int64_t i = 1; i <= doc->tracks.highest_index; i++) {
    // Freed slots have to count 0, so a list that still names a dropped track fails as well.
    EXPECT_EQ(seen[(size_t)i], fixed_slot_map_is_live(&doc->tracks, i) ? 1 : 0) << i;
  }
  // Settings out of range are repaired one by one: preset 250 becomes max_quality, QP 80 becomes
  // 51, a keyframe interval of 0 becomes 1, and 0 bits per pixel becomes 0.12.
  const Render_Settings& r = state->document.render_settings;
  EXPECT_EQ(r.preset, Encoder_Preset::max_quality);
  EXPECT_EQ(r.quality_qp, 51);
  EXPECT_EQ(r.advanced.keyframe_seconds, 1);
  EXPECT_FLOAT_EQ(state->document.bits_per_pixel, 0.12f);
  // A root entry of the wrong type reads as an empty list and does not fail the load.
  EXPECT_EQ(state->document.marker_count, 0);
  // a later edit can still allocate new records
  EXPECT_NE(clip_take_slot(doc, Clip_Type::video), nullptr);
}

// Older files marked varispeed on the audio clip itself; it moves into the
// clip's audio intrinsics, which such a file does not hold yet.
TEST_F(Project_File_Test, LegacyVarispeedReachesTheAddedAudioIntrinsics) {
  Clip* audio = clip_take_slot(doc, Clip_Type::audio);
  audio->track = doc->audio_tracks[0];
  audio->track_end_ts = SEC;
  audio->speed = 1;
  Clip_Handle handle = audio->handle;
  auto bytes = tree_bytes(
      [](Cbor_Value* root, Arena* a) {
        // The flag is set on the clip and both effect lists are emptied, so the loader has to add
        // the audio intrinsics itself before it has anywhere to put varispeed.
        Cbor_Value* clip = &cbor_map_get(*root, "clips").array.items[0];
        cbor_map_set(clip, "varispeed", cbor_bool(true), a);
        cbor_map_set(clip, "effects", cbor_array(nullptr, 0, a), a);
        cbor_map_set(root, "effects", cbor_array(nullptr, 0, a), a);
      },
      &files);
  write_file(dir + "/old.tarno", bytes);
  ASSERT_EQ(project_load(&files, dir + "/old.tarno", false), Project_Load_Result::loaded);
  const Clip* loaded = clip_get(doc, handle);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->effect_count, 1);
  const Effect* intrinsics = effect_get(doc, loaded->effects[0]);
  ASSERT_NE(intrinsics, nullptr);
  ASSERT_EQ(intrinsics->params.kind, effect_intrinsic_audio);
  // The stored flag becomes a number in the effect: true turns into 1.0.
  EXPECT_EQ(intrinsics->params.intrinsic_audio.varispeed, 1.0f);
}

// A media record that lost its hash must not pull clips without media (a
// colour clip's source is 0) onto its file.
TEST_F(Project_File_Test, AMediaRecordWithoutAHashTakesNoClips) {
  // Without its hash the record would read as hash 0. Remapping 0 to the hash of take.mov would
  // then catch the colour clip, whose source is also 0.
  Asset_Hash take = world.add_media(dir + "/take.mov");
  state->document.active_media[state->document.active_media_count++] = {take, 0};
  Clip* color = clip_take_slot(doc, Clip_Type::color);
  color->track = doc->video_tracks[0];
  color->track_end_ts = SEC;
  color->speed = 1;
  Clip_Handle handle = color->handle;
  auto bytes = tree_bytes(
      [](Cbor_Value* root, Arena*) { cbor_map_remove(&cbor_map_get(*root, "media").array.items[0], "hash"); },
      &files);
  write_file(dir + "/nohash.tarno", bytes);
  ASSERT_EQ(project_load(&files, dir + "/nohash.tarno", false), Project_Load_Result::loaded);
  ASSERT_NE(clip_get(doc, handle), nullptr);
  EXPECT_EQ(clip_get(doc, handle)->src, 0u);
}

TEST_F(Project_File_Test, OverlongListsKeepTheirFirstEntries) {
  auto bytes = tree_bytes(
      [](Cbor_Value* root, Arena* a) {
        std::vector<Cbor_Value> markers, suffixes;
        for (int i = 0; i < 300; i++) {
          // The first marker has a negative time, which is read as 0. Each text is 63 letters, a
          // two-byte character and four more letters, 69 bytes; the expected length of 63 shows
          // that the cut leaves the two-byte character out whole.
          Cbor_Entry e[3] = {cbor_entry("ns", cbor_i64(i == 0 ? -5 : i), a),
                             cbor_entry("text", cbor_string(std::string(63, 'a') + "\xc3\xa9xxxx", a), a),
                             cbor_entry("color", cbor_u64(1), a)};
          markers.push_back(cbor_map(e, 3, a));
        }
        // Both limits are exceeded at once: 20 suffixes are cut to 16, and their 40 characters to
        // 32.
        for (int i = 0; i < 20; i++) suffixes.push_back(cbor_string(std::string(40, 'x'), a));
        cbor_map_set(root, "markers", cbor_array(markers.data(), (int64_t)markers.size(), a), a);
        cbor_map_set(root, "proxy_suffixes", cbor_array(suffixes.data(), (int64_t)suffixes.size(), a), a);
      },
      &files);
  write_file(dir + "/long.tarno", bytes);
  ASSERT_EQ(project_load(&files, dir + "/long.tarno", false), Project_Load_Result::loaded);
  const Project_Document& d = state->document;
  EXPECT_EQ(d.marker_count, MARKERS_MAX);
  EXPECT_EQ(d.markers[0].time, 0);
  EXPECT_EQ(d.markers[0].comment_length, 63);
  EXPECT_EQ(d.proxy_suffixes.count, 16);
  EXPECT_EQ(d.proxy_suffixes.entries[0].length, 32);
}

TEST_F(Project_File_Test, RelinkPointsEveryUseAtTheNewFile) {
  build_rich_document();
  Asset_Hash old_hash = hash_fnv1a64(dir + "/media/a.mov");
  std::string new_path = dir + "/found/a.mov";
  Asset_Hash new_hash = hash_fnv1a64(new_path);
  std::vector<std::pair<Asset_Hash, std::string>> relinked;
  files.services.user = &relinked;
  // A lambda without captures can be stored as a plain function pointer, so the list it fills is
  // passed through the user pointer.
  files.services.relink_load = [](void* u, Asset_Hash old_hash, const std::string& path, Asset_Hash) {
    ((std::vector<std::pair<Asset_Hash, std::string>>*)u)->push_back({old_hash, path});
  };
  media_relink(&files, old_hash, new_path);
  // The new file is loaded once for the relink, and not once for each clip that uses it.
  ASSERT_EQ(relinked.size(), 1u);
  EXPECT_EQ(relinked[0].first, old_hash);
  // The entry is changed in place and keeps its position and its bin, so the file does not jump in
  // the media list.
  EXPECT_EQ(state->document.active_media[0].hash, new_hash);
  EXPECT_EQ(state->document.active_media[0].bin, 0);
  int uses = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i)) {
      EXPECT_NE(doc->clips.records[i].src, old_hash);
      uses += doc->clips.records[i].src == new_hash;
    }
  }
  EXPECT_EQ(uses, 2);
}

TEST_F(Project_File_Test, DisplayPathsAreRelativeToTheProjectFolder) {
  build_rich_document();
  std::map<Asset_Hash, std::string> shown;
  files.services.user = &shown;
  files.services.display_path_set = [](void* u, Asset_Hash h, const std::string& p) {
    (*(std::map<Asset_Hash, std::string>*)u)[h] = p;
  };
  refresh_media_display_paths(&files);
  EXPECT_EQ(shown[hash_fnv1a64(dir + "/media/a.mov")], "media/a.mov");
  EXPECT_EQ(shown.size(), 3u) << "fonts have no display path here";
  // A project path without a folder gives an empty base, and a path relative to nothing stays
  // absolute, so the second refresh has to replace the short path shown before.
  state->project_path = "film.tarno";
  refresh_media_display_paths(&files);
  EXPECT_EQ(shown[hash_fnv1a64(dir + "/media/a.mov")], dir + "/media/a.mov");
}

TEST_F(Project_File_Test, FontsResolveThroughTheRegistryOrTheSystemListOnce) {
  Asset_Hash system = hash_fnv1a64("/usr/share/fonts/Serif.ttf");
  world.system_fonts[system] = "/usr/share/fonts/Serif.ttf";
  Asset_Hash unknown = 0x1234567;
  // The repeated font tests that it is written once; the unknown one tests that a hash without a
  // path is left out and logged rather than failing the save.
  for (Asset_Hash font : {system, system, unknown}) {
    Clip* c = clip_take_slot(doc, Clip_Type::text);
    c->track = doc->video_tracks[0];
    c->src = font;
    c->speed = 1;
  }
  Scoped_Arena a;
  Cbor_Value root;
  ASSERT_TRUE(project_save_gather(&files, dir, &a.arena, &root));
  Cbor_Value fonts = cbor_map_get(root, "fonts");
  ASSERT_EQ(cbor_array_count(fonts), 1);
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(fonts.array.items[0], "path")), "/usr/share/fonts/Serif.ttf");
  // The name is the file name without its folder and extension.
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(fonts.array.items[0], "name")), "Serif");
  ASSERT_FALSE(world.log.empty());
  EXPECT_EQ(world.log.back(), "[project] font " + std::to_string(unknown) + " has no resolvable path, it will not be saved");
}
