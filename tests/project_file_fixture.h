/*
 * Lets tests save and load projects against in-memory maps instead of the real asset registry,
 * fonts and track heights. SetUp points the file services at the fixture's Fake_World through
 * their user pointer, and the document's own media hook at the same world through current_world(),
 * so both sides see one registry. build_rich_document then fills the document and the world
 * together, and encode turns the result into file bytes. Two free helpers stage interrupted saves:
 * one kills a forked writer just before its rename, the other backdates a file it could have left.
 * The base fixture has to create the state before any of this wiring.
 */
#pragma once
// A project state wired to a fake asset registry, system font list and
// track-height table, with a document that uses every part of the project
// file: media and fonts, all clip types, effects with keyframes,
// transitions, markers, bins, suffixes and export settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/hash/hash.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/project/load.h"
#include "tests/project_fixture.h"

struct Fake_Media {
  std::string path;
  Media_Sequence sequence;
  Proxy_Role role;
  Asset_Hash proxy;
  bool use_proxy;
  bool font;
};

// assets and loaded are keyed by the FNV-1a hash of the path, so a test can work out a handle from
// a path alone. They are separate maps because an asset can be registered and still not be loaded.
struct Fake_World {
  std::map<Asset_Hash, Fake_Media> assets;
  std::map<Asset_Hash, std::string> system_fonts;
  std::map<Asset_Hash, bool> loaded;
  std::map<Track_Handle, int64_t> heights;
  std::vector<Pending_Proxy> proxy_links;
  std::vector<std::string> log;
  std::vector<std::string> queued;

  Asset_Hash add_media(const std::string& path, bool font = false) {
    Asset_Hash h = hash_fnv1a64(path);
    assets[h] = {path, {}, Proxy_Role::none, 0, false, font};
    loaded[h] = true;
    return h;
  }
};

inline void install_fake_world(Project_Files* files, Fake_World* w) {
  Project_File_Services& s = files->services;
  s.user = w;
  s.log = [](void* u, Project_Log_Level, const char* line) { ((Fake_World*)u)->log.push_back(line); };
  // Only a font fills in *path; for media the enum value is the whole answer and *path stays as
  // the caller left it.
  s.asset_lookup = [](void* u, Asset_Hash h, std::string* path) {
    Fake_World* w = (Fake_World*)u;
    auto it = w->assets.find(h);
    if (it == w->assets.end()) return Asset_Lookup::none;
    if (!it->second.font) return Asset_Lookup::media;
    *path = it->second.path;
    return Asset_Lookup::font;
  };
  s.system_font_by_hash = [](void* u, Asset_Hash h, std::string* path) {
    Fake_World* w = (Fake_World*)u;
    auto it = w->system_fonts.find(h);
    if (it == w->system_fonts.end()) return false;
    *path = it->second;
    return true;
  };
  // A track without an entry returns false and leaves *height untouched.
  s.track_height_get = [](void* u, Track_Handle t, int64_t* height) {
    Fake_World* w = (Fake_World*)u;
    auto it = w->heights.find(t);
    if (it == w->heights.end()) return false;
    *height = it->second;
    return true;
  };
  s.track_height_set = [](void* u, Track_Handle t, int64_t height) { ((Fake_World*)u)->heights[t] = height; };
  // Records each request in queued, repeats included, but keeps an entry that already exists along
  // with its role and sequence. It does not touch loaded, so a newly queued path reports false
  // from media_loaded until the test sets loaded for its hash.
  s.asset_load = [](void* u, const std::string& path, const Media_Sequence* seq) {
    Fake_World* w = (Fake_World*)u;
    Asset_Hash h = hash_fnv1a64(path);
    w->queued.push_back(path);
    if (!w->assets.count(h)) w->assets[h] = {path, seq ? *seq : Media_Sequence{}, Proxy_Role::none, 0, false, false};
    return h;
  };
  s.media_loaded = [](void* u, Asset_Hash h) {
    Fake_World* w = (Fake_World*)u;
    auto it = w->loaded.find(h);
    return it != w->loaded.end() && it->second;
  };
  // The link lands on the entry of p->media and is refused when that media is not registered. The
  // proxy's own entry is neither looked up nor changed, and a refused link is not recorded in
  // proxy_links.
  s.proxy_link_set = [](void* u, const Pending_Proxy* p) {
    Fake_World* w = (Fake_World*)u;
    auto it = w->assets.find(p->media);
    if (it == w->assets.end()) return false;
    w->proxy_links.push_back(*p);
    it->second.role = p->role;
    it->second.proxy = p->proxy;
    it->second.use_proxy = p->use_proxy;
    return true;
  };
}

// Runs `write` in a child whose writer stops before its rename, runs
// `while_stopped` (when given) with the writer still alive there, and kills
// the child with SIGKILL. true when the child died by the signal.
inline bool kill_writer_before_rename(File_Write_Hooks* hooks, const std::function<void()>& write,
                                      const std::function<void()>& while_stopped = {}) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Set after the fork, so only the child's copy of the hooks changes and the parent can go on
    // saving with its own.
    hooks->user = &ready[1];
    // Reports one byte through the pipe and then never returns, which holds the writer just short
    // of its rename. The loop is needed because pause returns after a handled signal.
    hooks->before_rename = [](void* u, const char*) {
      char c = 1;
      (void)!::write(*(int*)u, &c, 1);
      for (;;) pause();
    };
    write();
    // Reached only when the write came back without stopping in the hook. _exit skips the exit
    // handlers and stdio buffers copied from the parent, which would otherwise run or be flushed
    // twice.
    _exit(0);
  }
  char c = 0;
  // Blocks until the byte from the hook arrives, so while_stopped sees the files exactly as they
  // are before the rename.
  bool stopped = read(ready[0], &c, 1) == 1;
  if (stopped && while_stopped) while_stopped();
  // SIGKILL cannot be caught, so no cleanup code of the writer gets to run.
  kill(child, SIGKILL);
  int status = 0;
  // Reaps the child and yields the status that tells death by signal from a normal exit.
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
  return stopped && WIFSIGNALED(status);
}

// Dates `path` (not what a link points at) ten minutes back, as a file a
// killed writer left long ago.
inline void make_stale(const std::string& path) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 600;
  times[1] = times[0];
  // Entry 0 is the access time and entry 1 the modification time; both get the old date. A failure
  // is reported and ends only this helper, not the calling test.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The registry the document's own media hook reads (its user slot belongs to
// the recorder).
inline Fake_World*& current_world() {
  // A static inside an inline function is one object for the whole program, so each translation
  // unit that includes this header shares the pointer.
  static Fake_World* world = nullptr;
  return world;
}

class Project_File_Test : public Project_Test {
 protected:
  void SetUp() override {
    // Creates the state and installs the recorder, which the lines below build on.
    Project_Test::SetUp();
    files.state = state;
    files.config = &config;
    install_fake_world(&files, &world);
    current_world() = &world;
    // Answers for media only; a font counts as not found. out->path points into the string held by
    // the registry, so it is good only while that entry stays in assets with its path unchanged.
    state->services.media_entry = [](void*, Asset_Hash h, History_Media* out) {
      Fake_World& w = *current_world();
      auto it = w.assets.find(h);
      if (it == w.assets.end() || it->second.font) return false;
      *out = {};
      out->hash = h;
      out->path = it->second.path.c_str();
      out->path_length = (int64_t)it->second.path.size();
      out->sequence = it->second.sequence;
      out->proxy_role = it->second.role;
      out->proxy = it->second.proxy;
      out->use_proxy = it->second.use_proxy;
      return true;
    };
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tarno_project_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Goes before the base TearDown, which destroys the state that files.state points at.
    project_files_fini(&files);
    std::filesystem::remove_all(dir);
    Project_Test::TearDown();
  }

  Effect* effect_of(Clip* c, int64_t k) { return effect_get(doc, c->effects[k]); }

  // Appends n linear keys half a second apart, in rising time order. With n = 3 they are 0 at 0 s,
  // 0.25 at 0.5 s and 0.5 at 1 s.
  void add_keyframes(Effect* e, int64_t channel, int n) {
    Keyframe_Channel* ch = &e->channels[channel];
    ch->enabled = true;
    for (int i = 0; i < n; i++) {
      Keyframe k = {};
      k.time_ns = i * SEC / 2;
      k.value = 0.25f * (float)i;
      k.preset = Keyframe_Preset::linear;
      ASSERT_TRUE(keyframe_array_insert(&ch->keyframes, ch->keyframes.count, k));
    }
  }

  // Every part of the file in use.
  void build_rich_document() {
    // The video, its proxy and the font lie below the project's folder and the image sequence
    // outside it, so the document holds both kinds of path.
    state->project_path = dir + "/film.tarno";
    Asset_Hash video = world.add_media(dir + "/media/a.mov");
    Asset_Hash proxy = world.add_media(dir + "/media/a_proxy.mov");
    // The source names its proxy by hash, while the proxy's entry carries only its role.
    world.assets[video].role = Proxy_Role::source;
    world.assets[video].proxy = proxy;
    world.assets[video].use_proxy = true;
    world.assets[proxy].role = Proxy_Role::proxy;
    Asset_Hash seq = world.add_media("/elsewhere/frames/img_0001.png");
    world.assets[seq].sequence = {1, 120, 4, 0};
    Asset_Hash font = world.add_media(dir + "/fonts/Sans.ttf", true);
    Project_Document* d = &state->document;
    std::memset(d->active_media, 0, 4 * sizeof(Active_Media));  // padding is compared too
    Asset_Hash list[4] = {video, proxy, seq, font};
    for (int i = 0; i < 4; i++) d->active_media[i].hash = list[i];
    // Files the proxy under bin 7, the bin entered in bins[0] below.
    d->active_media[1].bin = 7;
    d->active_media_count = 4;
    std::memset(d->sequence_rates, 0, sizeof(Sequence_Rate));
    d->sequence_rates[0].media = seq;
    d->sequence_rates[0].frame_rate = 24;
    d->sequence_rate_count = 1;
    d->bins[0] = {7, 0, 5, "Shots"};
    d->bin_count = 1;
    d->next_bin_id = 7;
    marker_add(state, 3 * SEC, (const uint8_t*)"first", 5);
    marker_add(state, 1 * SEC, (const uint8_t*)"\xc3\xa9t\xc3\xa9", 6);
    d->markers[0].color = 0xff00ff00u;
    Fixed_List16_Entry suffix = {6, "_proxy"};
    fixed_list16_push(&d->proxy_suffixes, suffix);
    d->render_settings.rate_method = Encoder_Rate_Method::qvbr;
    d->render_settings.quality_qp = 30;
    d->render_settings.two_pass = true;
    d->render_settings.advanced.lookahead_frames = 12;
    d->render_settings.encoder = Encoder_Kind::vulkan;
    files.render_filename = "cut";
    files.render_dir = "/exports";
    doc->encode_begin = 10;
    doc->has_encode_begin = true;
    doc->playhead.store(2 * SEC);

    Track_Handle v1 = doc->video_tracks[0], a1 = doc->audio_tracks[0];
    Track_Handle v2 = track_create(doc, true);
    std::snprintf(track_get(doc, v2)->name, 64, "Titles");
    track_get(doc, v2)->flags |= track_locked;
    // Only this track gets a height, so a lookup for the others takes the false path.
    world.heights[v1] = 80;

    Clip* c1 = add_clip(v1, 0, 5 * SEC);
    c1->src = video;
    // 1.1 has no exact binary form, so a lossy conversion on the way through the file would show.
    c1->speed = 1.1f;
    c1->sync_clock_offset_ns = -42;
    c1->sync_group = 3;
    add_keyframes(effect_of(c1, 0), 0, 3);
    Clip* c2 = add_clip(a1, 0, 5 * SEC, Clip_Type::audio);
    c2->src = video;
    c2->reversed = true;
    // The video and audio clips share source and span and are linked by handle in both directions;
    // set the two fields as a pair.
    c1->next = c2->handle;
    c2->prev = c1->handle;
    transition_add(doc, c1, Transition_Kind::fade_in, SEC / 2, false);
    // SEC / 3 truncates to 333333333 ns, a length that rounding to milliseconds would change.
    transition_add(doc, c2, Transition_Kind::ramp_out, SEC / 3, false);
    Clip* title = clip_take_slot(doc, Clip_Type::text);
    title->track = v2;
    title->src = font;
    title->track_end_ts = 2 * SEC;
    title->speed = 1;
    title->content_type = Text_Content_Type::timer;
    title->timer_fraction = Timer_Fraction::two_digits;
    title->text_align = 1;
    // The last three bytes encode one UTF-8 character, so the text is 9 bytes long but has 7
    // characters.
    ASSERT_TRUE(clip_text_set(doc, title, "Hello \xe2\x9c\x93"));
    Clip* color = clip_take_slot(doc, Clip_Type::color);
    color->track = v2;
    color->timeline_start = 6 * SEC;
    // track_end_ts holds a length here, as in fixture_add_clip: this clip covers 6 s to 7 s.
    color->track_end_ts = SEC;
    color->speed = 1;
    // The title did not go through add_clip, which attaches an effect, so this has to run before
    // the next line asks for its effect 0.
    project_add_mandatory_effects(state);
    add_keyframes(effect_of(title, 0), 0, 2);
    // Many fields were written directly after add_clip raised the revision, so it is raised once
    // more at the end.
    doc->timeline_revision++;
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result; after a failure the
  // test goes on with whatever bytes holds.
  std::vector<uint8_t> encode() {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(project_encode(&files, project_save_base_folder(state->project_path, state->project_path), &bytes));
    return bytes;
  }

  // An empty vector still creates or truncates the file; fwrite is skipped because data() may then
  // be null.
  void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // Drops the status and error text, so a test that cares why a read failed has to call
  // file_read_all itself.
  std::string read_file(const std::string& path) {
    std::string out, error;
    file_read_all(path, PROJECT_FILE_MAX_BYTES, &out, &error);
    return out;
  }

  Project_Files files = {};
  App_Config config = {};
  Fake_World world;
  std::string dir;
};
