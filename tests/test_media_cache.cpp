// Media cache files and the waveform builder on fixtures the ffmpeg command
// line makes at test time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <string>
#include <vector>

#include "lib/container/half.h"
#include "lib/hash/hash.h"
#include "src/dynamic/media/cache.h"
#include "src/dynamic/media/waveform.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"

namespace {

// True only when the command exits with status 0. The arguments go through the shell, so a caller
// can pass several options in one string, but a path with a space in it would be split. -y lets a
// fixture overwrite an older file, and -nostdin keeps ffmpeg off the test runner's input.
bool ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Creates the file or replaces its whole content. The ASSERT macros return from this helper only,
// so after a failure here the calling test still runs on, with the failure recorded.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  ::close(fd);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::string s = read_file(path);
  return {s.begin(), s.end()};
}

// Appends the low `bytes` bytes of v, lowest byte first, whatever the byte order of the machine:
// put(&b, 0x0102, 2) appends 02 01. The crafted headers, the payloads and the expected cache key
// are all built with it, so they state the stored byte order.
void put(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out->push_back((uint8_t)(v >> (8 * i)));
}

// A project folder, a global folder and a source file in a private place.
struct Cache_Place {
  Temp_Folder tmp;
  Media_Cache_Folders folders;
  Media_Cache_Source source;
  Captured_Log log;

  // Makes the project folder but neither its cache folder nor the global folder, so that the tests
  // can see who creates those. The stream index goes into the source and so into the cache file
  // names.
  explicit Cache_Place(int32_t stream = 0) {
    ::mkdir((tmp.path + "/project").c_str(), 0777);
    folders = {tmp.path + "/project/edit.tarno", "", tmp.path + "/global/media_cache"};
    // The length has to equal the size given to `source` below. The content is not audio, which
    // does not matter to the cache functions: they are handed ready results to store.
    write_bytes(tmp.path + "/clip.wav", std::vector<uint8_t>(1000, 7));
    source = {"clip.wav", tmp.path + "/clip.wav", 1000, stream};
  }
  // Path of the file in the first candidate folder, where a write lands as long as the project
  // folder can take it.
  std::string project_file(Media_Cache_Kind kind) const {
    return tmp.path + "/project/cache/" + media_cache_file_name(&source, kind);
  }
  // Path of the file in the fallback folder, used when the project's cache folder cannot be
  // written.
  std::string global_file(Media_Cache_Kind kind) const {
    return folders.user_media_cache + "/" + media_cache_file_name(&source, kind);
  }
  // Sets the access and modification times by path and leaves name and size alone. The cache file
  // name therefore stays the same, and only the time stored in the header can tell that the source
  // has changed.
  void touch_source(int64_t seconds) const {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.stat_path.c_str(), times, 0), 0);
  }
};

// Fifty points whose four arrays all differ, so that arrays swapped in the file would show up on
// reading. Point 10, for example, has peak 0.2, rms 0.1, low 10 and high 245. The loader takes the
// ratio as an argument and refuses a file with another one.
Multiwave sample_waveform(int64_t ratio = 400) {
  Multiwave m = {ratio, {}, {}, {}, {}};
  for (int i = 0; i < 50; i++) {
    m.peak.push_back(half_from_float((float)i / 50.0f));
    m.rms.push_back(half_from_float((float)i / 100.0f));
    m.low.push_back((uint8_t)i);
    m.high.push_back((uint8_t)(255 - i));
  }
  return m;
}

// The three steps have to run in this order on one writer. The && chain stops at the first
// failure, so media_cache_end is reached only after the payload has been written in full.
bool write_waveform(const Cache_Place& c, const Multiwave& m) {
  Media_Cache_Writer w;
  return media_cache_begin(&c.folders, &c.source, Media_Cache_Kind::waveform, &c.log.logger, &w) &&
         media_waveform_cache_write(&m, 1, &w) && media_cache_end(&w);
}

// Ten entries with pts from -1000 to 8000. The start time, last pts and start index are set apart
// from the entries, so a load has to bring back the stored fields and cannot pass by working them
// out from the frames.
Video_Frame_Index sample_index() {
  Video_Frame_Index index = {-1000, 9000, 1, {}, {}, false};
  for (int i = 0; i < 10; i++) {
    Media_Frame_Index_Entry e;
    std::memset(&e, 0xAB, sizeof e);  // the padding must not reach the file
    e.pts = -1000 + 1000 * i;
    // Entry 3 carries a negative offset, which has to survive the round trip as -1 next to
    // ordinary offsets such as 16384 for entry 4.
    e.byte_offset = i == 3 ? -1 : 4096 * i;
    // True for entries 0, 4 and 8, which gives the 3 keyframes expected in the cache hit message.
    e.is_intraframe = i % 4 == 0;
    index.frames.push_back(e);
  }
  return index;
}

// Rebuilds the key independently: CRC-32 over the name without a terminator, then the size as 8
// bytes and the stream index as 4, both lowest byte first. Changing any of this renames every
// cache file, and existing ones would no longer be found.
TEST(Media_Cache, NameIsTheChainedCrcOfNameSizeAndStream) {
  // All eight bytes of the size differ, so a key that took them in another order or dropped some
  // would not match.
  Media_Cache_Source s = {"clip.wav", "", 0x0102030405060708, 3};
  std::vector<uint8_t> bytes = {'c', 'l', 'i', 'p', '.', 'w', 'a', 'v'};
  put(&bytes, 0x0102030405060708, 8);
  put(&bytes, 3, 4);
  uint32_t key = hash_crc32(bytes.data(), bytes.size());
  EXPECT_EQ(media_cache_key(&s), key);
  char expected[16];
  // Padded to eight hex digits, so a key with leading zeros still gives a name of the same length.
  snprintf(expected, sizeof expected, "%08x", key);
  struct {
    Media_Cache_Kind kind;
    const char* extension;
  } kinds[] = {{Media_Cache_Kind::intraframe_index, ".ifi"},
               {Media_Cache_Kind::video_gradient, ".ubr"},
               {Media_Cache_Kind::waveform, ".mw"}};
  for (auto k : kinds) EXPECT_EQ(media_cache_file_name(&s, k.kind), std::string(expected) + k.extension);
  // Two streams of one source must not share a cache file, so the stream index alone has to change
  // the key.
  Media_Cache_Source other_stream = s;
  other_stream.stream_index = 4;
  EXPECT_NE(media_cache_key(&other_stream), key);
}

// The candidates are listed in the order they are tried: a folder named cache beside the project
// file, then the setting if there is one, otherwise the user folder. Without a project path the
// first one drops out.
TEST(Media_Cache, FolderCandidates) {
  struct Case {
    const char* project_path;
    const char* cache_dir;
    std::vector<std::string> dirs;
  } cases[] = {
      {"/work/a/edit.tarno", "", {"/work/a/cache", "/user/media_cache"}},
      {"/work/a/edit.tarno", "/setting", {"/work/a/cache", "/setting"}},
      {"/edit.tarno", "", {"/cache", "/user/media_cache"}},
      {"edit.tarno", "", {"cache", "/user/media_cache"}},
      {"", "", {"/user/media_cache"}},
      {"", "/setting", {"/setting"}},
      {"/setting/x", "/setting", {"/setting/cache", "/setting"}},
  };
  // The edge cases are in how the parent folder is cut off: "/edit.tarno" must give "/cache" with
  // a single slash, and a bare "edit.tarno" gives the relative "cache".
  for (const Case& c : cases) {
    Media_Cache_Folders f = {c.project_path, c.cache_dir, "/user/media_cache"};
    EXPECT_EQ(media_cache_candidates(&f), c.dirs) << c.project_path << " | " << c.cache_dir;
  }
  Cache_Place place;
  // A read misses without making a folder; the first write makes it.
  Media_Cache_File file;
  EXPECT_FALSE(media_cache_open(&place.folders, &place.source, Media_Cache_Kind::video_gradient, &file));
  struct stat none;
  EXPECT_NE(::stat((place.tmp.path + "/project/cache").c_str(), &none), 0);
  std::vector<uint32_t> colours = {0xFF0000FF};
  ASSERT_TRUE(media_gradient_cache_write(&place.folders, &place.source, &place.log.logger, colours));
  EXPECT_EQ(media_cache_dir(&place.folders), place.tmp.path + "/project/cache");
  struct stat st;
  EXPECT_TRUE(::stat((place.tmp.path + "/project/cache").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Follows all three kinds through write, stored bytes, load and log message, then changes the
// source in two ways. A new size alters the key and so the file name looked for; a new
// modification time leaves the name alone and is caught by the header.
TEST(Media_Cache, EachKindRoundTripsAndATouchedSourceIsAMiss) {
  Cache_Place c;
  Video_Frame_Index index = sample_index();
  std::vector<uint32_t> colours = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF};
  Multiwave wave = sample_waveform();
  ASSERT_TRUE(media_intraframe_cache_write(&c.folders, &c.source, &c.log.logger, &index));
  ASSERT_TRUE(media_gradient_cache_write(&c.folders, &c.source, &c.log.logger, colours));
  ASSERT_TRUE(write_waveform(c, wave));

  // The layout as stored: header, then the payload; padding written as zeros.
  std::vector<uint8_t> ifi = read_bytes(c.project_file(Media_Cache_Kind::intraframe_index));
  // 32 bytes of header, 24 of fixed fields (two pts of 8, start index and count of 4 each) and ten
  // entries of 24, together 296.
  ASSERT_EQ(ifi.size(), 32u + 24 + 24 * 10);
  // Four bytes of magic followed by version 4 with its lowest byte first. memcmp is needed because
  // the expected bytes contain zeros, at which a string comparison would stop.
  EXPECT_EQ(std::memcmp(ifi.data(), "IFI0\x04\0\0\0", 8), 0);
  // The complete flag follows the magic (4), version (4), modification time (8) and source size
  // (8), hence offset 24.
  EXPECT_EQ(ifi[24], 1) << "complete";
  for (size_t i = 0; i < 10; i++) {
    // Entries begin at 56, after the header and fixed fields. Each uses 17 bytes, two 8-byte
    // numbers and the flag, and the other 7 are padding. For entry 3, which begins at 128, this
    // checks bytes 145 to 151. sample_index filled them with 0xAB, so a raw copy of the struct
    // would fail here.
    for (size_t k = 17; k < 24; k++) ASSERT_EQ(ifi[56 + 24 * i + k], 0) << "padding of entry " << i;
  }
  // After the header come a 4-byte count and 4 bytes for each of the 3 colours.
  EXPECT_EQ(read_bytes(c.project_file(Media_Cache_Kind::video_gradient)).size(), 32u + 4 + 12);
  // After the header come 5 bytes of magic and level count, 20 bytes of offset, point count and
  // ratio, and 6 bytes a point: two 2-byte halves for peak and rms, one byte each for low and
  // high.
  EXPECT_EQ(read_bytes(c.project_file(Media_Cache_Kind::waveform)).size(), 32u + 5 + 20 + 6 * 50);

  Video_Frame_Index index_back;
  std::vector<uint32_t> colours_back;
  Multiwave wave_back;
  ASSERT_TRUE(media_intraframe_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, &index_back));
  ASSERT_TRUE(media_gradient_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, &colours_back));
  ASSERT_TRUE(media_waveform_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, 400, &wave_back));
  EXPECT_EQ(index_back.start_time_pts, -1000);
  EXPECT_EQ(index_back.last_frame_pts, 9000);
  EXPECT_EQ(index_back.start_index, 1);
  ASSERT_EQ(index_back.frames.size(), 10u);
  for (size_t i = 0; i < 10; i++) {
    EXPECT_EQ(index_back.frames[i].pts, index.frames[i].pts);
    EXPECT_EQ(index_back.frames[i].byte_offset, index.frames[i].byte_offset);
    EXPECT_EQ(index_back.frames[i].is_intraframe, index.frames[i].is_intraframe);
  }
  EXPECT_EQ(colours_back, colours);
  EXPECT_EQ(wave_back.peak, wave.peak);
  EXPECT_EQ(wave_back.rms, wave.rms);
  EXPECT_EQ(wave_back.low, wave.low);
  EXPECT_EQ(wave_back.high, wave.high);
  std::string log = c.log.text();
  EXPECT_NE(log.find("[clip.wav] intraframe index cache hit: 10 frames, 3 keyframes"), std::string::npos) << log;
  EXPECT_NE(log.find("[clip.wav] video gradient cache hit: 3 frames"), std::string::npos);
  EXPECT_NE(log.find("[clip.wav] waveform cache hit: 50 points"), std::string::npos);

  // Another version of the source: a new modification time or another size.
  Media_Cache_Source resized = c.source;
  // The file on disk is untouched; only the caller's idea of its size differs, and that alone must
  // be enough for a miss.
  resized.size = 1001;
  EXPECT_FALSE(media_waveform_cache_load(&c.folders, &resized, "clip.wav", &c.log.logger, 400, &wave_back));
  c.touch_source(1000000);
  EXPECT_FALSE(media_intraframe_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, &index_back));
  EXPECT_FALSE(media_gradient_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, &colours_back));
  EXPECT_FALSE(media_waveform_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, 400, &wave_back));
  // The next build rewrites the same names.
  ASSERT_TRUE(write_waveform(c, wave));
  EXPECT_TRUE(media_waveform_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, 400, &wave_back));
}

// A header that matches the place's source, followed by `payload`.
std::vector<uint8_t> crafted(const Cache_Place& c, const char* magic, uint32_t version,
                             const std::vector<uint8_t>& payload, uint32_t complete = 1) {
  struct stat st;
  ::stat(c.source.stat_path.c_str(), &st);
  // The fields must add up to the 32 bytes the loaders expect: magic 4, version 4, time 8, size 8,
  // complete flag 4 and four zero bytes.
  std::vector<uint8_t> b(magic, magic + 4);
  put(&b, version, 4);
  // The time is held in whole nanoseconds, so 1000000 s is stored as 10^15. It is read from the
  // real file, because a time that did not match would turn every case into a miss and hide the
  // fault being tested.
  put(&b, (uint64_t)st.st_mtim.tv_sec * 1000000000 + (uint64_t)st.st_mtim.tv_nsec, 8);
  put(&b, (uint64_t)c.source.size, 8);
  put(&b, complete, 4);
  put(&b, 0, 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// `count` is what the file claims and `entries` is how many really follow, so a test can make the
// two disagree. ifi_payload(0, 3, 2) claims 72 bytes of entries and holds 48.
std::vector<uint8_t> ifi_payload(int32_t start, uint32_t count, size_t entries) {
  std::vector<uint8_t> p;
  put(&p, 0, 8);
  put(&p, 100, 8);
  put(&p, (uint32_t)start, 4);
  put(&p, count, 4);
  for (size_t i = 0; i < entries; i++) {
    put(&p, i * 10, 8);
    put(&p, i * 100, 8);
    // One 8-byte value covers the flag byte and the seven zero bytes of padding after it.
    put(&p, 1, 8);
  }
  return p;
}

// As with the index, the claimed number of points and the bytes that follow are separate. The
// offset counts from the start of the payload: 5 bytes of magic and level count plus 20 of level
// fields make 25 the first byte of the points, and two points need 12 bytes.
std::vector<uint8_t> mw_payload(uint64_t offset, uint64_t points, uint32_t ratio, size_t point_bytes) {
  std::vector<uint8_t> p = {'m', 'w', '0', '0', 1};
  put(&p, offset, 8);
  put(&p, points, 8);
  put(&p, ratio, 4);
  p.resize(p.size() + point_bytes, 0);
  return p;
}

// Each file is valid but for the one thing its case names, and the valid cases show that the
// crafting itself is right. Limits are tried on both sides: with 2 entries a start index of 2 is
// accepted and 3 is not. For 1 << 61 points, 6 bytes each would not fit a signed 64-bit size, so
// the count has to be checked before it is used in a product.
TEST(Media_Cache, CraftedFilesAreMissesWithoutACrash) {
  // Claims over four billion colours and holds one, so a loader that allocated by the count before
  // comparing it with the file size would ask for about 16 GiB.
  std::vector<uint8_t> ubr_huge;
  put(&ubr_huge, 0xFFFFFFFF, 4);
  put(&ubr_huge, 0x11223344, 4);
  struct Case {
    const char* name;
    Media_Cache_Kind kind;
    const char* magic;
    uint32_t version;
    std::vector<uint8_t> payload;
    uint32_t complete;
    size_t cut;  // bytes kept; 0: all
    bool hit;
  } cases[] = {
      {"valid index", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(0, 2, 2), 1, 0, true},
      {"index start at the count", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(2, 2, 2), 1, 0, true},
      {"interrupted build", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(0, 2, 2), 0, 0, false},
      {"old version", Media_Cache_Kind::intraframe_index, "IFI0", 3, ifi_payload(0, 2, 2), 1, 0, false},
      {"wrong magic", Media_Cache_Kind::intraframe_index, "UBR0", 4, ifi_payload(0, 2, 2), 1, 0, false},
      {"truncated header", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(0, 2, 2), 1, 20, false},
      {"truncated fields", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(0, 2, 2), 1, 40, false},
      {"count of 0", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(0, 0, 0), 1, 0, false},
      {"huge count", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(0, 0xFFFFFFFF, 2), 1, 0, false},
      {"short entries", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(0, 3, 2), 1, 0, false},
      {"start past the count", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(3, 2, 2), 1, 0, false},
      {"negative start", Media_Cache_Kind::intraframe_index, "IFI0", 4, ifi_payload(-1, 2, 2), 1, 0, false},
      {"strip count of 0", Media_Cache_Kind::video_gradient, "UBR0", 2, {0, 0, 0, 0}, 1, 0, false},
      {"strip huge count", Media_Cache_Kind::video_gradient, "UBR0", 2, ubr_huge, 1, 0, false},
      {"strip short count", Media_Cache_Kind::video_gradient, "UBR0", 2, {1, 0}, 1, 0, false},
      {"valid waveform", Media_Cache_Kind::waveform, "MW00", 3, mw_payload(25, 2, 400, 12), 1, 0, true},
      {"waveform ratio 401", Media_Cache_Kind::waveform, "MW00", 3, mw_payload(25, 2, 401, 12), 1, 0, false},
      {"waveform no payload", Media_Cache_Kind::waveform, "MW00", 3, {}, 1, 0, false},
      {"waveform no levels", Media_Cache_Kind::waveform, "MW00", 3, {'m', 'w', '0', '0', 0}, 1, 0, false},
      {"waveform huge points", Media_Cache_Kind::waveform, "MW00", 3, mw_payload(25, 1ull << 61, 400, 12), 1, 0,
       false},
      {"waveform offset past the end", Media_Cache_Kind::waveform, "MW00", 3, mw_payload(1u << 30, 2, 400, 12), 1,
       0, false},
      {"waveform points cut", Media_Cache_Kind::waveform, "MW00", 3, mw_payload(25, 2, 400, 12), 1, 32 + 30,
       false},
  };
  for (const Case& k : cases) {
    // A new place for each case, so that no file from an earlier case can be found.
    Cache_Place c;
    std::vector<uint8_t> bytes = crafted(c, k.magic, k.version, k.payload, k.complete);
    // The cuts fall in different parts: 20 is inside the header, 40 is 8 bytes into the index's
    // fixed fields, and 62 leaves 5 of the 12 bytes of points.
    if (k.cut) bytes.resize(k.cut);
    ::mkdir((c.tmp.path + "/project/cache").c_str(), 0777);
    write_bytes(c.project_file(k.kind), bytes);
    bool hit = false;
    if (k.kind == Media_Cache_Kind::intraframe_index) {
      Video_Frame_Index index;
      hit = media_intraframe_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, &index);
    } else if (k.kind == Media_Cache_Kind::video_gradient) {
      std::vector<uint32_t> colours;
      hit = media_gradient_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, &colours);
    } else {
      Multiwave wave;
      hit = media_waveform_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, 400, &wave);
    }
    EXPECT_EQ(hit, k.hit) << k.name;
  }
  // A sparse file claiming more than any cache file holds is not read at all.
  Cache_Place c;
  ASSERT_TRUE(write_waveform(c, sample_waveform()));
  // Growing the file keeps its valid beginning, so the size is the only reason left to refuse it.
  // The added part is a hole and takes next to no disk space.
  ASSERT_EQ(::truncate(c.project_file(Media_Cache_Kind::waveform).c_str(), MEDIA_CACHE_FILE_MAX + 1), 0);
  Multiwave wave;
  EXPECT_FALSE(media_waveform_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, 400, &wave));
}

// The name in the cache folder may be held by something other than a regular file. Loading must
// refuse it, and the next write must replace the name itself instead of writing through it.
TEST(Media_Cache, LinksAndFifosAtTheNameAreMissesAndTargetsStayUntouched) {
  struct Case {
    const char* name;
    bool fifo;
    bool link_to_valid_file;
  } cases[] = {{"link to a private file", false, false}, {"link to a valid cache file", false, true},
               {"fifo", true, false}};
  for (const Case& k : cases) {
    Cache_Place c;
    Multiwave wave = sample_waveform(), back;
    std::string name = c.project_file(Media_Cache_Kind::waveform);
    std::string target = c.tmp.path + "/precious";
    ::mkdir((c.tmp.path + "/project/cache").c_str(), 0777);
    if (k.link_to_valid_file) {
      ASSERT_TRUE(write_waveform(c, wave));
      // Moving a real cache file to the target gives the link content that would load, so the miss
      // can come only from the name being a link.
      ASSERT_EQ(::rename(name.c_str(), target.c_str()), 0);
    } else {
      write_bytes(target, {'k', 'e', 'e', 'p'});
    }
    // Kept to show after the write that nothing went through the link. In the FIFO case nothing
    // points at the target, and the comparison holds as well.
    std::vector<uint8_t> before = read_bytes(target);
    if (k.fifo) {
      ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
    } else {
      ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
    }
    // A FIFO with no writer would block a plain open: this must return.
    EXPECT_FALSE(media_waveform_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, 400, &back))
        << k.name;
    ASSERT_TRUE(write_waveform(c, wave)) << k.name;
    EXPECT_EQ(read_bytes(target), before) << k.name << ": the target is unchanged";
    struct stat st;
    // lstat looks at the name itself. stat would follow a surviving link and report the regular
    // file behind it.
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << k.name << ": the name now holds our own file";
    EXPECT_TRUE(media_waveform_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, 400, &back)) << k.name;
  }
}

// The choice of folder is made anew for reads and writes alike: the write falls through to the
// global folder, and the load afterwards has to find the file there although the project folder
// comes first.
TEST(Media_Cache, AnUnwritableProjectFolderFallsBackToTheGlobalOne) {
  // As root a folder's mode stops nobody: a file where the folder should be
  // stands in for it then.
  struct Case {
    const char* name;
    bool file_in_the_way;
  } cases[] = {{"a file named cache", true}, {"a read-only cache folder", false}};
  for (const Case& k : cases) {
    if (!k.file_in_the_way && ::geteuid() == 0) continue;
    Cache_Place c;
    std::string cache = c.tmp.path + "/project/cache";
    if (k.file_in_the_way) {
      // A regular file already holds the name, so the cache folder cannot be made, whoever runs
      // the test.
      write_bytes(cache, {'x'});
    } else {
      // Mode 0500 lets the folder be listed and entered but no file be created in it. Write
      // permission is given back at the end of the loop.
      ASSERT_EQ(::mkdir(cache.c_str(), 0500), 0);
    }
    Multiwave wave = sample_waveform(), back;
    ASSERT_TRUE(write_waveform(c, wave)) << k.name;
    // Neither the global folder nor media_cache inside it existed before, so the write has had to
    // create both levels.
    EXPECT_TRUE(file_exists(c.global_file(Media_Cache_Kind::waveform))) << k.name;
    EXPECT_TRUE(media_waveform_cache_load(&c.folders, &c.source, "clip.wav", &c.log.logger, 400, &back)) << k.name;
    EXPECT_EQ(back.peak, wave.peak);
    ::chmod(cache.c_str(), 0700);
  }
  // Neither folder takes it: a warning, and the build goes on without a file.
  Cache_Place c;
  write_bytes(c.tmp.path + "/project/cache", {'x'});
  // With a file in place of the parent folder, media_cache cannot be created below it, which
  // closes the second candidate too. The warning names the path in this last folder.
  write_bytes(c.tmp.path + "/global", {'x'});
  EXPECT_FALSE(write_waveform(c, sample_waveform()));
  EXPECT_NE(c.log.text().find("media cache: failed to create " + c.global_file(Media_Cache_Kind::waveform)),
            std::string::npos)
      << c.log.text();
}

// Only the exact lower-case extensions count: 10 + 20 + 30 gives 60 bytes in 3 files. A longer
// extension, a temporary name, upper case, a name without a dot and a folder named g.mw are all
// passed over.
TEST(Media_Cache, StatsCountOnlyCacheFiles) {
  Temp_Folder t;
  struct {
    const char* name;
    size_t size;
  } files[] = {{"a.ifi", 10}, {"b.ubr", 20}, {"c.mw", 30}, {"d.mwx", 40}, {"e.mw.tmp.abcdef", 50}, {"f.MW", 60},
               {"mw", 70}};
  for (auto f : files) write_bytes(t.path + "/" + f.name, std::vector<uint8_t>(f.size, 1));
  ::mkdir((t.path + "/g.mw").c_str(), 0777);
  Media_Cache_Stats s = media_cache_stats(t.path);
  EXPECT_EQ(s.files, 3);
  EXPECT_EQ(s.bytes, 60);
  // A folder that does not exist counts as empty and is not an error.
  s = media_cache_stats(t.path + "/missing");
  EXPECT_EQ(s.files, 0);
}

// The builder over plain FFmpeg opens (the editor passes its own opener).
struct Opener {
  std::string path;
  // Raised on every attempt, even one that fails. The test that cancels during a build uses it to
  // tell that the builder has got as far as opening the file.
  int opens;
  bool cancel;
  int64_t claimed_duration_us;  // what the container says, when not 0
};

// Returns a context the builder hands back through close_plain, or null on failure. When
// avformat_open_input fails it has already freed its context, but once it has succeeded a later
// failure must close it here.
AVFormatContext* open_plain(void* user) {
  Opener* o = (Opener*)user;
  o->opens++;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, o->path.c_str(), nullptr, nullptr) < 0) return nullptr;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return nullptr;
  }
  // Has to come after avformat_find_stream_info, which works out a duration itself and could
  // replace the claimed one.
  if (o->claimed_duration_us) ctx->duration = o->claimed_duration_us;
  return ctx;
}

// avformat_close_input clears the pointer it is given, which here is the local copy; the caller's
// own pointer keeps its old value and must not be used again.
void close_plain(void*, AVFormatContext* ctx) { avformat_close_input(&ctx); }
bool cancelled(void* user) { return ((Opener*)user)->cancel; }

// The job points at the other members, so they are declared before it and outlive it, and a
// Build_Place has to stay where it was constructed.
struct Build_Place {
  Temp_Folder tmp;
  Opener opener;
  Captured_Log log;
  Audio_Waveform out{};
  std::atomic<bool> changed{false};
  Waveform_Job job;

  explicit Build_Place(const std::string& file) {
    opener = {tmp.path + "/" + file, 0, false, 0};
    ::mkdir((tmp.path + "/project").c_str(), 0777);
    job.services = {&opener, open_plain, close_plain, cancelled, nullptr};
    job.logger = &log.logger;
    job.media_name = file;
    job.cache_folders = {tmp.path + "/project/p.tarno", "", tmp.path + "/global"};
    job.out = &out;
    job.waveform_data_changed = &changed;
  }
  // Call this once the fixture has been written and before the build: the size comes from the file
  // on disk and is part of the cache key.
  void set_source() {
    struct stat st;
    ::stat(opener.path.c_str(), &st);
    job.cache_source = {job.media_name, opener.path, (int64_t)st.st_size, 0};
  }
  // Clears the result but keeps the project folder, so the next build starts without a waveform
  // and can still find the cache file of the one before.
  void reset() {
    out.waveform = {};
    out.waveform_ready = false;
    out.mw_ready = false;
  }
};

// At 48000 Hz with 400 samples a point there are 120 points a second, so 10 s give 1200 and 2 s
// give 240. The low and high bounds are inclusive on a scale of 0 to 255: the 100 Hz tone must be
// nearly all low, the noise mostly high, and silence zero in both.
TEST(Waveform_Builder, FixturesGiveTheirPointsAndShares) {
  struct Case {
    const char* name;
    const char* input;  // lavfi source
    const char* options;
    int64_t points;
    int low_min, low_max, high_min, high_max;
  } cases[] = {
      {"stereo sine", "sine=frequency=1000:sample_rate=48000:duration=10", "-ac 2", 1200, 0, 255, 0, 255},
      {"100 Hz tone", "sine=frequency=100:sample_rate=48000:duration=2", "-ac 2", 240, 201, 255, 0, 2},
      {"white noise", "anoisesrc=color=white:sample_rate=48000:duration=2:seed=7", "", 240, 0, 127, 128, 255},
      {"silence", "anullsrc=r=48000:cl=mono", "-t 2", 240, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    Build_Place b("fixture.wav");
    ASSERT_TRUE(ffmpeg(std::string("-f lavfi -i ") + k.input + " " + k.options + " -c:a pcm_s16le " +
                       b.opener.path))
        << k.name;
    b.set_source();
    ASSERT_EQ(media_generate_waveform(&b.job), Waveform_Result::built) << k.name << b.log.text();
    ASSERT_TRUE(b.out.waveform_ready.load());
    ASSERT_EQ((int64_t)b.out.waveform.peak.size(), k.points) << k.name;
    EXPECT_EQ(b.out.waveform_total_frames.load(), k.points);
    EXPECT_EQ(b.out.waveform_processor.load(), nullptr);
    EXPECT_TRUE(b.changed.load());
    // The first ten points are not held to the bounds. For the stereo sine the bounds admit any
    // byte, so that case tests the number of points and the state left behind.
    for (int64_t i = 10; i < k.points; i++) {
      int low = b.out.waveform.low[(size_t)i], high = b.out.waveform.high[(size_t)i];
      ASSERT_TRUE(low >= k.low_min && low <= k.low_max) << k.name << " point " << i << " low " << low;
      ASSERT_TRUE(high >= k.high_min && high <= k.high_max) << k.name << " point " << i << " high " << high;
    }
    EXPECT_NE(b.log.text().find("[fixture.wav] waveform built: " + std::to_string(k.points) + " points in "),
              std::string::npos)
        << b.log.text();
  }
}

TEST(Waveform_Builder, ASecondBuildReadsTheCacheAndATouchedSourceRebuilds) {
  Build_Place b("tone.wav");
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 " + b.opener.path));
  b.set_source();
  ASSERT_EQ(media_generate_waveform(&b.job), Waveform_Result::built);
  // A copy, because reset() empties the output before the second build is compared with it.
  Multiwave first = b.out.waveform;
  ASSERT_TRUE(file_exists(b.tmp.path + "/project/cache/" +
                          media_cache_file_name(&b.job.cache_source, Media_Cache_Kind::waveform)));

  b.reset();
  // Each run gets a log of its own; otherwise the "waveform built" line of the first run would
  // still be found and the check that nothing was decoded would fail.
  Captured_Log second;
  b.job.logger = &second.logger;
  ASSERT_EQ(media_generate_waveform(&b.job), Waveform_Result::cache_hit);
  EXPECT_EQ(b.out.waveform.peak, first.peak);
  EXPECT_EQ(b.out.waveform.low, first.low);
  EXPECT_TRUE(b.out.waveform_ready.load() && b.out.mw_ready.load());
  EXPECT_NE(second.text().find("[tone.wav] waveform cache hit: 360 points"), std::string::npos) << second.text();
  EXPECT_EQ(second.text().find("waveform built"), std::string::npos) << "nothing was decoded";

  b.reset();
  struct timespec times[2] = {{2000000, 0}, {2000000, 0}};
  // The audio stays the same and only its time changes, so the cache must be refused and the new
  // build must still arrive at the same peaks.
  ASSERT_EQ(::utimensat(AT_FDCWD, b.opener.path.c_str(), times, 0), 0);
  Captured_Log third;
  b.job.logger = &third.logger;
  ASSERT_EQ(media_generate_waveform(&b.job), Waveform_Result::built);
  EXPECT_EQ(b.out.waveform.peak, first.peak);
  EXPECT_NE(third.text().find("waveform built: 360 points"), std::string::npos) << third.text();
}

// A failed build has to leave the output as it was, not ready and with no points. At 48000 Hz,
// 0.00625 s is 300 samples, less than the 400 of a single point.
TEST(Waveform_Builder, FailuresEndWithoutAWaveform) {
  struct Case {
    const char* name;
    const char* make;  // ffmpeg arguments before the output; empty: write "not audio"
    bool cancel;
    Waveform_Result result;
    const char* message;
  } cases[] = {
      {"300 samples", "-f lavfi -i sine=sample_rate=48000:duration=0.00625", false, Waveform_Result::too_short,
       "[x.wav] audio too short for waveform analysis"},
      {"not a media file", "", false, Waveform_Result::open_failed,
       "[x.wav] failed to open audio for waveform analysis"},
      {"cancelled", "-f lavfi -i sine=sample_rate=48000:duration=1", true, Waveform_Result::cancelled, ""},
  };
  for (const Case& k : cases) {
    Build_Place b("x.wav");
    if (k.make[0]) {
      ASSERT_TRUE(ffmpeg(std::string(k.make) + " " + b.opener.path)) << k.name;
    } else {
      write_bytes(b.opener.path, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    }
    b.set_source();
    // Set before the build starts, so the job is already cancelled when it first asks.
    b.opener.cancel = k.cancel;
    EXPECT_EQ(media_generate_waveform(&b.job), k.result) << k.name;
    EXPECT_FALSE(b.out.waveform_ready.load()) << k.name;
    EXPECT_TRUE(b.out.waveform.peak.empty()) << k.name;
    EXPECT_NE(b.log.text().find(k.message), std::string::npos) << k.name << ": " << b.log.text();
  }
}

// A container may claim far more than it holds. The claim is cut to one day, 86400 s at 120 points
// a second or 10368000 points, and the points with no audio behind them repeat the last analysis.
TEST(Waveform_Builder, AClaimedDurationIsBoundedAndTheShortfallRepeatsTheLastWindow) {
  Build_Place b("claims.wav");
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=48000:duration=1 " + b.opener.path));
  b.set_source();
  b.opener.claimed_duration_us = 3000000000ll * 1000000;  // 3e9 s, counted as one day
  ASSERT_EQ(media_generate_waveform(&b.job), Waveform_Result::built) << b.log.text();
  const Multiwave& w = b.out.waveform;
  ASSERT_EQ((int64_t)w.peak.size(), 24ll * 3600 * 48000 / 400);
  // One second of audio fills points 0 to 119, so point 200 already lies in the repeated part and
  // must equal the very last one.
  EXPECT_EQ(w.peak.back(), w.peak[200]) << "past the decoded end: the last window's analysis";
  EXPECT_EQ(w.low.back(), w.low[200]);
  // Point 100 lies inside the decoded second. Without this check a waveform of nothing but zeros
  // would pass the comparisons above.
  EXPECT_GT(half_to_float(w.peak[100]), 0.1f);
}

// The callback is replaced by one that turns true after the first open, so the builder passes its
// early test and has to stop with work in progress. It must then leave no ready flag, no processor
// pointer and no cache file.
TEST(Waveform_Builder, CancelDuringTheBuildLeavesNoWaveform) {
  Build_Place b("long.wav");
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=sample_rate=48000:duration=5 " + b.opener.path));
  b.set_source();
  // Cancelled once the build has started (the first test comes before the open).
  b.job.services.cancelled = [](void* user) { return ((Opener*)user)->opens > 0; };
  EXPECT_EQ(media_generate_waveform(&b.job), Waveform_Result::cancelled);
  EXPECT_NE(b.log.text().find("[long.wav] waveform generation cancelled (shutdown)"), std::string::npos)
      << b.log.text();
  EXPECT_FALSE(b.out.waveform_ready.load());
  EXPECT_EQ(b.out.waveform_processor.load(), nullptr);
  // A partial file under the final name could be taken for a finished waveform by the next load,
  // so a cancelled build must leave nothing there.
  EXPECT_FALSE(file_exists(b.tmp.path + "/project/cache/" +
                           media_cache_file_name(&b.job.cache_source, Media_Cache_Kind::waveform)));
}

}  // namespace
