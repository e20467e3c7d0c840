#pragma once
// A heap-allocated project state with recording services, and a whole-
// document image for comparing the document before and after undo/redo.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/dynamic/project/document.h"

constexpr int64_t SEC = 1'000'000'000;

struct Project_Recorder {
  std::vector<std::string> calls;  // project-clear hooks in call order
  std::vector<std::string> status;
  std::vector<std::string> log;
  std::vector<int64_t> clipboards_cleared;
  std::vector<int64_t> marker_edits_ended;
};

inline void install_project_recorder(Project_State* state, Project_Recorder* r) {
  Project_Services& s = state->services;
  s.user = r;
  s.status_message = [](void* u, const char* m) { ((Project_Recorder*)u)->status.push_back(m); };
  s.log_info = [](void* u, const char* m) { ((Project_Recorder*)u)->log.push_back(m); };
#define RECORD_CALL(name) [](void* u) { ((Project_Recorder*)u)->calls.push_back(name); }
  s.audio_recording_stop = RECORD_CALL("audio_recording_stop");
  s.xml_import_reset = RECORD_CALL("xml_import_reset");
  s.media_jobs_wait = RECORD_CALL("media_jobs_wait");
  s.media_deinit_all = RECORD_CALL("media_deinit_all");
  s.track_heights_clear = RECORD_CALL("track_heights_clear");
  s.monitor_players_close_all = RECORD_CALL("monitor_players_close_all");
  s.panels_reset = RECORD_CALL("panels_reset");
  s.export_state_reset = RECORD_CALL("export_state_reset");
  s.frame_lists_reset = RECORD_CALL("frame_lists_reset");
#undef RECORD_CALL
  s.clipboard_clear = [](void* u, int64_t i) { ((Project_Recorder*)u)->clipboards_cleared.push_back(i); };
  s.marker_edit_end = [](void* u, int64_t i) { ((Project_Recorder*)u)->marker_edits_ended.push_back(i); };
}

// project_clear with 1920 x 1080, 30 fps, 48 kHz, 320 kb/s, 0.12 bits per
// pixel (project_fixture.cpp: settings.h and frame_rate.h cannot share a
// translation unit).
void project_clear_with_test_defaults(Project_State* state);

inline Effect_Variant make(Effect_Kind kind) {
  Effect_Variant v;
  std::memset((void*)&v, 0, sizeof v);
  v.kind = kind;
  return v;
}

template <typename T>
std::string raw_bytes(const T* p, int64_t count = 1) {
  return std::string((const char*)p, (size_t)count * sizeof(T));
}

// Every live record of the four pools (index, generation and record bytes),
// the clip texts, keyframes, and every document value that undo restores.
// Pointers owned by records are replaced by what they point at. The order of
// a pool's free stack is not part of it: a restore rebuilds it lowest first.
struct Document_Image {
  std::vector<std::string> clips, tracks, effects, transitions;
  std::vector<std::string> track_lists;
  std::string selection;  // (index, generation) of selected slots, and the count
  std::string focused, ranges;
  std::string sequence;
  std::string media, render, suffixes, rates, markers, bins;

  bool operator==(const Document_Image&) const = default;
};

template <typename T, int64_t N, typename H, typename F>
void image_pool(const Fixed_Slot_Map<T, N, H>* map, std::vector<std::string>* out, F extra) {
  for (int64_t i = 1; i <= map->highest_index; i++) {
    if (!fixed_slot_map_is_live(map, i)) continue;
    std::string s = raw_bytes(&i) + raw_bytes(&map->generation[i]);
    T copy;
    std::memcpy((void*)&copy, (const void*)&map->records[i], sizeof(T));
    s += extra(i, &copy);
    s += raw_bytes(&copy);
    out->push_back(s);
  }
}

inline Document_Image document_image(const Project_State* state) {
  const Timeline_Document* t = state->timeline;
  const Project_Document* d = &state->document;
  Document_Image m;
  image_pool(&t->clips, &m.clips, [&](int64_t i, Clip*) {
    const Clip_Text& text = t->clip_texts[i];
    return std::string((const char*)text.data, text.data ? (size_t)text.length : 0);
  });
  image_pool(&t->tracks, &m.tracks, [](int64_t, Track*) { return std::string(); });
  image_pool(&t->effects, &m.effects, [](int64_t, Effect* e) {
    std::string keys;
    for (Keyframe_Channel& ch : e->channels) {
      keys += raw_bytes(ch.keyframes.data, ch.keyframes.count) + "|";
      ch.keyframes.data = nullptr;
      ch.keyframes.capacity = 0;
    }
    return keys;
  });
  image_pool(&t->transitions, &m.transitions, [](int64_t, Transition*) { return std::string(); });
  m.track_lists = {raw_bytes(t->video_tracks, t->video_track_count), raw_bytes(t->audio_tracks, t->audio_track_count)};
  for (int64_t i = 0; i < CLIP_POOL_SIZE; i++) {
    if (t->clip_selection.bits[i >> 6] >> (i & 63) & 1) m.selection += raw_bytes(&i) + raw_bytes(&t->clip_selection.generation[i]);
  }
  m.selection += raw_bytes(&t->clip_selection.count);
  m.focused = raw_bytes(&t->focused);
  m.ranges = raw_bytes(t->selected_ranges, t->selected_range_count);
  m.sequence = raw_bytes(&t->master_video_size_x) + raw_bytes(&t->master_video_size_y) +
               raw_bytes(&t->sequence_timebase) + raw_bytes(&t->encode_begin) + raw_bytes(&t->encode_end) +
               raw_bytes(&t->has_encode_begin) + raw_bytes(&t->has_encode_end) + raw_bytes(&d->audio_sample_rate) +
               raw_bytes(&d->audio_bitrate) + raw_bytes(&d->bits_per_pixel) + raw_bytes(&d->next_bin_id);
  m.media = raw_bytes(d->active_media, d->active_media_count);
  m.render = raw_bytes(&d->render_settings);
  m.suffixes = raw_bytes(&d->proxy_suffixes);
  m.rates = raw_bytes(d->sequence_rates, d->sequence_rate_count);
  m.markers = raw_bytes(d->markers, d->marker_count);
  m.bins = raw_bytes(d->bins, d->bin_count);
  return m;
}

// Names the first part that differs, so a failure says where.
inline void expect_same_document(const Document_Image& a, const Document_Image& b, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a.clips, b.clips) << "clips";
  EXPECT_EQ(a.tracks, b.tracks) << "tracks";
  EXPECT_EQ(a.effects, b.effects) << "effects";
  EXPECT_EQ(a.transitions, b.transitions) << "transitions";
  EXPECT_EQ(a.track_lists, b.track_lists) << "track lists";
  EXPECT_EQ(a.selection, b.selection) << "selection";
  EXPECT_EQ(a.focused, b.focused) << "focused";
  EXPECT_EQ(a.ranges, b.ranges) << "ranges";
  EXPECT_EQ(a.sequence, b.sequence) << "sequence values";
  EXPECT_EQ(a.media, b.media) << "media list";
  EXPECT_EQ(a.render, b.render) << "render settings";
  EXPECT_EQ(a.suffixes, b.suffixes) << "proxy suffixes";
  EXPECT_EQ(a.rates, b.rates) << "sequence rates";
  EXPECT_EQ(a.markers, b.markers) << "markers";
  EXPECT_EQ(a.bins, b.bins) << "bins";
}

// A plain clip of `length` at `start` on `track`, with a transform effect
// (the audio effect for audio clips).
inline Clip* fixture_add_clip(Timeline_Document* doc, Track_Handle track, int64_t start, int64_t length,
                              Clip_Type type = Clip_Type::video) {
  Clip* c = clip_take_slot(doc, type);
  EXPECT_NE(c, nullptr);
  c->track = track;
  c->timeline_start = start;
  c->track_end_ts = length;
  c->speed = 1;
  c->src = 0x1234;
  effect_add(doc, c, make(type == Clip_Type::audio ? effect_intrinsic_audio : effect_transform), false);
  doc->timeline_revision++;
  return c;
}

class Project_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    state = project_state_create();
    ASSERT_NE(state, nullptr);
    install_project_recorder(state, &rec);
    project_clear_with_test_defaults(state);
    doc = state->timeline;
  }
  void TearDown() override { project_state_destroy(state); }

  // A plain clip of `length` at `start` on `track`, with a transform effect.
  Clip* add_clip(Track_Handle track, int64_t start, int64_t length, Clip_Type type = Clip_Type::video) {
    return fixture_add_clip(doc, track, start, length, type);
  }

  Project_State* state = nullptr;
  Timeline_Document* doc = nullptr;
  Project_Recorder rec;
};
