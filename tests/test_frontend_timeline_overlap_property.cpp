// Seeded random gestures through real frames of the editor, on random
// documents with linked clips and a locked track: clip moves across rows,
// copies, trims, ripple trims, stretches, slips, knife cuts, media dragged
// from the media panel onto the tracks, range moves and copies (a range
// dragged out with the range hold, then carried) and selection clicks. After every
// gesture no two clips of a track overlap, every clip sits on a listed track
// of its kind, the locked track is untouched, a change stored exactly one
// undo step whose undo gives the image before back; undoing everything
// gives the first image back. A failure names its seed and gesture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/trim.h"
#include "src/dynamic/main.h"
#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/links.h"
#include "tests/timeline_gesture.h"

namespace {

constexpr int GESTURES_PER_SEED = 25;
constexpr int64_t TENTH = SEC / 10;  // on the 30 fps grid
constexpr int64_t MEDIA_TENTHS = 100;  // the test file's length

enum class Gesture_Kind {
  move, copy, trim, ripple, stretch, slip, knife, drop, range_move, range_copy, click, add_click, count
};

bool is_range(Gesture_Kind k) { return k == Gesture_Kind::range_move || k == Gesture_Kind::range_copy; }

const char* kind_name(Gesture_Kind k) {
  switch (k) {
    case Gesture_Kind::move: return "move";
    case Gesture_Kind::copy: return "copy";
    case Gesture_Kind::trim: return "trim";
    case Gesture_Kind::ripple: return "ripple";
    case Gesture_Kind::stretch: return "stretch";
    case Gesture_Kind::slip: return "slip";
    case Gesture_Kind::knife: return "knife";
    case Gesture_Kind::drop: return "drop";
    case Gesture_Kind::range_move: return "range move";
    case Gesture_Kind::range_copy: return "range copy";
    case Gesture_Kind::click: return "click";
    case Gesture_Kind::add_click: return "add click";
    default: return "?";
  }
}

// The steps a gesture may store (at most one of them).
std::vector<std::string> allowed_steps(Gesture_Kind k) {
  switch (k) {
    case Gesture_Kind::move: return {"Clip move"};
    case Gesture_Kind::copy: return {"Clip copy"};
    case Gesture_Kind::trim: return {"Clip trim"};
    // a ripple hold with unlinked participants trims plainly
    case Gesture_Kind::ripple: return {"Ripple trim", "Clip trim"};
    case Gesture_Kind::stretch: return {"Clip stretch"};
    case Gesture_Kind::slip: return {"Clip slip"};
    case Gesture_Kind::knife: return {"Clip(s) split at cursor"};
    case Gesture_Kind::drop: return {"Media placed"};
    case Gesture_Kind::range_move: return {"Range move"};
    case Gesture_Kind::range_copy: return {"Range copy"};
    default: return {"Select clip"};
  }
}

// What a locked track must keep: its clips and their times.
struct Clip_Times {
  Clip_Handle handle;
  int64_t start, in, out;
  float speed;
  bool operator==(const Clip_Times&) const = default;
};

struct Overlap_Run {
  Timeline_Gesture g;
  std::mt19937 rng;
  Track_Handle locked = 0;
  Asset_Hash media = 0;  // a video and an audio stream of 10 s
  UI_ID media_panel = 0;
  Clip_Handle range_clip = 0;  // the clip that the range was dragged out over

  explicit Overlap_Run(uint32_t seed) : rng(seed) {}

  int64_t pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
  UI_ID panel() const { return (UI_ID)g.panel(); }

  // The test file, loaded, and the default layout's media panel brought to
  // the front of its tabs so that its line can be dragged.
  void load_media() {
    std::string path = g.h.folder.path + "/take.mkv";
    std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=10 "
                       "-f lavfi -i sine=f=440:d=10 -c:v mpeg4 -c:a aac '" + path + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_NE(core_harness_load_media(&g.h, path, &media), nullptr);
    Panel_Handle handle = tile_find_panel(g.app, tile_window_root(&g.app->tiles, MAIN_WINDOW_UI_ID), Panel_Type::media);
    ASSERT_NE(handle, 0u) << "the default layout has a media panel";
    media_panel = (UI_ID)handle;
    for (UI_Tile_Tab_List& list : g.app->tiles.tab_lists) {
      for (int32_t k = 0; k < list.tab_count; k++) {
        if (list.tabs[k] == handle) list.selected_tab = k;
      }
    }
  }

  // Half the clips show the test file (a pair the same span of it), so that
  // they slip and their trims meet the media's ends.
  void maybe_media(Clip* c, int64_t in) {
    if (!in) return;
    c->src = media;
    c->stream_index = c->type == Clip_Type::audio ? 1 : 0;
    int64_t len = clip_length(c);
    c->track_begin_ts = in;
    c->track_end_ts = in + len;
  }
  int64_t media_in(int64_t len) { return pick(0, 1) ? pick(1, MEDIA_TENTHS - 5 - len / TENTH) * TENTH : 0; }

  // Two video rows over three audio rows; linked pairs on the upper rows, a
  // locked audio row at the bottom.
  void document() {
    for (int64_t row = 0; row < 2; row++) {
      int64_t t = pick(0, 20) * TENTH;
      for (int i = 0, n = (int)pick(1, 3); i < n; i++) {
        int64_t len = pick(10, 60) * TENTH;
        int64_t in = media_in(len);
        Clip* v = g.add_clip(true, row, t, len);
        maybe_media(v, in);
        if (pick(0, 1)) {
          Clip* a = g.add_clip(false, row, t, len);
          maybe_media(a, in);
          Clip_Handle pair[] = {v->handle, a->handle};
          clips_link(g.doc(), pair, 2);
          v->sync_group = a->sync_group = (int32_t)(row * 10 + i + 1);
        }
        t += len + pick(0, 40) * TENTH;
      }
    }
    for (int64_t row = 0; row < 3; row++) {
      // after whatever the pairs put on the row
      int64_t t = 0;
      for (int64_t i = 1; i <= g.doc()->clips.highest_index; i++) {
        if (!fixed_slot_map_is_live(&g.doc()->clips, i)) continue;
        const Clip* c = &g.doc()->clips.records[i];
        if (c->track == g.track(false, row)) t = std::max(t, clip_end(c));
      }
      for (int i = 0, n = (int)pick(1, 3); i < n; i++) {
        t += pick(0, 30) * TENTH;
        int64_t len = pick(10, 50) * TENTH;
        maybe_media(g.add_clip(false, row, t, len), media_in(len));
        t += len;
      }
    }
    locked = g.track(false, 2);
    g.lock(false, 2);
  }

  std::vector<const Clip*> live() const {
    std::vector<const Clip*> out;
    for (int64_t i = 1; i <= g.doc()->clips.highest_index; i++) {
      if (fixed_slot_map_is_live(&g.doc()->clips, i)) out.push_back(&g.doc()->clips.records[i]);
    }
    return out;
  }

  std::vector<Clip_Times> locked_clips() const {
    std::vector<Clip_Times> out;
    for (const Clip* c : live()) {
      if (c->track == locked) out.push_back({c->handle, c->timeline_start, c->track_begin_ts, c->track_end_ts, c->speed});
    }
    return out;
  }

  // A clip on an unlocked track drawn whole inside the track area and wide
  // enough for its two edge handles and a body between; 0 when none is.
  // `with_media`: only the clips that show the test file.
  Clip_Handle visible_clip(bool with_media = false) {
    std::vector<Clip_Handle> found;
    for (const Clip* c : live()) {
      if (c->track == locked || (with_media && c->src != media)) continue;
      float r[4], area[4];
      bool video = c->type != Clip_Type::audio;
      if (!g.clip_rect(c->handle, r) || !g.block_rect(timeline_block_id(panel(), video ? Timeline_Block::video_section
                                                                                      : Timeline_Block::audio_section),
                                                      area)) {
        continue;
      }
      bool inside = r[1] >= area[1] && r[1] + r[3] <= area[1] + area[3] && r[0] >= area[0] + 200 &&
                    r[0] + r[2] <= area[0] + area[2] - 40;
      if (inside && r[2] >= 24) found.push_back(c->handle);
    }
    if (found.empty()) return 0;
    return found[(size_t)pick(0, (int64_t)found.size() - 1)];
  }

  // The middle of a random row of the section (or of the new-track area),
  // when it lies inside the section's visible part.
  bool row_y(bool video, float* y) {
    const Timeline_Section_Rows& rows = g.state()->store->draw.rows[video ? 0 : 1];
    int64_t count = (int64_t)std::min(rows.top.size(), rows.height.size());
    if (count == 0) return false;
    float area[2], size[2], section[4];
    ui_block_logical_rect(&g.app->ui, timeline_track_area_id(panel(), video), area, size);
    if (!g.block_rect(timeline_block_id(panel(), video ? Timeline_Block::video_section : Timeline_Block::audio_section),
                      section)) {
      return false;
    }
    int64_t r = pick(0, count < 4 ? count : count - 1);
    float top = r < count ? rows.top[r] : (video ? rows.top[count - 1] - TIMELINE_TRACK_HEIGHT_DEFAULT
                                                 : rows.top[count - 1] + rows.height[count - 1]);
    float h = r < count ? rows.height[r] : TIMELINE_TRACK_HEIGHT_DEFAULT;
    *y = std::round(area[1] + top + h / 2);
    return *y > section[1] + 4 && *y < section[1] + section[3] - 4;
  }

  void drag_through(Point from, Point to) {
    g.move(from);
    g.frame();  // the hover builds the edge handles; this frame hit-tests them
    g.press();
    for (int i = 1; i <= 3; i++) {
      g.move({std::round(from[0] + (to[0] - from[0]) * (float)i / 3), std::round(from[1] + (to[1] - from[1]) * (float)i / 3)});
    }
    g.release();
    g.frame();
  }

  // The media panel's line of the test file pressed, carried past the drag
  // threshold and over to `to`, and let go there.
  bool drop_at(Point to) {
    Media_Panel_Display_Row line = {};
    line.hash = media;
    line.stream = -1;
    float pos[2], size[2];
    ui_block_logical_rect(&g.app->ui, media_line_block_id(media_panel, line), pos, size);
    if (!(size[1] > 0)) {
      ADD_FAILURE() << "the media panel's line of the test file is not drawn";
      return false;
    }
    Point from = {std::round(pos[0] + std::min(60.0f, size[0] / 2)), std::round(pos[1] + size[1] / 2)};
    g.move(from);
    g.press();
    g.move({from[0], from[1] - 15});
    for (int i = 1; i <= 3; i++) {
      g.move({std::round(from[0] + (to[0] - from[0]) * (float)i / 3), std::round(from[1] + (to[1] - from[1]) * (float)i / 3)});
    }
    g.release();
    g.frame();
    g.frame();
    return true;
  }

  // A random place on a random row of either section (or of its new-track
  // area) inside the visible part of the tracks.
  bool track_point(Point* out) {
    bool video = pick(0, 1);
    float y = 0, section[4];
    if (!row_y(video, &y)) return false;
    if (!g.block_rect(timeline_block_id(panel(), video ? Timeline_Block::video_section : Timeline_Block::audio_section),
                      section)) {
      return false;
    }
    *out = {(float)pick((int64_t)(section[0] + 200), (int64_t)(section[0] + section[2] - 60)), y};
    return true;
  }

  // With the range hold (ctrl) a span dragged out from inside a clip, along
  // its row or over to another row of its section; false when no range came
  // of it. The range selection is a step of its own, checked by the caller.
  bool make_range() {
    range_clip = visible_clip();
    if (!range_clip) return false;
    const Clip* clip = clip_get(g.doc(), range_clip);
    bool video = clip->type != Clip_Type::audio;
    float r[4];
    g.clip_rect(range_clip, r);
    Point from = {(float)pick((int64_t)std::ceil(r[0]) + 4, (int64_t)(r[0] + r[2]) - 4), std::round(r[1] + r[3] / 2)};
    float y = from[1];
    if (pick(0, 2) == 0 && !row_y(video, &y)) y = from[1];
    float dx = (float)pick(15, 120) * (pick(0, 1) ? 1 : -1);
    g.key(Key::l_ctrl, true);
    drag_through(from, {from[0] + dx, y});
    g.key(Key::l_ctrl, false);
    g.frame();
    return g.doc()->selected_range_count > 0;
  }

  // The made range's part over its clip pressed and carried along its row
  // or to another row of the section; with shift held the material is copied.
  bool range_drag(bool copy) {
    const Clip* clip = clip_get(g.doc(), range_clip);
    if (!clip) return false;
    const Timeline_Document* doc = g.doc();
    int64_t a = 0, b = 0;
    for (int64_t i = 0; i < doc->selected_range_count && a >= b; i++) {
      const Time_Range& range = doc->selected_ranges[i];
      if (range.track != clip->track) continue;
      a = std::max(range.start, clip->timeline_start);
      b = std::min(range.end, clip_end(clip));
    }
    float r[4];
    if (a >= b || !g.clip_rect(range_clip, r)) return false;
    // the clip's rectangle maps its times onto the row
    auto x_of = [&](int64_t t) {
      return r[0] + (float)((double)(t - clip->timeline_start) / (double)clip_length(clip)) * r[2];
    };
    if (x_of(b) - x_of(a) < 6) return false;
    Point from = {std::round((x_of(a) + x_of(b)) / 2), std::round(r[1] + r[3] / 2)};
    bool video = clip->type != Clip_Type::audio;
    float y = from[1];
    if (pick(0, 1) && !row_y(video, &y)) y = from[1];
    float dx = (float)pick(15, 150) * (pick(0, 1) ? 1 : -1);
    if (copy) g.key(Key::l_shift, true);
    drag_through(from, {from[0] + dx, y});
    if (copy) g.key(Key::l_shift, false);
    return true;
  }

  // One random gesture; false when none could be aimed this time.
  bool gesture(Gesture_Kind kind) {
    if (is_range(kind)) return range_drag(kind == Gesture_Kind::range_copy);
    if (kind == Gesture_Kind::drop) {
      Point to;
      return track_point(&to) && drop_at(to);
    }
    Clip_Handle c = visible_clip(kind == Gesture_Kind::slip);
    if (!c) return false;
    const Clip* clip = clip_get(g.doc(), c);
    bool video = clip->type != Clip_Type::audio;
    float r[4];
    g.clip_rect(c, r);
    switch (kind) {
      case Gesture_Kind::move:
      case Gesture_Kind::copy: {
        Point from = {std::round(r[0] + r[2] / 2), std::round(r[1] + r[3] / 2)};
        float y = from[1];
        if (pick(0, 1) && !row_y(video, &y)) y = from[1];
        float dx = (float)pick(15, 150) * (pick(0, 1) ? 1 : -1);
        if (kind == Gesture_Kind::copy) g.key(Key::l_shift, true);
        drag_through(from, {from[0] + dx, y});
        if (kind == Gesture_Kind::copy) g.key(Key::l_shift, false);
        return true;
      }
      case Gesture_Kind::trim:
      case Gesture_Kind::ripple:
      case Gesture_Kind::stretch: {
        bool end = pick(0, 1);
        Point from = {end ? std::floor(r[0] + r[2]) - 3 : std::ceil(r[0]) + 3, std::round(r[1] + r[3] / 2)};
        float dx = (float)pick(5, 60) * (pick(0, 1) ? 1 : -1);
        Key hold = kind == Gesture_Kind::ripple ? Key::A : kind == Gesture_Kind::stretch ? Key::R : Key::unknown;
        if (hold != Key::unknown) g.key(hold, true);
        drag_through(from, {from[0] + dx, from[1]});
        if (hold != Key::unknown) g.key(hold, false);
        return true;
      }
      case Gesture_Kind::slip: {
        Point from = {std::round(r[0] + r[2] / 2), std::round(r[1] + r[3] / 2)};
        float dx = (float)pick(5, 80) * (pick(0, 1) ? 1 : -1);
        g.key(Key::D, true);
        drag_through(from, {from[0] + dx, from[1]});
        g.key(Key::D, false);
        return true;
      }
      case Gesture_Kind::knife: {
        // on the clip, or a little beside it on its row (never on the track
        // header, whose name field would take the keys); with shift every track
        float area[2], size[2];
        ui_block_logical_rect(&g.app->ui, timeline_track_area_id(panel(), video), area, size);
        int64_t left = std::max((int64_t)r[0] - 20, (int64_t)std::ceil(area[0]) + 2);
        Point at = {(float)pick(left, (int64_t)(r[0] + r[2]) + 20), std::round(r[1] + r[3] / 2)};
        bool every = pick(0, 3) == 0;
        g.key(Key::S, true);
        if (every) g.key(Key::l_shift, true);
        g.click(at);
        if (every) g.key(Key::l_shift, false);
        g.key(Key::S, false);
        g.frame();  // the queued split
        return true;
      }
      default: {
        Point at = {std::round(r[0] + r[2] / 2), std::round(r[1] + r[3] / 2)};
        if (kind == Gesture_Kind::add_click) g.key(Key::l_shift, true);
        g.click(at);
        if (kind == Gesture_Kind::add_click) g.key(Key::l_shift, false);
        return true;
      }
    }
  }

  // The ranges a range gesture leaves would take the next gesture's press
  // (or be let go by it without a step): they go, and the history keeps it,
  // so that the next gesture's undo lands on the image before it.
  void let_ranges_go() {
    if (g.doc()->selected_range_count == 0) return;
    g.doc()->selected_range_count = 0;
    ASSERT_TRUE(_history_checkpoint(&g.app->project, false, "Gesture test baseline"));
  }

  void check_layout() {
    const Timeline_Document* doc = g.doc();
    for (const Clip* c : live()) {
      bool video = c->type != Clip_Type::audio;
      const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
      int64_t n = video ? doc->video_track_count : doc->audio_track_count;
      EXPECT_NE(std::find(list, list + n, c->track), list + n)
          << "clip " << handle_index(c->handle) << " sits on a track of its kind's list";
      EXPECT_GT(clip_length(c), 0) << "clip " << handle_index(c->handle);
    }
    for (bool video : {true, false}) {
      const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
      int64_t n = video ? doc->video_track_count : doc->audio_track_count;
      for (int64_t row = 0; row < n; row++) {
        std::vector<const Clip*> on;
        for (const Clip* c : live()) {
          if (c->track == list[row]) on.push_back(c);
        }
        std::sort(on.begin(), on.end(), [](const Clip* a, const Clip* b) { return a->timeline_start < b->timeline_start; });
        for (size_t i = 1; i < on.size(); i++) {
          EXPECT_LE(clip_end(on[i - 1]), on[i]->timeline_start)
              << (video ? "video" : "audio") << " row " << row << ": clips " << handle_index(on[i - 1]->handle)
              << " and " << handle_index(on[i]->handle) << " overlap";
        }
      }
    }
  }
};

TEST(TimelineOverlapProperty, RandomGesturesKeepTracksApartAndStoreOneStepEach) {
  // steps stored per kind over all seeds: every kind of edit took place
  int stored[(int)Gesture_Kind::count] = {};
  // 100: a copy landing inside a linked clip split it and left a cut mark
  // that the undo step does not keep, so its redo differed
  for (uint32_t seed : {11u, 2026u, 90210u, 100u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Overlap_Run run(seed);
    Timeline_Gesture& g = run.g;
    ASSERT_NO_FATAL_FAILURE(g.start_rows(2, 3));
    ASSERT_NO_FATAL_FAILURE(run.load_media());
    g.app->config.snapping_threshold = 35;
    run.document();
    g.ready();
    g.mark();
    const Document_Image first = g.image_before;
    const int64_t first_step = g.app->project.history.current_step;
    const std::vector<Clip_Times> locked = run.locked_clips();
    ASSERT_FALSE(locked.empty());
    ASSERT_NO_FATAL_FAILURE(run.check_layout()) << "the random document itself";

    int done = 0;
    for (int i = 0; i < GESTURES_PER_SEED * 2 && done < GESTURES_PER_SEED; i++) {
      auto kind = (Gesture_Kind)run.pick(0, (int64_t)Gesture_Kind::count - 1);
      SCOPED_TRACE("gesture " + std::to_string(done) + " (" + kind_name(kind) + ")");
      if (is_range(kind)) {
        Document_Image unranged = document_image(&g.app->project);
        int64_t step = g.app->project.history.current_step;
        bool made = run.make_range();
        int64_t added = g.app->project.history.current_step - step;
        EXPECT_EQ(added, made ? 1 : 0) << "a range made stores its selection";
        if (added == 1) {
          EXPECT_EQ(g.h.last_step(), "Range selection");
        }
        if (!made) {
          expect_same_document(document_image(&g.app->project), unranged, "no range, no change");
          continue;
        }
      }
      Document_Image before = document_image(&g.app->project);
      int64_t step = g.app->project.history.current_step;
      if (!run.gesture(kind)) {
        run.let_ranges_go();
        continue;
      }
      done++;
      g.frame();
      run.check_layout();
      EXPECT_EQ(run.locked_clips(), locked) << "the locked track is untouched";
      Document_Image after = document_image(&g.app->project);
      int64_t added = g.app->project.history.current_step - step;
      EXPECT_LE(added, 1) << "one step per gesture";
      // Pressing the media panel's line focuses the media: the panel's own
      // selection, which stores no step, not a change of the drop's.
      Document_Image unfocused = before;
      if (kind == Gesture_Kind::drop) unfocused.focused = after.focused;
      if (!(after == unfocused)) {
        EXPECT_EQ(added, 1) << "a change is stored";
        if (added == 0) expect_same_document(after, unfocused, "what changed");
      }
      if (added == 1) {
        stored[(int)kind]++;
        std::vector<std::string> allowed = allowed_steps(kind);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), g.h.last_step()), allowed.end()) << g.h.last_step();
        history_undo(&g.app->project);
        expect_same_document(document_image(&g.app->project), before, "one undo gives the image before back");
        history_redo(&g.app->project);
        expect_same_document(document_image(&g.app->project), after, "redo gives the gesture's result back");
      } else if (!(after == before)) {
        // the media's focus into the history, so that the next gesture's
        // undo lands on the image before it
        ASSERT_TRUE(_history_checkpoint(&g.app->project, false, "Gesture test baseline"));
      }
      run.let_ranges_go();
      g.frame();
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(done, GESTURES_PER_SEED / 2) << "most gestures found a clip to act on";
    while (g.app->project.history.current_step > first_step) history_undo(&g.app->project);
    expect_same_document(document_image(&g.app->project), first, "undoing every step gives the first image back");
    if (::testing::Test::HasFailure()) break;
  }
  for (int k = 0; k < (int)Gesture_Kind::count && !::testing::Test::HasFailure(); k++) {
    EXPECT_GT(stored[k], 0) << kind_name((Gesture_Kind)k) << " never stored its step";
  }
}

}  // namespace
