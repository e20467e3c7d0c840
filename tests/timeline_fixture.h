/*
 * Gives each test a new timeline document whose service callbacks write into a Recorder or answer
 * from its maps. SetUp creates the document and installs the callbacks, the test fills the maps
 * and adds clips, and TearDown destroys the document. Calls going out of the timeline code can
 * then be checked as plain vectors and counters. The document holds a raw pointer to the Recorder,
 * which therefore has to stay in place as long as services may be called.
 */
#pragma once
// A heap-allocated timeline document with recording services, shared by the
// timeline and effect tests.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "src/dynamic/timeline/document.h"

// One second in nanoseconds, so 4 * SEC is a length of four seconds.
constexpr int64_t SEC = 1'000'000'000;

struct Recorder {
  std::vector<std::string> checkpoints;
  std::vector<std::string> status;
  std::vector<std::string> log;
  std::vector<int64_t> seeks;
  bool exporting = false;
  std::map<Asset_Hash, Media_Info> media;
  std::map<std::pair<Asset_Hash, int32_t>, Media_Stream_Info> streams;
  // proxy hash -> (source hash, source stream)
  std::map<Asset_Hash, std::pair<Asset_Hash, int32_t>> proxies;
  std::vector<Asset_Hash> wanted;
  int usage_calls = 0;
};

inline void install_recorder(Timeline_Document* doc, Recorder* r) {
  Timeline_Services& s = doc->services;
  s.user = r;
  // Only the message is kept; the flag is dropped, so a test cannot check it here.
  s.checkpoint = [](void* u, bool, const char* m) { ((Recorder*)u)->checkpoints.push_back(m); };
  s.status_message = [](void* u, const char* m) { ((Recorder*)u)->status.push_back(m); };
  s.log_error = [](void* u, const char* m) { ((Recorder*)u)->log.push_back(m); };
  s.seek = nullptr;
  s.export_running = [](void* u) { return ((Recorder*)u)->exporting; };
  // An unknown hash answers false and leaves the output untouched. Media must be entered in the
  // map before the code under test asks for it.
  s.media_info = [](void* u, Asset_Hash h, Media_Info* out) {
    auto& m = ((Recorder*)u)->media;
    auto it = m.find(h);
    if (it == m.end()) return false;
    *out = it->second;
    return true;
  };
  // The key is the hash and stream index together, so each stream of a file needs its own entry.
  s.media_stream = [](void* u, Asset_Hash h, int32_t i, Media_Stream_Info* out) {
    auto& m = ((Recorder*)u)->streams;
    auto it = m.find({h, i});
    if (it == m.end()) return false;
    *out = it->second;
    return true;
  };
  // The proxy's own stream number is ignored: one entry answers for whichever stream is asked.
  s.proxy_source = [](void* u, Asset_Hash proxy, int32_t, Asset_Hash* src, int32_t* stream) {
    auto& m = ((Recorder*)u)->proxies;
    auto it = m.find(proxy);
    if (it == m.end()) return false;
    *src = it->second.first;
    *stream = it->second.second;
    return true;
  };
  s.media_stream_tasks_wanted = [](void* u, Asset_Hash h) { ((Recorder*)u)->wanted.push_back(h); };
  s.media_usage_changed = [](void* u, const Clip_Time_Index*) { ((Recorder*)u)->usage_calls++; };
}

class Timeline_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    doc = timeline_document_create();
    // A fatal check, so the recorder is not installed on a null document.
    ASSERT_NE(doc, nullptr);
    install_recorder(doc, &rec);
  }
  void TearDown() override { timeline_document_destroy(doc); }

  Track_Handle video_track(int64_t i = 0) const { return doc->video_tracks[i]; }
  Track_Handle audio_track(int64_t i = 0) const { return doc->audio_tracks[i]; }

  // A plain clip of `length` at `start` on `track` (speed 1, source from `begin`).
  Clip* add(Track_Handle track, int64_t start, int64_t length, int64_t begin = 0,
            Clip_Type type = Clip_Type::video) {
    Clip* c = clip_take_slot(doc, type);
    EXPECT_NE(c, nullptr);
    c->track = track;
    c->timeline_start = start;
    c->track_begin_ts = begin;
    // The end is a source time, not a length: begin 2 s and length 3 s give the source range 2 s
    // to 5 s, wherever the clip starts on the timeline.
    c->track_end_ts = begin + length;
    c->speed = 1;
    // The fields above are written directly, so the revision is raised by hand.
    doc->timeline_revision++;
    return c;
  }

  // Sets only the two facing ends. A chain of three takes link(a, b) and then link(b, c).
  void link(Clip* a, Clip* b) {
    a->next = b->handle;
    b->prev = a->handle;
  }

  Timeline_Document* doc = nullptr;
  Recorder rec;
};
