// Font assets: a font file registered in the asset registry is read whole,
// its faces parsed and named; bad files end `failed` with a log line; the
// chain look-up and removal work on what loaded.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/asset/asset.h"
#include "lib/hash/hash.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "tests/core_test.h"
#include "tests/log_capture.h"

namespace {

// Puts font files through real loader threads: installed ones, copies of them, and damaged or
// repacked ones built byte by byte. Font_Assets owns a bare asset cache; its `load` registers a
// path, drains the cache and returns the record, and the tests then read the parsed payload by
// hash. Font_Removal works inside a running core instead, because removal there also touches
// clips, the media list and the font list. Payload pointers taken before a removal are read again
// after it to see that the bytes were released.
constexpr int64_t SECOND_NS = 1000000000;
const std::string DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string WQY = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

bool _exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string _read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void _write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Writes `v` high byte first, as font files store their numbers: 0x00010000 becomes 00 01 00 00.
// The string must already reach `at` + 4, since bytes are overwritten and not appended.
void _put32(std::string* s, size_t at, uint32_t v) {
  (*s)[at] = (char)(v >> 24);
  (*s)[at + 1] = (char)(v >> 16);
  (*s)[at + 2] = (char)(v >> 8);
  (*s)[at + 3] = (char)v;
}

uint32_t _get32(const std::string& s, size_t at) {
  // The inner cast to uint8_t matters where char is signed: a byte of 0x80 would otherwise widen
  // to 0xFFFFFF80 and set the upper bits of the result.
  return ((uint32_t)(uint8_t)s[at] << 24) | ((uint32_t)(uint8_t)s[at + 1] << 16) |
         ((uint32_t)(uint8_t)s[at + 2] << 8) | (uint8_t)s[at + 3];
}

// A collection whose `faces` entries all point at one copy of `ttf`, with
// the table offsets moved past the collection header.
std::string _collection_of(const std::string& ttf, uint32_t faces) {
  // Twelve bytes of tag, version and face count, then one 4-byte offset per face: 40 faces give
  // 172, which is also where the font copy begins.
  uint32_t header = 12 + 4 * faces;
  std::string out(header, '\0');
  std::memcpy(out.data(), "ttcf", 4);
  _put32(&out, 4, 0x00010000);
  _put32(&out, 8, faces);
  for (uint32_t i = 0; i < faces; i++) _put32(&out, 12 + 4 * i, header);
  std::string font = ttf;
  // The table count is the 16-bit number at bytes 4 and 5 of the font, and it bounds the loop over
  // the table records.
  uint32_t tables = ((uint32_t)(uint8_t)font[4] << 8) | (uint8_t)font[5];
  for (uint32_t t = 0; t < tables; t++) {
    // Records are 16 bytes each from byte 12, with the table's offset 8 bytes in, so the first
    // offset field is at 20 and the second at 36. Table offsets in a collection count from the
    // start of the whole file, hence the added header length.
    size_t at = 12 + 16 * t + 8;
    _put32(&font, at, _get32(font, at) + header);
  }
  return out + font;
}

// A two-face collection: `ttf`, then a copy of it whose name table is
// hidden (its tag renamed), so the second face has no name at all.
std::string _collection_with_nameless(const std::string& ttf) {
  // Two face offsets after the 12 fixed bytes make 20, so the first copy starts at 20 and the
  // second at 20 plus the size of `ttf`.
  uint32_t header = 12 + 8;
  std::string out(header, '\0');
  std::memcpy(out.data(), "ttcf", 4);
  _put32(&out, 4, 0x00010000);
  _put32(&out, 8, 2);
  std::string fonts[2] = {ttf, ttf};
  uint32_t at = header;
  for (int f = 0; f < 2; f++) {
    _put32(&out, 12 + 4 * (uint32_t)f, at);
    uint32_t tables = ((uint32_t)(uint8_t)fonts[f][4] << 8) | (uint8_t)fonts[f][5];
    for (uint32_t t = 0; t < tables; t++) {
      size_t record = 12 + 16 * t;
      // Each copy is shifted by its own start, unlike in `_collection_of` where the faces share
      // one copy. `at` must therefore not move on until this copy's records are done.
      _put32(&fonts[f], record + 8, _get32(fonts[f], record + 8) + at);
      // The tag turns into "xame" in the second copy alone. The table's bytes and its record stay
      // in place, so the rest of that face is still a well-formed font.
      if (f == 1 && fonts[f].compare(record, 4, "name") == 0) fonts[f][record] = 'x';
    }
    at += (uint32_t)fonts[f].size();
  }
  return out + fonts[0] + fonts[1];
}

// The real procedures: fonts load through the font loader.
struct Font_Assets : ::testing::Test {
  Captured_Log log;
  std::unique_ptr<Project_Document> document = std::make_unique<Project_Document>();
  // Holds raw pointers to `document` and to the logger in `log`, and the cache's procedures are
  // made from its address. All three are members, so they outlive the cache, which TearDown
  // destroys before the members go.
  Media_Registry_Context context;
  Asset_Cache* cache = nullptr;
  std::string folder;

  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/font_assets_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    context.document = document.get();
    context.logger = &log.logger;
    cache = create_asset_cache(media_asset_procedures(&context), &log.logger);
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(asset_cache_start(cache, ASSET_LOADER_THREADS));
  }
  void TearDown() override {
    // Outstanding loads are drained before the cache is destroyed, and the folder they read from
    // is deleted last.
    asset_cache_drain(cache, -1);
    asset_cache_destroy(cache);
    std::string command = "rm -rf '" + folder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Registers and waits for the load; the record.
  Asset* load(const std::string& path) {
    // Registration returns the hash without waiting for the file; the drain below gives the loader
    // threads up to 20 seconds. The check there is an EXPECT because ASSERT macros return void and
    // cannot be used in a function that returns a value.
    Asset_Hash hash = asset_load_with_hash(cache, path, {}, false);
    EXPECT_TRUE(asset_cache_drain(cache, 20 * SECOND_NS));
    return asset_get(cache, hash);
  }
  // The record keeps its state in an atomic that the loader threads write, so it is read with
  // load() and cast back to the enum.
  Asset_State state(const Asset* a) { return (Asset_State)a->state.load(); }
};

TEST_F(Font_Assets, GoodFilesLoadWithTheirFacesAndNames) {
  struct Case {
    std::string path;
    std::vector<std::string> names;  // prefixes, one per face
  };
  std::vector<Case> cases = {
      {DEJAVU, {"DejaVu Sans"}},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", {"DejaVu Sans Mono Bold"}},
      {WQY, {"WenQuanYi Micro Hei", "WenQuanYi Micro Hei"}},
  };
  // An upper-case ending is a font too.
  if (_exists(DEJAVU)) {
    _write(folder + "/Upper.TTF", _read(DEJAVU));
    cases.push_back({folder + "/Upper.TTF", {"DejaVu Sans"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A font that is not installed is passed over, so the cases that run depend on the machine's
    // font packages.
    if (!_exists(c.path)) continue;
    Asset* a = load(c.path);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(state(a), Asset_State::loaded);
    Loaded_Font_File* f = asset_get_font(cache, a->hash);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->data, nullptr);
    EXPECT_EQ(f->size, (int64_t)_read(c.path).size());
    ASSERT_EQ(f->face_count, (int32_t)c.names.size());
    for (int32_t i = 0; i < f->face_count; i++) {
      EXPECT_EQ(f->faces[i].face_index, i);
      // rfind with position 0 tries that one place, so a result of 0 means the name begins with
      // the prefix. A longer name with the same start also passes.
      EXPECT_EQ(std::string(f->faces[i].name).rfind(c.names[(size_t)i], 0), 0u) << f->faces[i].name;
      EXPECT_GT(f->faces[i].font.glyph_count, 0);
      // The parsed face points into the file's buffer and has no copy of its own, so a Font must
      // not be used after that buffer is freed.
      EXPECT_EQ(f->faces[i].font.data, f->data);
    }
  }
}

TEST_F(Font_Assets, BadFilesFailWithALogLine) {
  // Without DejaVu Sans, 4096 x's stand in, long enough for the cuts below to give 1000 and 2048
  // bytes.
  std::string good = _exists(DEJAVU) ? _read(DEJAVU) : std::string(4096, 'x');
  std::string random(65536, '\0');
  // The fixed seed makes the same 65536 bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (char& c : random) c = (char)rng();
  std::string bad_collection = "ttcf" + std::string(8, '\0');
  _put32(&bad_collection, 4, 0x00010000);
  _put32(&bad_collection, 8, 3);  // three faces promised, no offsets follow

  struct Case {
    std::string name;
    std::string bytes;
    bool fifo;
  };
  std::vector<Case> cases = {
      {"empty.ttf", "", false},
      {"truncated.ttf", good.substr(0, 1000), false},
      {"half.otf", good.substr(0, good.size() / 2), false},
      {"random.ttf", random, false},
      {"short_collection.ttc", bad_collection, false},
      {"pipe.ttf", "", true},
      {"missing.ttf", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder + "/" + c.name;
    if (c.fifo) {
      // Opening a pipe for reading normally blocks until a writer appears, and none does here. A
      // loader stuck on it would show as a failed drain in `load`.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.name != "missing.ttf") {
      _write(path, c.bytes);
    }
    Asset* a = load(path);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(state(a), Asset_State::failed);
    Loaded_Font_File* f = asset_get_font(cache, a->hash);
    // A failed load still has a payload, but an empty one: callers have to look at `data` or
    // `face_count`, not just at the pointer.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data, nullptr);
    EXPECT_EQ(f->face_count, 0);
    // The log is shared by the cases of this test, so the search includes the path, which differs
    // for each case.
    EXPECT_NE(log.text().find("[font.load] '" + path + "'"), std::string::npos);
  }
}

TEST_F(Font_Assets, ACollectionKeepsThirtyTwoFacesAndSaysHowManyWereIgnored) {
  if (!_exists(DEJAVU)) GTEST_SKIP() << "no DejaVu Sans";
  std::string path = folder + "/forty.ttc";
  // 40 faces against a limit of 32 leave the 8 that the log line must report.
  _write(path, _collection_of(_read(DEJAVU), 40));
  Asset* a = load(path);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(state(a), Asset_State::loaded);
  Loaded_Font_File* f = asset_get_font(cache, a->hash);
  ASSERT_EQ(f->face_count, FONT_FILE_FACES_MAX);
  // The faces kept are the first 32 in file order, not a later selection.
  for (int32_t i = 0; i < f->face_count; i++) EXPECT_EQ(f->faces[i].face_index, i);
  EXPECT_NE(log.text().find("face table full at 32, ignoring the remaining 8"), std::string::npos);
}

TEST_F(Font_Assets, AFaceWithoutANameIsLeftOut) {
  if (!_exists(DEJAVU)) GTEST_SKIP() << "no DejaVu Sans";
  std::string path = folder + "/nameless.ttc";
  _write(path, _collection_with_nameless(_read(DEJAVU)));
  Asset* a = load(path);
  ASSERT_NE(a, nullptr);
  // One unusable face does not fail the file; it is dropped and the named face keeps its index 0.
  EXPECT_EQ(state(a), Asset_State::loaded);
  Loaded_Font_File* f = asset_get_font(cache, a->hash);
  ASSERT_EQ(f->face_count, 1);
  EXPECT_EQ(f->faces[0].face_index, 0);
  EXPECT_EQ(f->faces[0].name, "DejaVu Sans");
}

TEST_F(Font_Assets, TheChainIsEveryFaceOrTheOneAskedFor) {
  if (!_exists(WQY)) GTEST_SKIP() << "no collection installed";
  Asset* a = load(WQY);
  ASSERT_NE(a, nullptr);
  Loaded_Font_File* f = asset_get_font(cache, a->hash);
  ASSERT_EQ(f->face_count, 2);
  // For a file of two faces, -1 asks for both in file order and 1 for the second alone. Index 7 is
  // past the end, and the last two hashes are not registered, so those chains are empty.
  struct Case {
    Asset_Hash hash;
    int32_t face_index;
    std::vector<const Font*> want;
  };
  std::vector<Case> cases = {
      {a->hash, -1, {&f->faces[0].font, &f->faces[1].font}},
      {a->hash, 1, {&f->faces[1].font}},
      {a->hash, 7, {}},
      {a->hash + 1, -1, {}},
      {0, -1, {}},
  };
  for (const Case& c : cases) {
    // The null entry shows whether the vector is cleared: a look-up that merely appended would
    // leave it in front and the comparison would fail.
    std::vector<const Font*> out = {nullptr};  // emptied first
    font_resolve_chain(cache, c.hash, c.face_index, &out);
    EXPECT_EQ(out, c.want) << c.face_index;
  }
}

TEST_F(Font_Assets, RemovalFreesTheBytesAndUnregisters) {
  if (!_exists(DEJAVU)) GTEST_SKIP() << "no DejaVu Sans";
  Asset* a = load(DEJAVU);
  ASSERT_NE(a, nullptr);
  Asset_Hash hash = a->hash;
  // Taken from the record before the removal, because afterwards the hash finds nothing. The
  // payload itself is still read below, so removal empties it in place.
  auto* f = (Loaded_Font_File*)a->variant.data;
  ASSERT_NE(f->data, nullptr);
  EXPECT_TRUE(font_asset_remove(cache, hash));
  EXPECT_EQ(f->data, nullptr);
  EXPECT_EQ(f->face_count, 0);
  EXPECT_EQ(asset_get(cache, hash), nullptr);
  std::vector<const Font*> out;
  font_resolve_chain(cache, hash, -1, &out);
  EXPECT_TRUE(out.empty());
  // Removing a hash that is no longer registered is reported as false.
  EXPECT_FALSE(font_asset_remove(cache, hash));
  // Registered again, it loads afresh.
  Asset* again = load(DEJAVU);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(state(again), Asset_State::loaded);
}

// Removal through the real core: the font's text clips, the project media
// list, the font list and the current item.
struct Font_Removal : Core_Harness_Test {
  bool in_font_list(Asset_Hash hash) {
    // The start-up scan can be changing the entries on another thread, so they are walked under
    // the list's lock.
    std::lock_guard<std::mutex> hold(app->font_list.lock);
    for (const Font_List_Entry& e : app->font_list.entries) {
      if (e.hash == hash) return true;
    }
    return false;
  }
};

TEST_F(Font_Removal, TextClipsAreDeletedOrMovedToTheDefaultFont) {
  if (!_exists(DEJAVU)) GTEST_SKIP() << "no DejaVu Sans";
  // Some other file is the default font, so the removed one is never it
  // (the start-up scan may still change which one it is).
  font_list_add_file(&app->font_list, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                     hash_fnv1a64("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"), false);
  for (bool delete_clips : {false, true}) {
    SCOPED_TRACE(delete_clips ? "delete clips" : "keep clips");
    char dir[] = "/tmp/font_removal_XXXXXX";
    // A new folder per round gives the second round a path that was not registered in the first.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/Removed.ttf";
    _write(path, _read(DEJAVU));
    Asset_Hash font = asset_load_with_hash(app->asset_registry, path, {}, false);
    project_media_list_add(&app->project.document, font, 0);
    ASSERT_TRUE(asset_cache_drain(app->asset_registry, 20 * SECOND_NS));
    ASSERT_TRUE(core_harness_frame(&h));  // the font list learns the file
    EXPECT_TRUE(in_font_list(font));
    Loaded_Font_File* payload = asset_get_font(app->asset_registry, font);
    ASSERT_NE(payload, nullptr);
    ASSERT_NE(payload->data, nullptr);
    Timeline_Document* t = app->project.timeline;
    std::vector<Clip_Handle> clips;
    // Two clips use the font, so a removal that stopped after the first would be caught.
    for (int i = 0; i < 2; i++) {
      Clip* c = clip_take_slot(t, Clip_Type::text);
      ASSERT_NE(c, nullptr);
      c->src = font;
      c->track = t->video_tracks[0];
      // Handles are kept instead of pointers because a deleted clip's slot can be looked up by
      // handle and found gone.
      clips.push_back(c->handle);
    }
    t->focused.tag = Selected_Item_Tag::font;
    t->focused.font = font;
    // Read after the clips are set up, so the comparison at the end counts the removal's own
    // changes.
    int64_t revision = t->timeline_revision;

    font_remove(&app->media_jobs, font, delete_clips);

    EXPECT_EQ(t->focused.tag, Selected_Item_Tag::none);
    EXPECT_FALSE(h.media_listed(font));
    EXPECT_FALSE(in_font_list(font));
    EXPECT_EQ(asset_get(app->asset_registry, font), nullptr);
    EXPECT_EQ(payload->data, nullptr) << "the bytes are freed";
    for (Clip_Handle handle : clips) {
      Clip* c = clip_get(t, handle);
      if (delete_clips) {
        EXPECT_EQ(c, nullptr);
      } else {
        ASSERT_NE(c, nullptr);
        std::string default_path;
        // The clip must point at some other font that the list knows; which one it is depends on
        // the scan, so it is not named.
        EXPECT_NE(c->src, font);
        EXPECT_TRUE(font_list_path_by_hash(&app->font_list, c->src, &default_path)) << "a listed font";
      }
    }
    // Deleting both clips counts as one change: a revision of 5 becomes 6, not 7. Moving the clips
    // to another font leaves it at 5.
    EXPECT_EQ(t->timeline_revision, revision + (delete_clips ? 1 : 0));
    std::string command = std::string("rm -rf '") + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
}

TEST_F(Font_Removal, ATeardownFreesTheBytesOfLoadedFonts) {
  if (!_exists(DEJAVU)) GTEST_SKIP() << "no DejaVu Sans";
  Asset_Hash font = asset_load_with_hash(app->asset_registry, DEJAVU, {}, false);
  ASSERT_TRUE(asset_cache_drain(app->asset_registry, 20 * SECOND_NS));
  Loaded_Font_File* payload = asset_get_font(app->asset_registry, font);
  ASSERT_NE(payload, nullptr);
  ASSERT_NE(payload->data, nullptr);
  // Tears the media down without a `font_remove` first, so the bytes must be freed by this path
  // too. The payload pointer was taken earlier because the hash no longer resolves.
  media_deinit_all(&app->media_jobs);
  EXPECT_EQ(asset_get(app->asset_registry, font), nullptr);
  EXPECT_EQ(payload->data, nullptr);
  EXPECT_EQ(payload->face_count, 0);
}

}  // namespace
