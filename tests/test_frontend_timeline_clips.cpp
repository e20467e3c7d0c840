// The timeline's sections and clips as they are drawn: colours by state,
// labels and badges, bands of narrow clips, culling, track overlays, the
// export's progress, and a damaged project drawn without harm. Blocks are
// read back by ID after the frame, draw commands decoded from the stream.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/waveform.h"
#include "tests/timeline_draw_fixture.h"

namespace {

// Exercises the timeline by building a small document, drawing it and comparing the resulting
// blocks and draw commands with expected values. In the drawing tests a fixture owns the document,
// media, panel and UI context; each test edits that state, calls frame(), then looks blocks up by
// IDs made from the panel and a clip, track or band. A change to the document shows only after
// another frame(), and block pointers are fetched again after it. Positions rest on the fixture's
// scale of 100 points a second, so 10,000,000 ns is one point. The last test works on a bare
// document and checks the track table without drawing.
constexpr int64_t SEC = 1'000'000'000;
using Fixture = Timeline_Draw_Fixture;

// A missing block gives 0, so comparing the fill of a block that was not drawn fails the
// expectation instead of reading through null.
UI_Color fill_of(const UI_Block* b) { return b ? b->style.colors[(int)UI_Color_Type::fill] : 0; }

// The rectangles of the window's stream painted in `color`.
int64_t rects_in(Fixture& fx, UI_Color color) {
  // Counts exact colour matches, alpha included, in the first window only. The tag is tested
  // before the cast because the stream mixes command types behind one base.
  int64_t n = 0;
  for (const UI_Command* c : ui_test_commands(fx.f.h.ui, &fx.f.h.ui.windows[0])) {
    if (c->variant.tag == UI_Command_Tag::rect && ((const UI_Command_Rect*)c)->color == color) n++;
  }
  return n;
}

// Every block of the last frame under `root`, depth first.
template <typename F>
void each_under(Fixture& fx, const UI_Block* root, F&& f) {
  if (!root) return;
  UI_Block* all = fx.f.h.ui.blocks_previous.data;
  for (uint32_t c = root->first; c; c = all[c].next) {
    f(&all[c]);
    each_under(fx, &all[c], f);
  }
}

// Each row gets a fresh fixture, so no media or clip carries over. The dot is checked both ways:
// it must exist for red and pulse rows and must be absent for the others.
TEST(TimelineClipDraw, FillAndStatusDotFollowTheMediaAndTheClipKind) {
  enum class Dot { none, red, pulse };
  struct Row {
    const char* what;
    Clip_Type type;
    Media_Stream_Kind kind;  // none: no media registered
    Media_Load_State state;
    bool preview_ready;  // the waveform or colour strip is built
    UI_Color fill;
    Dot dot;
  };
  const Row rows[] = {
      {"loaded video", Clip_Type::video, Media_Stream_Kind::video, Media_Load_State::done, true, 0x3050A0FF, Dot::none},
      {"video still analysed", Clip_Type::video, Media_Stream_Kind::video, Media_Load_State::done, false, 0x3050A0FF,
       Dot::pulse},
      {"missing video", Clip_Type::video, Media_Stream_Kind::none, Media_Load_State::none, false, 0x803030FF, Dot::red},
      {"failed video", Clip_Type::video, Media_Stream_Kind::video, Media_Load_State::fail, false, 0x803030FF, Dot::red},
      {"loaded audio", Clip_Type::audio, Media_Stream_Kind::audio, Media_Load_State::done, true, 0x30A050FF, Dot::none},
      {"missing audio", Clip_Type::audio, Media_Stream_Kind::none, Media_Load_State::none, false, 0x806030FF, Dot::red},
      {"text without media", Clip_Type::text, Media_Stream_Kind::none, Media_Load_State::none, false, 0x3050A0FF,
       Dot::none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture fx;
    fx.ctx.time_seconds = 0.3;  // the pulse is visible
    Asset_Hash hash = 0x51;
    // The waveform and gradient live on this stack frame while the media's stream holds only plain
    // pointers to them. They are declared after the fixture and so are destroyed before it.
    Audio_Waveform wave{};
    Video_Gradient_State gradient{};
    wave.mw_ready.store(r.preview_ready);
    wave.waveform_ready.store(r.preview_ready);
    gradient.gradient_ready.store(r.preview_ready);
    // A row of kind none leaves the hash unregistered, so the clip refers to media that cannot be
    // found. That is how the missing rows differ from the failed one, where the media exists in
    // state fail.
    if (r.kind != Media_Stream_Kind::none) {
      fx.add_media(hash, "clip.mov", r.kind, 60'000'000, r.state);
      // Only the preview matching the stream kind is attached. A video row therefore depends on
      // gradient_ready alone, and an audio row on the two waveform flags.
      fx.media[hash]->streams[0].waveform = r.kind == Media_Stream_Kind::audio ? &wave : nullptr;
      fx.media[hash]->streams[0].gradient = r.kind == Media_Stream_Kind::video ? &gradient : nullptr;
    }
    bool audio = r.type == Clip_Type::audio;
    Clip* c = fx.add_clip(audio ? fx.audio_track() : fx.video_track(), 1 * SEC, 4 * SEC, hash, r.type);
    fx.frame();
    UI_Block* b = fx.clip_block(c);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fill_of(b), r.fill);
    UI_Block* dot = fx.block(timeline_clip_status_dot_id(Fixture::PANEL, c->handle));
    EXPECT_EQ(dot != nullptr, r.dot != Dot::none);
    if (r.dot == Dot::red) {
      ASSERT_NE(dot, nullptr);
      EXPECT_EQ(fill_of(dot), TIMELINE_CLIP_MISSING_DOT);
      // Finding the block proves only that it was built; counting rectangles of its colour proves
      // that a draw command was emitted too.
      EXPECT_GE(rects_in(fx, TIMELINE_CLIP_MISSING_DOT), 1) << "the dot reaches the painter";
    }
    if (r.dot == Dot::pulse) {
      ASSERT_NE(dot, nullptr);
      // The shift drops the alpha byte, which varies with the pulse, and leaves red, green and
      // blue to compare. The alpha only has to be above 0 at the chosen time.
      EXPECT_EQ(fill_of(dot) >> 8, 0xFF8800u) << "the accent";
      EXPECT_GT(fill_of(dot) & 0xFF, 0u);
    }
    // The pointers are cleared before the locals go out of scope, so the fixture's teardown does
    // not find the address of a destroyed preview.
    if (r.kind != Media_Stream_Kind::none) {
      fx.media[hash]->streams[0].waveform = nullptr;
      fx.media[hash]->streams[0].gradient = nullptr;
    }
  }
}

TEST(TimelineClipDraw, LabelsAndSpeedTexts) {
  // The line is 200 bytes: 127 of 'a', the two bytes of one character, then 71 of 'b'. A cut after
  // 128 bytes would keep half the character, so the expected label drops it whole and ends at 127.
  std::string long_line(127, 'a');
  long_line += "\xC3\xA9";  // é across bytes 127 and 128
  long_line += std::string(200 - long_line.size(), 'b');
  struct Row {
    const char* what;
    std::string text;  // for text clips
    Clip_Type type;
    float speed;
    bool reversed;
    std::string label;
    std::string speed_text;  // empty: no speed badge
  };
  // Speed 2.5 reads "x 2.50", and a reversed clip at speed 1 shows the sign as "x -1.00". Speeds 0
  // and -3 give no badge, the same as plain speed 1; only the reversed flag makes the text
  // negative.
  const Row rows[] = {
      {"media name", "", Clip_Type::video, 1, false, "clip.mov", ""},
      {"first line cut on a character", long_line, Clip_Type::text, 1, false, std::string(127, 'a'), ""},
      {"first line only", "Title\r\nsecond", Clip_Type::text, 1, false, "Title", ""},
      {"empty text", "", Clip_Type::text, 1, false, "Text", ""},
      {"speed", "", Clip_Type::video, 2.5f, false, "clip.mov", "x 2.50"},
      {"reversed", "", Clip_Type::video, 1, true, "clip.mov", "x -1.00"},
      {"speed 0 counts as 1", "", Clip_Type::video, 0, false, "clip.mov", ""},
      {"negative speed counts as 1", "", Clip_Type::video, -3, false, "clip.mov", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture fx;
    // Text clips take hash 0, so their label can come only from their own text; the video rows
    // take theirs from the media's name.
    Asset_Hash hash = r.type == Clip_Type::text ? 0 : fx.add_media(0x52, "clip.mov", Media_Stream_Kind::video, 60'000'000);
    Clip* c = fx.add_clip(fx.video_track(), 1 * SEC, 5 * SEC, hash, r.type);
    c->speed = r.speed;
    c->reversed = r.reversed;
    if (r.type == Clip_Type::text) {
      ASSERT_TRUE(clip_text_set(fx.doc, c, r.text));
    }
    fx.frame();
    EXPECT_EQ(Fixture::text_of(fx.block(timeline_clip_name_id(Fixture::PANEL, c->handle))), r.label);
    UI_Block* speed = fx.block(timeline_clip_speed_id(Fixture::PANEL, c->handle));
    // Rows without a badge expect an empty text here, so the same comparison covers both a drawn
    // and an absent badge.
    EXPECT_EQ(Fixture::text_of(speed), r.speed_text);
  }
}

TEST(TimelineClipDraw, AColourClipIsLabelledByItsFill) {
  Fixture fx;
  Clip* c = fx.add_clip(fx.video_track(), 0, 5 * SEC, 0, Clip_Type::color);
  Effect_Variant v = {};
  v.kind = effect_intrinsic_color;
  // Components 0 and 3 are red and alpha, so the start colour is opaque red. Packed with red in
  // the top byte and alpha in the lowest, it becomes the 0xFF0000FF expected of the clip's fill.
  v.intrinsic_color.color_start[0] = 1;
  v.intrinsic_color.color_start[3] = 1;
  ASSERT_TRUE(effect_add(fx.doc, c, v, false).ok);
  fx.frame();
  EXPECT_EQ(Fixture::text_of(fx.block(timeline_clip_name_id(Fixture::PANEL, c->handle))), "Color");
  EXPECT_EQ(fill_of(fx.clip_block(c)), 0xFF0000FFu);
  EXPECT_EQ(fx.block(timeline_clip_status_dot_id(Fixture::PANEL, c->handle)), nullptr) << "colour clips have no media";
  // The stored effect is edited in place through the clip's first effect handle. The label follows
  // on the next frame, which shows that it is derived from the effect and not fixed when the clip
  // is made.
  effect_get(fx.doc, c->effects[0])->params.intrinsic_color.fill = Color_Clip_Fill::gradient;
  fx.frame();
  EXPECT_EQ(Fixture::text_of(fx.block(timeline_clip_name_id(Fixture::PANEL, c->handle))), "Gradient");
}

TEST(TimelineClipDraw, ANameStaysAtTheEdgeWhileItsClipIsHalfScrolledOut) {
  Fixture fx;
  Asset_Hash hash = fx.add_media(0x53, "long take.mov", Media_Stream_Kind::video, 600'000'000);
  Clip* c = fx.add_clip(fx.video_track(), 0, 20 * SEC, hash);  // 2,000 points
  fx.frame();
  fx.panel.scroll_x = 1000;  // half the clip scrolled out on the left
  fx.frame();
  fx.frame();
  UI_Block* area = fx.area(true);
  UI_Block* name = fx.block(timeline_clip_name_id(Fixture::PANEL, c->handle));
  ASSERT_NE(area, nullptr);
  ASSERT_NE(name, nullptr);
  // The clip starts 1,000 points left of the area, so a name tied to the clip's own left edge
  // would be out of view. It has to be held at the area's edge plus the padding.
  EXPECT_NEAR(name->final_position[0], area->final_position[0] + 4, 1.5) << "the row's 4-point padding";
  UI_Block* b = fx.clip_block(c);
  ASSERT_NE(b, nullptr);
  EXPECT_LT(b->final_position[0], area->final_position[0]) << "the clip itself starts out of view";
}

// The two lengths sit on either side of the limit for a label: 0.14 s is 14 points and gets none,
// 0.15 s is 15 points and gets one. A change to the limit or to the scale breaks one of the two
// checks.
TEST(TimelineClipDraw, AFourteenPointClipHasNoNameButIsStillAClip) {
  Fixture fx;
  Asset_Hash hash = fx.add_media(0x54, "short.mov", Media_Stream_Kind::video, 60'000'000);
  Clip* narrow = fx.add_clip(fx.video_track(), 1 * SEC, 140'000'000, hash);  // 14 points
  Clip* wide = fx.add_clip(fx.video_track(), 3 * SEC, 150'000'000, hash);    // 15 points
  fx.frame();
  ASSERT_NE(fx.clip_block(narrow), nullptr);
  EXPECT_NEAR(fx.clip_block(narrow)->final_size[0], 14, 0.5);
  EXPECT_TRUE(fx.clip_block(narrow)->layout.flags & ui_block_hittest) << "it can still be picked and trimmed";
  EXPECT_EQ(fx.block(timeline_clip_label_id(Fixture::PANEL, narrow->handle)), nullptr);
  EXPECT_NE(fx.block(timeline_clip_label_id(Fixture::PANEL, wide->handle)), nullptr);
}

TEST(TimelineClipDraw, SelectionAndFocusFrames) {
  Fixture fx;
  Asset_Hash hash = fx.add_media(0x55, "a.mov", Media_Stream_Kind::video, 60'000'000);
  Clip* a = fx.add_clip(fx.video_track(), 0, 2 * SEC, hash);
  Clip* b = fx.add_clip(fx.video_track(), 3 * SEC, 2 * SEC, hash);
  clip_select(fx.doc, a);
  clip_select(fx.doc, b);
  // Focus is separate from selection: both clips are selected, but only the one named here may get
  // the extra focus frame. The tag and the handle are set together, as the tag says which kind of
  // item is focused.
  fx.doc->focused.tag = Selected_Item_Tag::clip;
  fx.doc->focused.clip = b->handle;
  fx.frame();
  EXPECT_EQ(fx.clip_block(a)->style.colors[(int)UI_Color_Type::frame], TIMELINE_SELECTED_FRAME);
  EXPECT_EQ(fx.block(timeline_clip_focus_frame_id(Fixture::PANEL, a->handle)), nullptr);
  UI_Block* focus = fx.block(timeline_clip_focus_frame_id(Fixture::PANEL, b->handle));
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->style.frame_thickness, 2);
  EXPECT_EQ(focus->style.colors[(int)UI_Color_Type::frame], 0xFFFFFFFFu);
}

TEST(TimelineSection, TenThousandOnePointClipsMakeOneBandFramedBySelection) {
  Fixture fx;
  Track_Handle track = fx.video_track();
  std::vector<Clip*> clips;
  // The clips touch end to end and cover 10,000 points, so no gap may split the run. The band is
  // still cut to twice the fixture's width rather than spanning the whole run.
  for (int64_t i = 0; i < 10'000; i++) clips.push_back(fx.add_clip(track, i * 10'000'000, 10'000'000));  // 1 point
  fx.frame();
  // The last argument numbers the bands of one track from 0, so a null result for 1 proves that
  // the run was not split.
  UI_Block* band = fx.block(timeline_band_id(Fixture::PANEL, track, 0));
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(fx.block(timeline_band_id(Fixture::PANEL, track, 1)), nullptr) << "one band";
  EXPECT_EQ(fx.clip_block(clips[0]), nullptr) << "no clip widgets for narrow clips";
  EXPECT_NEAR(band->final_size[0], 2 * Fixture::WIDTH, 1.5) << "the run up to 2 W";
  EXPECT_EQ(band->style.frame_thickness, 0) << "nothing selected";
  EXPECT_LT(fx.f.h.ui.blocks_previous.count, 200u) << "a few blocks, not thousands";

  clip_select(fx.doc, clips[5]);
  fx.frame();
  band = fx.block(timeline_band_id(Fixture::PANEL, track, 0));
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->style.frame_thickness, 1);
  EXPECT_TRUE(band->layout.flags & ui_block_hatched_frame) << "only some selected";
  // The flag on the block is only a request; the stream is searched as well, to see that it became
  // the hatched flag on a rectangle command.
  bool hatched_cmd = false;
  for (const UI_Command* c : ui_test_commands(fx.f.h.ui, &fx.f.h.ui.windows[0])) {
    if (c->variant.tag == UI_Command_Tag::rect && (((const UI_Command_Rect*)c)->render_flags & ui_render_hatched_frame))
      hatched_cmd = true;
  }
  EXPECT_TRUE(hatched_cmd);

  // The clip at index 5 is already selected and is selected again here. The plain frame expected
  // below holds only if selecting twice leaves a clip selected rather than toggling it.
  for (Clip* c : clips) clip_select(fx.doc, c);
  fx.frame();
  band = fx.block(timeline_band_id(Fixture::PANEL, track, 0));
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->style.frame_thickness, 1);
  EXPECT_FALSE(band->layout.flags & ui_block_hatched_frame) << "all selected: a plain frame";
}

TEST(TimelineSection, GapsSplitBandsAndWideClipsInterrupt) {
  Fixture fx;
  Track_Handle track = fx.video_track();
  for (int64_t i = 0; i < 5; i++) fx.add_clip(track, i * 10'000'000, 10'000'000);        // 0..5 points
  for (int64_t i = 0; i < 5; i++) fx.add_clip(track, SEC + i * 10'000'000, 10'000'000);  // 100..105: a gap
  // This clip begins exactly where the second run ends, at 105 points, so no gap separates them.
  // Its width alone must end that band, and the narrow clips from 205 on must start a third one.
  Clip* wide = fx.add_clip(track, SEC + 50'000'000, SEC);                               // 105..205
  for (int64_t i = 0; i < 3; i++) fx.add_clip(track, 2 * SEC + 50'000'000 + i * 10'000'000, 10'000'000);
  fx.frame();
  // Bands 0, 1 and 2 are the runs at 0..5, 100..105 and 205..208 points. The null check for band 3
  // catches a run that was split too often.
  for (int64_t k = 0; k < 3; k++) EXPECT_NE(fx.block(timeline_band_id(Fixture::PANEL, track, k)), nullptr) << k;
  EXPECT_EQ(fx.block(timeline_band_id(Fixture::PANEL, track, 3)), nullptr);
  EXPECT_NE(fx.clip_block(wide), nullptr);
}

TEST(TimelineSection, ClipsOutsideTheViewBuildNothing) {
  Fixture fx;
  Track_Handle track = fx.video_track();
  Asset_Hash hash = fx.add_media(0x56, "a.mov", Media_Stream_Kind::video, 600'000'000);
  Clip* before = fx.add_clip(track, 0, 2 * SEC, hash);        // 0..200, scrolled out
  Clip* shown = fx.add_clip(track, 30 * SEC, 2 * SEC, hash);  // in view
  Clip* after = fx.add_clip(track, 200 * SEC, 2 * SEC, hash); // far right
  // Scrolling by 2,500 points puts 25 s at the left edge. The first clip ends at 200 points, far
  // to the left, and the last begins at 20,000.
  fx.panel.scroll_x = 2500;
  fx.frame();
  fx.frame();
  EXPECT_EQ(fx.clip_block(before), nullptr);
  EXPECT_NE(fx.clip_block(shown), nullptr);
  EXPECT_EQ(fx.clip_block(after), nullptr);
  UI_Block* area = fx.area(true);
  ASSERT_NE(area, nullptr);
  // The clip starts at 30 s, which is 3,000 points; less the scroll of 2,500 it lies 500 points
  // into the area.
  EXPECT_NEAR(fx.clip_block(shown)->final_position[0], area->final_position[0] + 500, 1.0);
}

TEST(TimelineSection, LockedMutedAndSoloOverlays) {
  Fixture fx;
  // Two more video tracks join the one the project starts with, giving one each to lock, to mute
  // and to leave plain. A handle of 0 would mean that the track was not made.
  ASSERT_NE(track_create(fx.doc, true), 0u);
  ASSERT_NE(track_create(fx.doc, true), 0u);
  Track* locked = track_get(fx.doc, fx.video_track(0));
  Track* muted = track_get(fx.doc, fx.video_track(1));
  Track* plain = track_get(fx.doc, fx.video_track(2));
  locked->flags |= track_locked;
  // Muting is the absence of track_active, so the bit is cleared here rather than a mute bit being
  // set.
  muted->flags &= ~track_active;
  fx.frame();
  UI_Block* lock = fx.block(timeline_track_lock_id(Fixture::PANEL, locked->handle));
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->custom_shader_id, 3) << "the painter's hatch";
  EXPECT_NE(fx.block(timeline_track_dim_id(Fixture::PANEL, muted->handle)), nullptr);
  EXPECT_EQ(fx.block(timeline_track_dim_id(Fixture::PANEL, plain->handle)), nullptr);
  // Locking and dimming are independent: the locked track is still active, so it gets the hatch
  // but no dim layer.
  EXPECT_EQ(fx.block(timeline_track_dim_id(Fixture::PANEL, locked->handle)), nullptr);
  EXPECT_EQ(fill_of(fx.block(timeline_track_dim_id(Fixture::PANEL, muted->handle))), TIMELINE_TRACK_DIM);

  // With a solo every other track of the kind is dimmed, whatever its flag.
  muted->flags |= track_solo;
  fx.frame();
  // The track still lacks track_active here, yet it is not dimmed: its solo flag outweighs the
  // mute.
  EXPECT_EQ(fx.block(timeline_track_dim_id(Fixture::PANEL, muted->handle)), nullptr);
  EXPECT_NE(fx.block(timeline_track_dim_id(Fixture::PANEL, plain->handle)), nullptr);
  EXPECT_NE(fx.block(timeline_track_dim_id(Fixture::PANEL, locked->handle)), nullptr);
  EXPECT_EQ(fx.block(timeline_track_dim_id(Fixture::PANEL, fx.audio_track())), nullptr) << "audio has no solo";
}

TEST(TimelineSection, ShownFramesCursorMarksAndExportProgress) {
  Fixture fx;
  fx.ctx.playhead_ns = 2 * SEC;
  track_get(fx.doc, fx.video_track())->shown_frame_ns = 0;  // none yet: at the playhead
  fx.ctx.track_cursor.section = 1;
  fx.ctx.track_cursor.index[1] = 0;
  fx.ctx.export_progress.stage = 2;
  fx.ctx.export_progress.begin_frame = 25;    // 1 s at 25 fps
  fx.ctx.export_progress.current_frame = 75;  // 3 s
  fx.ctx.export_progress.end_frame = 99;
  fx.ctx.export_progress.chunk_starts = {25, 50};
  fx.frame();
  fx.frame();
  UI_Block* area = fx.area(true);
  ASSERT_NE(area, nullptr);
  UI_Block* shown = fx.block(timeline_shown_frame_id(Fixture::PANEL, fx.video_track()));
  ASSERT_NE(shown, nullptr);
  // With no shown frame recorded the mark falls back to the playhead at 2 s, which is 200 points.
  EXPECT_NEAR(shown->final_position[0] - area->final_position[0], 200, 1);
  EXPECT_EQ(fill_of(shown), TIMELINE_SHOWN_FRAME);
  UI_Block* band = fx.block(timeline_export_band_id(Fixture::PANEL, true));
  ASSERT_NE(band, nullptr);
  // The band begins at frame 25, or 1 s and 100 points. It runs to the current frame, 75, so it
  // covers 2 s or 200 points; the end frame does not widen it.
  EXPECT_NEAR(band->final_position[0] - area->final_position[0], 100, 1);
  EXPECT_NEAR(band->final_size[0], 200, 1);
  EXPECT_NE(fx.block(timeline_export_band_id(Fixture::PANEL, false)), nullptr);
  EXPECT_GE(rects_in(fx, TIMELINE_EXPORT_BAND), 2) << "both sections";

  // A frame rate under 1 puts every export mark at 0 instead of dividing by it.
  fx.ctx.sequence_fps = 0;
  fx.frame();
  band = fx.block(timeline_export_band_id(Fixture::PANEL, true));
  ASSERT_NE(band, nullptr);
  EXPECT_NEAR(band->final_size[0], 0, 0.5);
}

TEST(TimelineSection, ADamagedProjectDrawsWithoutHarm) {
  Fixture fx;
  Track_Handle live = fx.video_track();
  // A track deleted but left in the list, a track in no list, clips on both.
  Track_Handle gone = track_create(fx.doc, true);
  ASSERT_NE(gone, 0u);
  fx.add_clip(gone, 0, SEC);
  // Only the track's record is freed. Its handle stays in the document's video list, so drawing
  // meets a listed handle that no longer resolves.
  ASSERT_TRUE(fixed_slot_map_free(&fx.doc->tracks, gone));
  Track_Handle unlisted = track_create(fx.doc, false);
  // Lowering the count drops the last audio track from the list while its record stays alive, the
  // reverse of the case above: the handle resolves but no row shows it.
  fx.doc->audio_track_count--;
  Clip* orphan = fx.add_clip(unlisted, 0, SEC, 0, Clip_Type::audio);
  Clip* zero_speed = fx.add_clip(live, SEC, SEC);
  zero_speed->speed = 0;
  Clip* negative = fx.add_clip(live, 3 * SEC, SEC);
  negative->speed = -2;
  negative->reversed = true;
  Clip* backwards = fx.add_clip(live, 5 * SEC, SEC);  // out before in
  backwards->track_begin_ts = 2 * SEC;
  backwards->track_end_ts = SEC;
  Clip* nan_speed = fx.add_clip(live, 7 * SEC, SEC);
  nan_speed->speed = std::nanf("");
  // No media is registered under this hash, so the lookup fails and the stream index of 77 has
  // nothing to index into.
  Clip* stale_media = fx.add_clip(live, 9 * SEC, SEC, 0xDEAD);
  stale_media->stream_index = 77;
  stale_media->transition_count = 4;  // handles that resolve to nothing
  stale_media->transitions[0] = 0x1234567800000001ull;
  stale_media->effect_count = 2;
  stale_media->effects[0] = 0x1234567800000001ull;
  fx.frame();
  fx.frame();
  EXPECT_NE(fx.overlays[0], nullptr);
  EXPECT_NE(fx.overlays[1], nullptr);
  EXPECT_EQ(fx.clip_block(orphan), nullptr) << "a track in no list has no row";
  EXPECT_NE(fx.clip_block(zero_speed), nullptr);
  // A speed of 0 counts as 1, so the clip is drawn but has no speed badge.
  EXPECT_EQ(fx.block(timeline_clip_speed_id(Fixture::PANEL, zero_speed->handle)), nullptr);

  // A broken view: nothing drawn from it, nothing computed from NaN.
  for (double zoom : {0.0, -5.0, (double)NAN, (double)INFINITY}) {
    // Each pass replaces the zoom, while scroll and sidebar fraction are set to NaN again, so
    // every bad zoom is met together with a broken scroll and sidebar.
    fx.panel.zoom = zoom;
    fx.panel.scroll_x = std::nan("");
    fx.panel.sidebar_fract = std::nanf("");
    fx.frame();
    // This clip has an ordinary range of 3 to 4 s, so it is the broken view, not the clip, that
    // keeps it from being drawn.
    EXPECT_EQ(fx.clip_block(negative), nullptr);
    UI_Block* area = fx.area(true);
    ASSERT_NE(area, nullptr);
    // The area itself must still be laid out; a NaN let through from the scroll, sidebar or zoom
    // would show up in its size or position.
    EXPECT_TRUE(std::isfinite(area->final_size[0]) && std::isfinite(area->final_position[0]));
  }
}

TEST(TimelineClipDraw, WaveformShaderValuesShowOnlyTheBuiltPart) {
  Fixture fx;
  Asset_Hash hash = fx.add_media(0x57, "voice.wav", Media_Stream_Kind::audio, 10'000'000);  // 10 s
  Audio_Waveform wave{};
  // The media lasts 10 s, so 1,000 frames make 100 a second. With 300 built, only the first 3 s of
  // sound can be shown so far.
  wave.waveform_total_frames.store(1000);  // 100 points a second
  wave.waveform_points_built.store(300);
  wave.waveform_gpu_offset = 5000;
  fx.media[hash]->streams[0].waveform = &wave;
  Clip* c = fx.add_clip(fx.audio_track(), 0, 8 * SEC, hash, Clip_Type::audio);
  // The clip's range in its source becomes 1 s to 9 s. The in point is then waveform frame 100,
  // and the full strip would take 800 points.
  c->track_begin_ts = 1 * SEC;
  c->track_end_ts = 9 * SEC;
  fx.frame();
  fx.frame();
  UI_Block* strip = fx.block(timeline_clip_strip_id(Fixture::PANEL, c->handle));
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->custom_shader_id, 1);
  // The first value is the waveform's offset, 5,000, plus the 100 frames skipped before the in
  // point.
  EXPECT_EQ(strip->custom_shader_data[0], 5000 + 100) << "from the in point's frame";
  float count;
  // The shader data is an array of integers that also carries floats, so the bits are copied out
  // unchanged; a cast would convert the number instead.
  std::memcpy(&count, &strip->custom_shader_data[1], 4);
  // Of the 300 built points 100 lie before the in point, which leaves 200. The count is negative
  // while the waveform is incomplete and turns positive once it is ready.
  EXPECT_FLOAT_EQ(count, -200) << "only the 200 points built past the in point";
  // The built count stays at 300, so the ready flag alone makes the strip use the whole range: 8 s
  // at 100 points is 800.
  wave.waveform_ready.store(true);
  fx.frame();
  strip = fx.block(timeline_clip_strip_id(Fixture::PANEL, c->handle));
  ASSERT_NE(strip, nullptr);
  std::memcpy(&count, &strip->custom_shader_data[1], 4);
  EXPECT_FLOAT_EQ(count, 800);
  // The function writes its four values into integers although they hold float bits, hence the
  // copy into a float array before comparing.
  int32_t lod[4];
  waveform_lod_from_zoom(&fx.panel, 1, c, fx.media[hash].get(), false, 0, lod);
  float values[4];
  std::memcpy(values, lod, sizeof values);
  EXPECT_FLOAT_EQ(values[0], 1000) << "10 s at 100 points";
  EXPECT_FLOAT_EQ(values[3], std::log2(100.0f));
  EXPECT_GE(values[2], 1);
  EXPECT_LT(values[2], 2);
  // The waveform is a local declared after the fixture and is destroyed first, so the stream must
  // let go of it here.
  fx.media[hash]->streams[0].waveform = nullptr;
}

}  // namespace

namespace {

TEST(TrackRecord, ANewProjectHasTwoTracksAndTheTableHolds2047) {
  Timeline_Document* doc = timeline_document_create();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->video_track_count, 1);
  ASSERT_EQ(doc->audio_track_count, 1);
  // The first two slots handed out are 1 and 2, video before audio, which leaves slot 0 unused.
  EXPECT_EQ(handle_index(doc->video_tracks[0]), 1u);
  EXPECT_EQ(handle_index(doc->audio_tracks[0]), 2u);
  const Track* first = track_get(doc, doc->video_tracks[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->flags, (uint32_t)track_active);
  EXPECT_EQ(first->name[0], '\0');
  // Counting starts at 2 for the tracks the project already has. Even counts make video tracks and
  // odd ones audio, so both lists grow until the shared table is full and creation returns 0.
  int64_t made = 2;
  while (track_create(doc, made % 2 == 0)) made++;
  EXPECT_EQ(made, 2047) << "slot 0 is never used";
  EXPECT_EQ(track_create(doc, true), 0u);
  EXPECT_EQ(doc->video_track_count + doc->audio_track_count, 2047) << "every track made is listed";

  // A deleted track's handle resolves to nothing; its clips count as unlocked.
  Track_Handle gone = doc->video_tracks[0];
  // The lock is set before the record is freed. If the stale handle still reached the old record,
  // the clip below would count as locked, so the final check would catch it.
  track_get(doc, gone)->flags |= track_locked;
  ASSERT_TRUE(fixed_slot_map_free(&doc->tracks, gone));
  EXPECT_EQ(track_get(doc, gone), nullptr);
  // The clip is a bare local outside the document; the lock query is given nothing but its track
  // handle to go by.
  Clip clip = {};
  clip.track = gone;
  EXPECT_FALSE(clip_on_locked_track(doc, &clip));
  // The document was created by hand, without the fixture, so the test has to destroy it itself.
  timeline_document_destroy(doc);
}

}  // namespace
