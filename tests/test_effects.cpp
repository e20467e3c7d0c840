/*
 * Exercises effects from their schema tables to the list handed to the compositor. effect_add
 * copies a variant into a pool in the document and stores a handle on the clip; keyframe channels
 * on that effect hold curves in source time, and the evaluators combine parameters, curves, clamps
 * and transition fades for one timeline position. The clipboard tests carry effects between clips
 * by way of clip-relative times. The fixture shares a document, doc, and a recorder, rec, which
 * collects status messages and undo checkpoints, so tests can also check what was reported or left
 * unreported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "src/dynamic/effects/effect_clipboard.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/playback/layers.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/timeline_fixture.h"
#include "tests/keyframe_fixture.h"

namespace {

// Clears the whole union before setting the kind. The zeros carry meaning: effect_add replaces a
// zero by the schema default, so a caller sets only the fields it wants to differ.
Effect_Variant make(Effect_Kind kind) {
  Effect_Variant v;
  std::memset((void*)&v, 0, sizeof v);
  v.kind = kind;
  return v;
}

// A channel owning `keys`, handles set from the presets.
Keyframe_Channel channel_of(std::initializer_list<Keyframe> keys, bool is_color = false) {
  // is_color has to be set before the handles are computed, because it changes their value scale,
  // and the handles come after all inserts because presets depend on the neighbouring keyframes.
  // The caller receives the keyframe array and releases it with keyframe_array_free.
  Keyframe_Channel ch = {};
  ch.enabled = true;
  ch.is_color = is_color;
  for (const Keyframe& k : keys) keyframe_array_insert(&ch.keyframes, ch.keyframes.count, k);
  keyframe_channel_update_handles(&ch);
  return ch;
}

// Starts from NAN, so if the lookup writes nothing the comparison in the test fails, as NAN is
// equal to no number.
float value_at(const Keyframe_Channel& ch, int64_t t) {
  float v = NAN;
  keyframe_channel_value_at(&ch, t, &v);
  return v;
}

}  // namespace

// Adds shortcuts for a video clip on a track from video_track(), ten seconds long by default, and
// for effects that start from schema defaults.
class Effects_Test : public Timeline_Test {
 protected:
  Clip* video(int64_t start = 0, int64_t length = 10 * SEC) { return add(video_track(), start, length); }
  // Returns null when the effect is refused. The false keeps the add from recording a checkpoint,
  // so tests see only the checkpoints they ask for.
  Effect* add_effect(Clip* c, Effect_Kind kind) {
    Effect_Add_Result r = effect_add(doc, c, make(kind), false);
    return r.ok ? effect_get(doc, r.handle) : nullptr;
  }
};

// ---------------------------------------------------------------- schemas

TEST(Effect_Schemas, ChannelCountsAndLayouts) {
  struct Case { Effect_Kind kind; int64_t channels; } cases[] = {
      {effect_transform, 11}, {effect_intrinsic_text, 15}, {effect_intrinsic_color, 10},
      {effect_color_space, 0}, {effect_tone_map, 0}, {effect_chroma_key, 6}, {effect_intrinsic_audio, 2},
  };
  // Channels are counted per component, not per field: a transform's position alone takes channels
  // 3 and 4.
  for (const Case& c : cases) EXPECT_EQ(effect_kind_channel_count(c.kind), c.channels) << c.kind;
  const Effect_Schema* chroma = effect_schema(effect_chroma_key);
  // The colour in field 0 takes channels 0 to 2, so the three scalar fields start at 3, 4 and 5,
  // which gives the total of 6 above.
  int64_t want[] = {0, 3, 4, 5};
  for (int64_t f = 0; f < 4; f++) EXPECT_EQ(chroma->fields[f].channel, want[f]);
  // A field that is not keyframable still has a channel: the audio count of 2 above includes this
  // one.
  EXPECT_FALSE(effect_schema(effect_intrinsic_audio)->fields[1].keyframable);
  EXPECT_EQ(effect_schema(effect_intrinsic_text)->defaults.intrinsic_text.size, 24);
  // Kinds start at 1, so 0 is not a kind, and neither is 28. Both give null instead of reading
  // outside the table.
  EXPECT_EQ(effect_schema(0), nullptr);
  EXPECT_EQ(effect_schema(28), nullptr);
  for (int k = 1; k <= EFFECT_KIND_COUNT; k++) EXPECT_EQ(effect_schema(k)->defaults.kind, k);
}

// Lookup is exact, so a trailing blank is enough to miss, and a miss gives -1. The results are
// positions that start at 0, unlike the kinds. "Amplitude" and "Intrinsics" lead to the same
// entry.
TEST(Effect_Schemas, NameLookup) {
  struct Case { const char* name; int want; } cases[] = {
      {"Black & White", 11}, {"Amplitude", 19}, {"Intrinsics", 19}, {"Transform", 0},
      {"Transform ", -1},     {"", -1},         {"Text Intrinsics", 26},
  };
  for (const Case& c : cases) EXPECT_EQ(effect_type_from_name(c.name), c.want) << c.name;
}

TEST(Effect_Schemas, BrokenTablesAreRefusedWithTheMessage) {
  Effect_Member members[] = {{"contrast", 0, Effect_Member_Type::f32}, {"contrast_type", 8, Effect_Member_Type::u8}};
  // The row itself says f32, but the resolver looks the name up among the members, finds u8 there
  // and refuses the table.
  Effect_Field fields[] = {{"contrast_type", "", Effect_Field_Kind::number, 0, 0, 0, 0, 0, 0, 0,
                            Effect_Member_Type::f32, 0, 0, false, false}};
  Effect_Schema_Source bad_type = {"Effect_Contrast", members, 2, fields, 1};
  char error[128];
  EXPECT_FALSE(effect_schema_resolve_fields(&bad_type, error, sizeof error));
  EXPECT_STREQ(error, "[effects] Effect_Contrast.contrast_type is not a float member");

  Effect_Member wide[] = {{"a", 0, Effect_Member_Type::f32x4}};
  // Five fields on a four-float member need 5 * 4 = 20 channels, four more than the limit of 16.
  // That they share one member does not reduce the count.
  Effect_Field many[5];
  for (auto& f : many) f = {"a", "", Effect_Field_Kind::number, 0, 0, 0, 0, 0, 0, 0, Effect_Member_Type::f32, 0, 0, false, false};
  Effect_Schema_Source too_many = {"Effect_Wide", wide, 1, many, 5};
  EXPECT_FALSE(effect_schema_resolve_fields(&too_many, error, sizeof error));
  EXPECT_STREQ(error, "[effects] Effect_Wide has more than 16 channels");
}

// ---------------------------------------------------------------- effects on clips

TEST_F(Effects_Test, TransformDefaults) {
  Clip* c = video();
  Effect_Variant v = make(effect_transform);
  // Set explicitly and kept as given, unlike zoom and scale, which are left at zero and come out
  // as 100.
  v.transform.anchor[0] = v.transform.anchor[1] = 50;
  Effect_Add_Result r = effect_add(doc, c, v, true);
  ASSERT_TRUE(r.ok);
  const Effect* e = effect_get(doc, r.handle);
  const Effect_Transform& t = e->params.transform;
  EXPECT_EQ(t.zoom, 100);
  EXPECT_EQ(t.zoom_target[0], 50);
  EXPECT_EQ(t.scale[1], 100);
  EXPECT_EQ(t.anchor[0], 50);
  EXPECT_EQ(t.opacity, 1);
  EXPECT_EQ(t.pos[0], 0);
  EXPECT_EQ(t.rotation, 0);
  // Channels 3 and 4 are the two components of the position, which start out coupled. Zoom in
  // channel 0 is a single component and has nothing to couple with.
  EXPECT_TRUE(e->channels[3].coupled);
  EXPECT_TRUE(e->channels[4].coupled);
  EXPECT_FALSE(e->channels[0].coupled);
  EXPECT_EQ(e->flags, effect_schema_immutable | effect_schema_singular);
  EXPECT_EQ(rec.checkpoints.back(), "Add effect to clip");
}

// Defaults are filled in per component. The red (1, 0, 0, 0) turns into (1, 1, 1, 1), because each
// of the three zeros is replaced by 1, while the size of 90 wins over the default of 24.
TEST_F(Effects_Test, FieldDefaultsReplaceOnlyWhereNotZero) {
  Clip* t = add(video_track(), 0, SEC, 0, Clip_Type::text);
  Effect_Variant v = make(effect_intrinsic_text);
  v.intrinsic_text.color[0] = 1;  // red
  v.intrinsic_text.size = 90;
  const Effect* e = effect_get(doc, effect_add(doc, t, v, false).handle);
  for (float c : e->params.intrinsic_text.color) EXPECT_EQ(c, 1);
  EXPECT_EQ(e->params.intrinsic_text.size, 90);
  EXPECT_TRUE(e->channels[1].is_color);
  EXPECT_FALSE(e->channels[1].coupled);
}

TEST_F(Effects_Test, AcceptanceAndSingularity) {
  Clip* a = add(audio_track(), 0, SEC, 0, Clip_Type::audio);
  Clip* v = video();
  // The cases share two clips and run in order: the second crop fails only because the first is
  // already there, while exposure may be stacked.
  struct Case { Clip* clip; Effect_Kind kind; bool ok; } cases[] = {
      {a, effect_chroma_key, false}, {v, effect_crop, true},     {v, effect_crop, false},
      {v, effect_exposure, true},    {v, effect_exposure, true}, {a, effect_intrinsic_audio, true},
  };
  for (const Case& k : cases) EXPECT_EQ(effect_add(doc, k.clip, make(k.kind), false).ok, k.ok) << k.kind;
  // A refusal by kind is silent. Only the limits tested below report a status message.
  EXPECT_TRUE(rec.status.empty());
}

TEST_F(Effects_Test, PerClipLimitRefusesTheThirtyThirdAndDeleteShiftsEntries) {
  Clip* c = video();
  for (int i = 0; i < 32; i++) ASSERT_TRUE(effect_add(doc, c, make(effect_exposure), false).ok);
  // Taken before the refused add, to show that hitting the clip limit does not use up a pool slot.
  int64_t free_before = doc->effects.free_count;
  EXPECT_FALSE(effect_add(doc, c, make(effect_exposure), false).ok);
  ASSERT_EQ(rec.status.size(), 1u);
  EXPECT_EQ(rec.status[0], "Effect limit reached (32 per clip)");
  EXPECT_EQ(doc->effects.free_count, free_before);
  EXPECT_EQ(c->effect_count, 32);
  // Remembered before the delete, since the following entries move down by one and keep their
  // order.
  Effect_Handle second = c->effects[1], third = c->effects[2];
  effect_delete(doc, c, 0, true);
  EXPECT_EQ(c->effects[0], second);
  EXPECT_EQ(c->effects[1], third);
  EXPECT_EQ(c->effect_count, 31);
  EXPECT_EQ(rec.checkpoints.back(), "Effect deleted from clip");
}

TEST_F(Effects_Test, PoolLimitNamesTheTotal) {
  for (int i = 0; i < 1024; i++) {
    Clip* c = video(i * SEC, SEC);
    // Fills clips with up to 32 effects each until the pool runs out. The free count ends the loop
    // early, so no add is attempted on a full pool, whether or not all 1024 * 32 = 32768 are
    // available.
    for (int k = 0; k < 32 && doc->effects.free_count > 0; k++) ASSERT_TRUE(effect_add(doc, c, make(effect_hue), false).ok);
  }
  // A fresh clip has no effects, so only the pool can refuse this one, and the message has to name
  // the total rather than the clip limit.
  Clip* last = video(2000 * SEC, SEC);
  EXPECT_FALSE(effect_add(doc, last, make(effect_hue), false).ok);
  ASSERT_FALSE(rec.status.empty());
  EXPECT_EQ(rec.status.back(), "Effect limit reached (32768 total)");
  EXPECT_EQ(last->effect_count, 0);
}

// The clip starts at source 1 s and runs at speed 2, so the keyframe at 3 s lies (3 - 1) / 2 = 1 s
// into the clip. The way back gives 1 * 2 + 1 = 3 s.
TEST_F(Effects_Test, KeyframeTimeConversion) {
  Clip* c = video();
  c->track_begin_ts = SEC;
  c->track_end_ts = 6 * SEC;
  c->speed = 2;
  Effect* e = add_effect(c, effect_exposure);
  keyframe_array_insert(&e->channels[0].keyframes, 0, key(3 * SEC, 1, Keyframe_Preset::ease_in));
  keyframe_array_insert(&e->channels[0].keyframes, 1, key(5 * SEC, 2, Keyframe_Preset::linear));
  e->channels[0].keyframes.data[0].selected = true;
  Effect_Clone clone = clipboard_effect_clone(e);
  effect_keyframes_convert_time(&clone, c, Keyframe_Time_Direction::to_relative);
  EXPECT_EQ(clone.channels[0].keyframes.data[0].time_ns, SEC);
  // The conversion also clears the selection, so copied keyframes do not arrive selected.
  EXPECT_FALSE(clone.channels[0].keyframes.data[0].selected);
  effect_keyframes_convert_time(&clone, c, Keyframe_Time_Direction::to_source);
  EXPECT_EQ(clone.channels[0].keyframes.data[0].time_ns, 3 * SEC);
  effect_clone_free(&clone);

  // In reverse, times count from the source end at 6 s: 3 s becomes 1.5 s and 5 s becomes 0.5 s.
  // The list has to be turned round to stay sorted, and ease_in becomes ease_out because the
  // keyframe is now passed from the other side.
  c->reversed = true;
  clone = clipboard_effect_clone(e);
  effect_keyframes_convert_time(&clone, c, Keyframe_Time_Direction::to_relative);
  const Keyframe_Array& a = clone.channels[0].keyframes;
  EXPECT_LT(a.data[0].time_ns, a.data[1].time_ns);
  EXPECT_EQ(a.data[1].value, 1);  // order reversed
  EXPECT_EQ(a.data[1].preset, Keyframe_Preset::ease_out);
  effect_clone_free(&clone);
  // The clone has keyframes of its own, so converting it in place must leave the effect alone.
  EXPECT_EQ(e->channels[0].keyframes.data[0].time_ns, 3 * SEC);  // the source is untouched
}

TEST_F(Effects_Test, SettingFieldValues) {
  Clip* c = video();
  Effect* t = add_effect(c, effect_transform);
  float pos[4] = {10, 20, 0, 0};
  effect_field_set_at(doc, t, 2, 0, pos);  // coupled, not animated: all components at once
  EXPECT_EQ(t->params.transform.pos[0], 10);
  EXPECT_EQ(t->params.transform.pos[1], 20);
  EXPECT_EQ(t->channels[3].keyframes.count, 0);
  // From here on the same call writes keyframes instead of the plain parameter. Both components
  // are enabled, as field 2 is spread over these two channels.
  t->channels[3].enabled = t->channels[4].enabled = true;
  float moved[4] = {30, 40, 0, 0};
  effect_field_set_at(doc, t, 2, SEC, moved);
  EXPECT_EQ(t->channels[3].keyframes.count, 1);
  effect_field_set_at(doc, t, 2, SEC, moved);  // the current value again: no keyframe added
  EXPECT_EQ(t->channels[3].keyframes.count, 1);
  effect_field_set_at(doc, t, 2, 2 * SEC, moved);
  EXPECT_EQ(t->channels[4].keyframes.count, 1);  // same value as the curve there

  Clip* a = add(audio_track(), 0, SEC, 0, Clip_Type::audio);
  Effect* audio = add_effect(a, effect_intrinsic_audio);
  // Field 1 is the one the schema marks as not keyframable. A value set on its enabled channel
  // becomes a hold keyframe, so it steps instead of blending.
  audio->channels[1].enabled = true;
  float on[4] = {1, 0, 0, 0};
  effect_field_set_at(doc, audio, 1, SEC, on);
  ASSERT_EQ(audio->channels[1].keyframes.count, 1);
  EXPECT_EQ(audio->channels[1].keyframes.data[0].preset, Keyframe_Preset::hold);

  Effect* x = add_effect(c, effect_exposure);
  x->channels[0].enabled = true;
  // The new keyframe at 2 s follows a custom one at 1 s, whose hand-set handles would make no
  // sense elsewhere. It gets ease_out instead, the preset of the keyframe at 0.
  keyframe_channel_add(doc, &x->channels[0], 0, Keyframe_Preset::ease_out, 0);
  keyframe_channel_add(doc, &x->channels[0], SEC, Keyframe_Preset::custom, 1);
  float v[4] = {3, 0, 0, 0};
  effect_field_set_at(doc, x, 0, 2 * SEC, v);
  EXPECT_EQ(x->channels[0].keyframes.data[2].preset, Keyframe_Preset::ease_out);
}

TEST_F(Effects_Test, WriteVectorByMemberType) {
  Effect* t = add_effect(video(), effect_transform);
  float pos_before = t->params.transform.pos[0];
  // Four numbers are passed in each case, and the member type decides how many are used.
  // zoom_target holds two floats, so 7 and 8 must not spill into the position.
  effect_field_write_vector(t, 1, 5, 6, 7, 8);
  EXPECT_EQ(t->params.transform.zoom_target[0], 5);
  EXPECT_EQ(t->params.transform.zoom_target[1], 6);
  EXPECT_EQ(t->params.transform.pos[0], pos_before);
  // Opacity is a single float: the first number is written, and the nines must not reach the
  // rotation.
  effect_field_write_vector(t, 5, 0.5f, 9, 9, 9);
  EXPECT_EQ(t->params.transform.opacity, 0.5f);
  EXPECT_EQ(t->params.transform.rotation, 0);
  EXPECT_EQ(effect_type_channel_count(t), 11);
}

// ---------------------------------------------------------------- keyframes

TEST(Keyframes, PresetHandles) {
  Keyframe_Channel ch = channel_of({key(SEC, 0), key(2 * SEC, 10, Keyframe_Preset::ease_in)});
  // The ease_in handle reaches back over 70 percent of the gap: 0.7 * 1 s = 700000000 ns. Its
  // value offset of 0 makes the curve arrive flat.
  EXPECT_EQ(ch.keyframes.data[1].in_dt, -700'000'000);
  EXPECT_EQ(ch.keyframes.data[1].in_dv, 0);
  keyframe_array_free(&ch.keyframes);
  Keyframe_Channel first = channel_of({key(SEC, 0, Keyframe_Preset::ease_in), key(2 * SEC, 1)});
  // The first keyframe has nothing on its left, so its incoming handle has no gap to span and
  // stays 0.
  EXPECT_EQ(first.keyframes.data[0].in_dt, 0);
  keyframe_array_free(&first.keyframes);
  // Both neighbours are 10 away, so an ordinary swish handle is half of that, 5. A colour channel
  // measures its handles as a fraction of the segment, so there the same half is 0.5. The time
  // offset of 0 makes the handles vertical.
  for (bool color : {false, true}) {
    Keyframe_Channel s = channel_of({key(0, 0), key(SEC, 10, Keyframe_Preset::swish), key(2 * SEC, 20)}, color);
    EXPECT_EQ(s.keyframes.data[1].in_dv, color ? -0.5f : -5.0f);
    EXPECT_EQ(s.keyframes.data[1].out_dv, color ? 0.5f : 5.0f);
    EXPECT_EQ(s.keyframes.data[1].in_dt, 0);
    keyframe_array_free(&s.keyframes);
  }
}

TEST(Keyframes, SegmentValues) {
  Keyframe_Channel hold = channel_of({key(0, 0, Keyframe_Preset::hold), key(SEC, 10)});
  // Hold keeps the old value up to the last nanosecond before the next keyframe and jumps exactly
  // on it.
  EXPECT_EQ(value_at(hold, SEC - 1), 0);
  EXPECT_EQ(value_at(hold, SEC), 10);
  Keyframe_Channel line = channel_of({key(0, 0), key(SEC, 10)});
  EXPECT_FLOAT_EQ(value_at(line, SEC / 2), 5);
  // Outside the keyframes the curve stays at the nearest end value instead of extending the slope.
  EXPECT_EQ(value_at(line, -SEC), 0);
  EXPECT_EQ(value_at(line, 5 * SEC), 10);
  Keyframe_Channel ease = channel_of({key(0, 0, Keyframe_Preset::easy_ease), key(SEC, 10, Keyframe_Preset::easy_ease)});
  EXPECT_NEAR(value_at(ease, SEC / 2), 5, 1e-4);
  // A linear segment would give 2.5 at a quarter of the way. The eased start has to lag behind it,
  // while the middle still meets at 5 by symmetry.
  EXPECT_LT(value_at(ease, SEC / 4), 2.5f);
  Keyframe_Channel empty = {};
  float v = 42;
  EXPECT_FALSE(keyframe_channel_value_at(&empty, 0, &v));
  for (auto* ch : {&hold, &line, &ease}) keyframe_array_free(&ch->keyframes);
}

TEST(Keyframes, MonotonicLimits) {
  float x1, x2;
  // The x curve must not turn back, or one time would have several values. With x2 at 0.8 the
  // limit solves (0.8 - x1)^2 = 0.2 * x1, which gives about 1.312, between the two bounds checked
  // here.
  bezier_handles_clamp_monotonic(1.5f, 0.8f, &x1, &x2);
  EXPECT_LT(x1, 1.5f);
  EXPECT_GT(x1, 1.0f);
  EXPECT_EQ(x2, 0.8f);
  float check1, check2;
  // Feeds the result back with a small push. That it is pulled in again shows that the clamp
  // stopped close to the limit and did not cut more than needed.
  bezier_handles_clamp_monotonic(x1 + 0.01f, 0.8f, &check1, &check2);
  EXPECT_LT(check1, x1 + 0.01f);  // a bit further is no longer monotonic
  // Negative x1 and x2 above 1 are cut to the ends of the segment. The pair after that, 0.3 and
  // 0.6, is already monotonic and comes back unchanged.
  bezier_handles_clamp_monotonic(-0.2f, 1.3f, &x1, &x2);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(x2, 1);
  bezier_handles_clamp_monotonic(0.3f, 0.6f, &x1, &x2);
  EXPECT_EQ(x1, 0.3f);
  EXPECT_EQ(x2, 0.6f);
}

TEST(Keyframes, FlattenCountOfAStraightSegmentIsOne) {
  // Control points at one and two thirds of the diagonal lie on the chord, so one piece is exact.
  // The second set bends both ways and needs more.
  Bezier_Point p[4] = {{0, 0}, {1.0f / 3, 1.0f / 3}, {2.0f / 3, 2.0f / 3}, {1, 1}};
  EXPECT_EQ(bezier_flatten_count(p, 1, 1, 0, 1, 0.001f), 1);
  Bezier_Point q[4] = {{0, 0}, {0.6f, 0}, {0.4f, 1}, {1, 1}};
  EXPECT_GT(bezier_flatten_count(q, 1, 1, 0, 1, 0.001f), 1);
}

TEST(Keyframes, SmoothedAverages) {
  Keyframe_Channel ramp = channel_of({key(0, 0), key(10 * SEC, 10)});
  ramp.smoothing = 0.5f;  // window +-0.25 s
  float v;
  // The ramp rises evenly by 1 per second, so what the window gains on the right it loses on the
  // left, and the average equals the plain value.
  ASSERT_TRUE(keyframe_track_evaluate_smoothed(&ramp, 5 * SEC, &v));
  EXPECT_NEAR(v, 5, 1e-3);
  // With the triangular weight of the next test the mean is 0.25 / 6, about 0.042: the left half
  // contributes 0 and the right half climbs only to 0.25.
  ASSERT_TRUE(keyframe_track_evaluate_smoothed(&ramp, 0, &v));
  EXPECT_GT(v, 0);  // the constant before the first keyframe holds it at 0,
  EXPECT_LT(v, 0.125f / 2);  // the ramp after pulls it up a little
  Keyframe_Channel ease = channel_of({key(0, 0, Keyframe_Preset::easy_ease), key(SEC, 10, Keyframe_Preset::easy_ease)});
  ease.smoothing = 0.1f;
  // The eased curve is symmetric about its middle, so smoothing may flatten it but leaves the
  // centre near 5.
  ASSERT_TRUE(keyframe_track_evaluate_smoothed(&ease, SEC / 2, &v));
  EXPECT_NEAR(v, 5, 0.05);
  keyframe_array_free(&ramp.keyframes);
  keyframe_array_free(&ease.keyframes);
}

// The window average against a brute-force weighted sum of the curve.
TEST(Keyframes, WindowAverageMatchesNumericIntegration) {
  Keyframe_Channel ch = channel_of({key(0, 0, Keyframe_Preset::easy_ease), key(SEC, 10, Keyframe_Preset::hold),
                                    key(SEC + SEC / 3, 4, Keyframe_Preset::swish), key(2 * SEC, -6, Keyframe_Preset::ease_out),
                                    key(3 * SEC, 8)});
  // T is the centre and W the half width. The windows straddle keyframes, reach before the first
  // and past the last, and in the last case, from -0.5 s to 3.5 s, cover the whole curve.
  struct Case { int64_t T, W; } cases[] = {
      {SEC / 2, SEC / 5}, {SEC, SEC / 2}, {SEC + SEC / 3, SEC / 10}, {-SEC / 10, SEC / 4},
      {3 * SEC, SEC}, {SEC + SEC / 2, 2 * SEC},
  };
  for (const Case& k : cases) {
    double sum = 0, weights = 0;
    const int steps = 20000;
    for (int i = 0; i <= steps; i++) {
      double tau = (double)(k.T - k.W) + 2.0 * (double)k.W * i / steps;
      // The weight is a triangle: 1 at the centre and 0 at T - W and T + W. Dividing by the sum of
      // the weights afterwards makes the step size cancel out.
      double w = 1 - std::fabs(tau - (double)k.T) / (double)k.W;
      sum += w * value_at(ch, (int64_t)tau);
      weights += w;
    }
    float got = keyframe_curve_window_average(&ch.keyframes, &ch.keyframes, false, k.T, k.W);
    // The tolerance leaves room for the sampled sum, which handles the jump after the hold segment
    // and the steep swish only as finely as its 20000 steps allow.
    EXPECT_NEAR(got, sum / weights, 0.02) << k.T << " " << k.W;
  }
  keyframe_array_free(&ch.keyframes);
}

TEST_F(Effects_Test, InsertKeepsTheCurveShape) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  Keyframe_Preset presets[] = {Keyframe_Preset::linear, Keyframe_Preset::ease_in, Keyframe_Preset::ease_out,
                               Keyframe_Preset::easy_ease, Keyframe_Preset::swish};
  for (int round = 0; round < 30; round++) {
    Effect* e = add_effect(video(), effect_exposure);
    Keyframe_Channel* ch = &e->channels[0];
    ch->enabled = true;
    int64_t t = 0;
    for (int k = 0; k < 4; k++) {
      // Values run from -10 to 9.9 in tenths and the gaps from 1 to 3 s. Times rise strictly, so
      // no two keyframes fall together.
      keyframe_channel_add(doc, ch, t, presets[rng() % 5], (float)(rng() % 200) / 10 - 10);
      t += (int64_t)(rng() % 3 + 1) * SEC;
    }
    std::vector<float> before;
    // Samples the curve every 20 ms, starting a second before the first keyframe, so the constant
    // parts outside are compared too.
    for (int64_t s = -SEC; s < t + SEC; s += SEC / 50) before.push_back(value_at(*ch, s));
    // Lands on a whole microsecond between -0.5 s and just under t - 0.5 s. As t lies a full gap
    // beyond the last keyframe, the point may fall before, between or after the keyframes.
    int64_t at = (int64_t)(rng() % (uint32_t)(t / 1000)) * 1000 - SEC / 2;
    keyframe_channel_insert_keep_shape(doc, ch, at);
    size_t i = 0;
    for (int64_t s = -SEC; s < t + SEC; s += SEC / 50, i++) {
      // The tolerance grows with the size of the value, because splitting a segment goes through
      // floating-point handles and rounded times.
      ASSERT_NEAR(value_at(*ch, s), before[i], 2e-3 * (1 + std::fabs(before[i]))) << "round " << round << " t " << s;
    }
  }
}

TEST_F(Effects_Test, InsertInsideAnEasedSegmentMakesThreeCustomKeyframes) {
  Effect* e = add_effect(video(), effect_exposure);
  Keyframe_Channel* ch = &e->channels[0];
  keyframe_channel_add(doc, ch, 0, Keyframe_Preset::easy_ease, 0);
  keyframe_channel_add(doc, ch, 2 * SEC, Keyframe_Preset::easy_ease, 4);
  // Returns the index of the new keyframe. Splitting the eased segment shortens the handles on
  // both sides, so the old ends no longer match easy_ease and become custom along with the new
  // one.
  EXPECT_EQ(keyframe_channel_insert_keep_shape(doc, ch, SEC), 1);
  ASSERT_EQ(ch->keyframes.count, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(ch->keyframes.data[i].preset, Keyframe_Preset::custom);
  // Before the first keyframe the curve is constant. A hold with the first value, 0, keeps it so,
  // and after the end the last value, 4, is repeated in the same way.
  keyframe_channel_insert_keep_shape(doc, ch, -SEC);
  EXPECT_EQ(ch->keyframes.data[0].preset, Keyframe_Preset::hold);
  EXPECT_EQ(ch->keyframes.data[0].value, 0);
  keyframe_channel_insert_keep_shape(doc, ch, 5 * SEC);
  EXPECT_EQ(ch->keyframes.data[ch->keyframes.count - 1].value, 4);
}

TEST_F(Effects_Test, AddingAtAnExistingTimeChangesOnlyTheValue) {
  Effect* e = add_effect(video(), effect_exposure);
  Keyframe_Channel* ch = &e->channels[0];
  keyframe_channel_add(doc, ch, 0, Keyframe_Preset::linear, 0);
  keyframe_channel_add(doc, ch, SEC, Keyframe_Preset::custom, 1);
  // An odd handle length that no preset would produce, so any recomputing of the handles would
  // show.
  ch->keyframes.data[1].in_dt = -123;
  // The preset passed here is ignored, since the time is already taken. The result is the index of
  // the existing keyframe, 1.
  EXPECT_EQ(keyframe_channel_add(doc, ch, SEC, Keyframe_Preset::linear, 5), 1);
  EXPECT_EQ(ch->keyframes.data[1].value, 5);
  EXPECT_EQ(ch->keyframes.data[1].in_dt, -123);
  EXPECT_EQ(ch->keyframes.data[1].preset, Keyframe_Preset::custom);
}

TEST_F(Effects_Test, ColorFieldsShareOneEasedFraction) {
  Clip* c = add(video_track(), 0, 10 * SEC, 0, Clip_Type::color);
  Effect* e = add_effect(c, effect_intrinsic_color);
  float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  keyframe_add_to_field(doc, e, 1, 0, false, Keyframe_Preset::easy_ease, red);
  keyframe_add_to_field(doc, e, 1, SEC, false, Keyframe_Preset::easy_ease, blue);
  // Field 1 of this kind uses channels 2 to 5, one for each of red, green, blue and alpha.
  for (int j = 0; j < 4; j++) e->channels[2 + j].enabled = true;
  Field_Values v = effect_field_evaluate(e, 1, SEC / 4, false);
  for (int j = 0; j < 4; j++) EXPECT_TRUE(v.has[j]);
  // Red falls from 1 to 0 while blue rises from 0 to 1, so 1 minus red is the eased fraction and
  // blue has to equal it. Below 0.25 shows that the ease is applied, and alpha stays at 1 because
  // both ends agree.
  float f = 1 - v.v[0];
  EXPECT_NEAR(v.v[2], f, 1e-6);
  EXPECT_LT(f, 0.25f);
  EXPECT_EQ(v.v[3], 1);
  // a component channel out of step with the first is ignored, not overread
  keyframe_channel_remove_at(doc, &e->channels[3], 0);
  Field_Values w = effect_field_evaluate(e, 1, SEC / 4, false);
  EXPECT_TRUE(w.has[0]);
  EXPECT_FALSE(w.has[1]);
}

TEST_F(Effects_Test, RekeyGivesEveryComponentTheUnionOfTimes) {
  Effect* t = add_effect(video(), effect_transform);
  // Only the first component is enabled, with a keyframe at 1 s, and the second has one at 2 s.
  // After the rekey both hold 1 s and 2 s, and the second is switched on as well.
  t->channels[3].enabled = true;
  keyframe_channel_add(doc, &t->channels[3], SEC, Keyframe_Preset::linear, 1);
  keyframe_channel_add(doc, &t->channels[4], 2 * SEC, Keyframe_Preset::linear, 2);
  keyframe_field_rekey_all(doc, t, 2);
  EXPECT_EQ(t->channels[3].keyframes.count, 2);
  EXPECT_EQ(t->channels[4].keyframes.count, 2);
  EXPECT_TRUE(t->channels[4].enabled);
}

TEST_F(Effects_Test, SelectionMove) {
  Clip* c = video();
  clip_select(doc, c);
  Effect* e = add_effect(c, effect_exposure);
  Keyframe_Channel* ch = &e->channels[0];
  keyframe_channel_add(doc, ch, 0, Keyframe_Preset::linear, 0);
  keyframe_channel_add(doc, ch, SEC, Keyframe_Preset::linear, 1);
  keyframes_select_at_time(doc, c->handle, e->handle, 0, 0, false);
  EXPECT_EQ(keyframes_count_selected(doc, c), 1);
  // A blocked move is refused as a whole and leaves the times as they were.
  EXPECT_FALSE(keyframe_selection_move(doc, SEC, false));  // onto an unselected keyframe
  EXPECT_EQ(ch->keyframes.data[0].time_ns, 0);
  // The last argument asks for a copy: the original stays at 0 and loses its selection, and the
  // copy at 0.5 s takes over the focus as index 1.
  EXPECT_TRUE(keyframe_selection_move(doc, SEC / 2, true));
  ASSERT_EQ(ch->keyframes.count, 3);
  EXPECT_EQ(ch->keyframes.data[0].time_ns, 0);  // the copy stays
  EXPECT_FALSE(ch->keyframes.data[0].selected);
  EXPECT_EQ(ch->keyframes.data[1].time_ns, SEC / 2);
  EXPECT_EQ(doc->focused.keyframe.keyframe_idx, 1);

  // a second clip at speed 2 moves twice as far, a reversed one the other way
  Clip* fast = video(20 * SEC);
  fast->speed = 2;
  Clip* back = video(40 * SEC);
  back->reversed = true;
  // Handles are kept so that the effects can be looked up again in the document after the move.
  Effect_Handle handles[2];
  Clip* others[2] = {fast, back};
  for (int i = 0; i < 2; i++) {
    clip_select(doc, others[i]);
    Effect* x = add_effect(others[i], effect_exposure);
    handles[i] = x->handle;
    keyframe_channel_add(doc, &x->channels[0], 5 * SEC, Keyframe_Preset::linear, 0);
    keyframes_select_at_time(doc, others[i]->handle, x->handle, 0, 5 * SEC, true);
  }
  // One second on the timeline is two seconds of source at speed 2, so 5 s becomes 7 s. The
  // reversed clip runs backwards through its source and ends at 4 s.
  EXPECT_TRUE(keyframe_selection_move(doc, SEC, false));
  EXPECT_EQ(effect_get(doc, handles[0])->channels[0].keyframes.data[0].time_ns, 7 * SEC);
  EXPECT_EQ(effect_get(doc, handles[1])->channels[0].keyframes.data[0].time_ns, 4 * SEC);
  // a locked reference track blocks the move
  track_get(doc, c->track)->flags |= track_locked;
  EXPECT_FALSE(keyframe_selection_move(doc, SEC, false));
}

TEST_F(Effects_Test, RemovingTheFocusedKeyframeMovesTheFocus) {
  Clip* c = video();
  clip_select(doc, c);
  Effect* e = add_effect(c, effect_exposure);
  Keyframe_Channel* ch = &e->channels[0];
  for (int i = 0; i < 3; i++) keyframe_channel_add(doc, ch, i * SEC, Keyframe_Preset::linear, (float)i);
  keyframes_select_at_time(doc, c->handle, e->handle, 0, 2 * SEC, true);
  keyframes_select_at_time(doc, c->handle, e->handle, 0, SEC, true);
  // Sets the focus by hand on the keyframe at 1 s, index 1, with both it and the one at 2 s
  // selected.
  doc->focused.tag = Selected_Item_Tag::keyframe;
  doc->focused.keyframe = {c->handle, e->handle, 0, 1};
  // Inserting in front shifts the indices, so the stored index has to follow to 2 to keep naming
  // the same keyframe.
  keyframe_channel_add(doc, ch, SEC / 2, Keyframe_Preset::linear, 9);
  EXPECT_EQ(doc->focused.keyframe.keyframe_idx, 2);  // still the keyframe at 1 s
  // Removes the focused keyframe. Another selected one remains at 2 s, so the focus goes there and
  // not to the unselected one at 0.5 s.
  EXPECT_TRUE(keyframe_channel_remove_at(doc, ch, SEC));
  ASSERT_EQ(doc->focused.tag, Selected_Item_Tag::keyframe);
  EXPECT_EQ(ch->keyframes.data[doc->focused.keyframe.keyframe_idx].time_ns, 2 * SEC);
  // Takes away the last selected keyframe. With none left to focus, the focus falls back to the
  // clip.
  EXPECT_TRUE(keyframes_delete_selected(doc, c, true));
  EXPECT_EQ(doc->focused.tag, Selected_Item_Tag::clip);
  EXPECT_EQ(rec.checkpoints.back(), "Keyframe(s) deleted");
}

// ---------------------------------------------------------------- transitions

TEST_F(Effects_Test, TransitionFactors) {
  // The clip covers 0 to 4 s, so the fade-out at 3.5 s gives (4 - 3.5) / 1 = 0.5. A 10 s fade-in
  // is cut to the clip's length, 2 / 4 = 0.5. Overlapping fades multiply: 2/3 * 2/3 = 4/9.
  struct Case {
    std::vector<std::pair<Transition_Kind, int64_t>> transitions;
    int64_t t;
    // Chooses which family counts: with false only the fades act, with true only the ramps, and
    // the other family leaves the factor at 1. A duration of 0 also gives 1, not a division by
    // zero.
    bool ramp;
    float want;
  } cases[] = {
      {{{Transition_Kind::fade_in, SEC}}, 0, false, 0},
      {{{Transition_Kind::fade_in, SEC}}, SEC / 2, false, 0.5f},
      {{{Transition_Kind::fade_in, SEC}}, SEC, false, 1},
      {{{Transition_Kind::fade_out, SEC}}, 3 * SEC + SEC / 2, false, 0.5f},
      {{{Transition_Kind::fade_out, SEC}}, 4 * SEC, false, 0},
      {{{Transition_Kind::fade_in, 10 * SEC}}, 2 * SEC, false, 0.5f},
      {{{Transition_Kind::fade_in, 3 * SEC}, {Transition_Kind::fade_out, 3 * SEC}}, 2 * SEC, false, 4.0f / 9},
      {{{Transition_Kind::ramp_in, SEC}}, 0, false, 1},
      {{{Transition_Kind::fade_in, SEC}}, 0, true, 1},
      {{{Transition_Kind::ramp_in, SEC}}, 0, true, 0},
      {{{Transition_Kind::fade_in, 0}}, 0, false, 1},
      {{}, 0, false, 1},
  };
  for (const Case& k : cases) {
    // A new clip per case, so transitions from one case cannot affect the next.
    Clip* c = video(0, 4 * SEC);
    for (auto [kind, d] : k.transitions) ASSERT_TRUE(transition_add(doc, c, kind, d, false));
    EXPECT_NEAR(transition_factor_at(doc, c, k.t, k.ramp), k.want, 1e-6);
  }
}

TEST_F(Effects_Test, TransitionAddResizesAndRemoveFrees) {
  Clip* c = video();
  ASSERT_TRUE(transition_add(doc, c, Transition_Kind::fade_in, SEC, true));
  EXPECT_EQ(rec.checkpoints.back(), "Transition added");
  // Read after the first add. Adding the same kind again must change the duration in place without
  // taking a slot, and removing it has to give exactly one back.
  int64_t free_before = doc->transitions.free_count;
  ASSERT_TRUE(transition_add(doc, c, Transition_Kind::fade_in, 2 * SEC, true));
  EXPECT_EQ(rec.checkpoints.back(), "Transition resized");
  EXPECT_EQ(doc->transitions.free_count, free_before);
  EXPECT_EQ(transition_get(doc, c->transitions[0])->duration_ns, 2 * SEC);
  transition_remove(doc, c, Transition_Kind::fade_in, true);
  EXPECT_EQ(c->transition_count, 0);
  EXPECT_EQ(doc->transitions.free_count, free_before + 1);
  EXPECT_EQ(rec.checkpoints.back(), "Transition removed");
}

TEST_F(Effects_Test, TransitionPoolFullChangesNothing) {
  Clip* c = video();
  // One allocation fewer than the pool size already fills the pool, so one slot is not handed out.
  for (int64_t i = 0; i < TRANSITION_POOL_SIZE - 1; i++) fixed_slot_map_alloc(&doc->transitions);
  // Remembered to show that a refused add leaves no undo step behind.
  size_t checkpoints = rec.checkpoints.size();
  EXPECT_FALSE(transition_add(doc, c, Transition_Kind::fade_in, SEC, true));
  EXPECT_EQ(rec.status.back(), "Transition limit reached (8192 total)");
  EXPECT_EQ(rec.checkpoints.size(), checkpoints);
  EXPECT_EQ(c->transition_count, 0);
}

TEST_F(Effects_Test, StaleTransitionHandlesDoNotLeakASlot) {
  Clip* c = video();
  // These handles match no live transition but still fill four places on the clip. The add has to
  // drop them first, which is why the count ends at 1 and only one slot leaves the pool.
  for (int i = 0; i < 4; i++) c->transitions[i] = ((uint64_t)7 << 32) | (uint64_t)(100 + i);  // stale
  c->transition_count = 4;
  int64_t free_before = doc->transitions.free_count;
  ASSERT_TRUE(transition_add(doc, c, Transition_Kind::fade_out, SEC, false));
  EXPECT_EQ(c->transition_count, 1);
  EXPECT_EQ(doc->transitions.free_count, free_before - 1);
  EXPECT_EQ(transition_get(doc, c->transitions[0])->kind, Transition_Kind::fade_out);
}

// ---------------------------------------------------------------- clipboard

class Clipboard_Test : public Effects_Test {
 protected:
  // Clears the buffer, which outlives each copy within a test, before the base class takes down
  // its own state.
  void TearDown() override {
    clipboard_clear(&buffer);
    Effects_Test::TearDown();
  }
  Clipboard_Buffer buffer = {};
};

TEST_F(Clipboard_Test, CopyTakesValuesAtThePlayheadAndRelativeKeyframes) {
  Clip* c = video(10 * SEC, 10 * SEC);
  c->track_begin_ts = 5 * SEC;
  c->track_end_ts = 15 * SEC;
  Effect* e = add_effect(c, effect_exposure);
  e->channels[0].enabled = true;
  keyframe_channel_add(doc, &e->channels[0], 6 * SEC, Keyframe_Preset::linear, 1);
  keyframe_channel_add(doc, &e->channels[0], 8 * SEC, Keyframe_Preset::linear, 2);
  // The playhead is 2 s into a clip that starts at source 5 s, so the copy takes the value at 7 s,
  // half way between 1 and 2.
  doc->playhead = 12 * SEC;  // source time 7 s: 1.5
  Effect_Handle chosen[] = {e->handle};
  effects_copy_to_clipboard(doc, c, chosen, 1, &buffer, 0, Clipboard_Kind::effects);
  ASSERT_EQ(buffer.effect_count, 1);
  EXPECT_FLOAT_EQ(buffer.effects[0].params.exposure.exposure, 1.5f);
  // Stored relative to the clip's source start: 6 s - 5 s = 1 s. Without this the keyframes would
  // land at the wrong place in another clip.
  EXPECT_EQ(buffer.effects[0].channels[0].keyframes.data[0].time_ns, SEC);
  EXPECT_EQ(rec.status.back(), "Effects copied");

  Clip* target = video(30 * SEC, 10 * SEC);
  target->speed = 2;
  // The target has no effects yet, so deleting index 0 must change nothing. The paste below then
  // fills entry 0.
  effect_delete(doc, target, 0, false);
  EXPECT_EQ(clipboard_effects_count_accepted(target, &buffer), 1);
  Effects_Paste_Result r = effects_paste_from_clipboard(doc, target, &buffer, true);
  EXPECT_TRUE(r.pasted);
  EXPECT_FALSE(r.limited);
  const Effect* pasted = effect_get(doc, target->effects[0]);
  // One second into a clip at speed 2 is 2 s of its source.
  EXPECT_EQ(pasted->channels[0].keyframes.data[0].time_ns, 2 * SEC);
  // Pasting without keyframes leaves the channel empty and disabled, so the value copied at the
  // playhead is used as a constant.
  effects_paste_from_clipboard(doc, target, &buffer, false);
  const Effect* flat = effect_get(doc, target->effects[1]);
  EXPECT_EQ(flat->channels[0].keyframes.count, 0);
  EXPECT_FALSE(flat->channels[0].enabled);

  effects_copy_to_clipboard(doc, c, chosen, 1, &buffer, 1, Clipboard_Kind::effect_parameters);
  EXPECT_EQ(rec.status.back(), "Effect parameters copied");
  // A buffer of copied parameters is not a set of effects, so none is accepted and the paste does
  // nothing.
  EXPECT_EQ(clipboard_effects_count_accepted(target, &buffer), 0);
  EXPECT_FALSE(effects_paste_from_clipboard(doc, target, &buffer, true).pasted);
}

TEST_F(Clipboard_Test, PasteOverwritesSingularKindsAndSkipsUnacceptedOnes) {
  Clip* src = video();
  Effect* t = add_effect(src, effect_transform);
  t->params.transform.opacity = 0.25f;
  Effect* chroma = add_effect(src, effect_chroma_key);
  Effect* sharpen = add_effect(src, effect_sharpen);
  Effect_Handle chosen[] = {t->handle, chroma->handle, sharpen->handle};
  effects_copy_to_clipboard(doc, src, chosen, 3, &buffer, 0, Clipboard_Kind::effects);
  ASSERT_EQ(buffer.effect_count, 3);

  Clip* dst = video(20 * SEC);
  Effect* own = add_effect(dst, effect_transform);
  effects_paste_from_clipboard(doc, dst, &buffer, true);
  // The transform may exist only once, so it goes into the existing one, and the other two are
  // appended: 1 + 2 = 3. The handle checked next stays the same, so references to the effect keep
  // working.
  ASSERT_EQ(dst->effect_count, 3);
  EXPECT_EQ(dst->effects[0], own->handle);  // overwritten in place
  EXPECT_EQ(own->params.transform.opacity, 0.25f);

  Clip* audio = add(audio_track(), 0, SEC, 0, Clip_Type::audio);
  EXPECT_EQ(clipboard_effects_count_accepted(audio, &buffer), 0);
  EXPECT_FALSE(effects_paste_from_clipboard(doc, audio, &buffer, true).pasted);
  Clip* color = add(video_track(), 50 * SEC, SEC, 0, Clip_Type::color);
  EXPECT_EQ(clipboard_effects_count_accepted(color, &buffer), 1);  // only the transform
}

TEST_F(Clipboard_Test, PasteStopsAtTheLimitKeepingWhatFit) {
  Clip* src = video();
  Effect_Handle chosen[3];
  for (auto& h : chosen) h = add_effect(src, effect_exposure)->handle;
  effects_copy_to_clipboard(doc, src, chosen, 3, &buffer, 0, Clipboard_Kind::effects);
  Clip* dst = video(20 * SEC);
  // Leaves room for one of the three effects. The paste keeps that one, so pasted and limited are
  // both true.
  for (int i = 0; i < 31; i++) add_effect(dst, effect_hue);
  Effects_Paste_Result r = effects_paste_from_clipboard(doc, dst, &buffer, true);
  EXPECT_TRUE(r.pasted);
  EXPECT_TRUE(r.limited);
  EXPECT_EQ(dst->effect_count, 32);
  EXPECT_EQ(rec.status.back(), "Effect limit reached (32 per clip)");
}

TEST_F(Clipboard_Test, DeleteSelectedSkipsImmutableEffects) {
  Clip* c = video();
  Effect_Handle t = add_effect(c, effect_transform)->handle;
  Effect_Handle a = add_effect(c, effect_exposure)->handle;
  Effect_Handle b = add_effect(c, effect_exposure)->handle;
  Effect_Handle only_transform[] = {t};
  // The transform is immutable, so nothing is deleted and no checkpoint is recorded.
  EXPECT_EQ(effects_delete_selected(doc, c, only_transform, 1), 0);
  EXPECT_TRUE(rec.checkpoints.empty());
  Effect_Handle all[] = {t, a, b};
  // The selection may mix both sorts: the two exposures go, the transform stays, and the whole
  // deletion makes one undo step.
  EXPECT_EQ(effects_delete_selected(doc, c, all, 3), 2);
  EXPECT_EQ(rec.checkpoints.back(), "Effects deleted from clip");
  EXPECT_EQ(c->effect_count, 1);
  // A negative count is treated as an empty selection.
  EXPECT_EQ(effects_delete_selected(doc, c, all, -4), 0);
}

// ---------------------------------------------------------------- evaluation

TEST_F(Effects_Test, EffectListOfAPlainClip) {
  Clip* c = video(0, 4 * SEC);
  transition_add(doc, c, Transition_Kind::fade_in, 2 * SEC, false);
  GFX_Composite_Effect storage[64];
  // The list does not own its storage: it holds the array, the count so far and the capacity.
  Composite_Effect_List list = {storage, 0, 64};
  Effect_Transform t;
  // False means that the clip has no transform effect, so there is nothing to evaluate.
  EXPECT_FALSE(clip_transform_evaluate(doc, c, SEC, &t));
  // Transition factors are asked for in source time, hence the offset from the clip's source
  // start. One second into a two-second fade-in gives 0.5.
  float opacity = transition_factor_at(doc, c, c->track_begin_ts + SEC, false);
  uint32_t start, end;
  composite_effects_append(doc, c, SEC, 0, 12.126f, 0, opacity, &list, &start, &end);
  // start and end mark the range this clip added. Even a clip without effects gets three steps:
  // decode, clamp and opacity.
  ASSERT_EQ(end - start, 3u);
  EXPECT_EQ(storage[0].effect_type, GFX_Composite_Effect_Type::decode_source);
  EXPECT_EQ(storage[1].effect_type, GFX_Composite_Effect_Type::clamp_color);
  EXPECT_EQ(storage[2].effect_type, GFX_Composite_Effect_Type::opacity);
  EXPECT_FLOAT_EQ(storage[2].data[0], 0.5f);
}

TEST_F(Effects_Test, ColorDescriptorAndLogSteps) {
  Clip* c = video();
  Effect* cs = add_effect(c, effect_color_space);
  cs->params.color_space.transfer = Color_Transfer::slog3;
  Effect* tm = add_effect(c, effect_tone_map);
  tm->params.tone_map.white_stops = 2;
  Clip_Color_Source hd = {true, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 1280, 720};
  Clip_Color_Descriptor d = clip_color_descriptor(doc, c, &hd);
  EXPECT_TRUE(d.color_conversion & COLOR_CONVERSION_LOG);
  EXPECT_TRUE(d.color_conversion & COLOR_CONVERSION_CUSTOM_WHITE);
  // exp2(2.4) is 4 raised to 1.2: two stops of white, 2^2 = 4, with the system gamma of 1.2 that
  // is checked below. The result is about 5.278.
  EXPECT_NEAR(d.tone_map_white, std::exp2(2.4f), 1e-4);
  // The colour space is unspecified, so the picture size decides. At 1280 x 720 these bits stay 0,
  // while 720 x 576 below gives the BT.601 matrix.
  EXPECT_EQ(d.color_conversion & 7, 0u);
  GFX_Composite_Effect storage[16];
  Composite_Effect_List list = {storage, 0, 16};
  uint32_t s, e;
  composite_effects_append(doc, c, 0, d.color_conversion, d.tone_map_white, 0, 1, &list, &s, &e);
  // Two more than for a plain clip: the system gamma and the tone mapping come after the decode,
  // in that order.
  ASSERT_EQ(e - s, 5u);
  EXPECT_EQ(storage[1].effect_type, GFX_Composite_Effect_Type::system_gamma);
  EXPECT_EQ(storage[1].data[0], 1.2f);
  EXPECT_EQ(storage[2].effect_type, GFX_Composite_Effect_Type::tone_map);

  // The clip operator makes no use of a chosen white, so the flag goes and the default of 12.126
  // returns, while the log step stays.
  tm->params.tone_map.operator_ = Tone_Map_Operator::clip;
  d = clip_color_descriptor(doc, c, &hd);
  EXPECT_TRUE(d.color_conversion & COLOR_CONVERSION_LOG);
  EXPECT_FALSE(d.color_conversion & COLOR_CONVERSION_CUSTOM_WHITE);
  EXPECT_NEAR(d.tone_map_white, 12.126f, 1e-4);

  cs->params.color_space.transfer = Color_Transfer::srgb;
  tm->params.tone_map.operator_ = Tone_Map_Operator::reinhard;
  Clip_Color_Source sd = hd;
  sd.width = 720;
  sd.height = 576;
  d = clip_color_descriptor(doc, c, &sd);
  EXPECT_EQ(d.color_conversion, 1u);  // BT.601 matrix, nothing else
}

TEST_F(Effects_Test, EffectRecordsAndGuardedDivisors) {
  Clip* col = add(video_track(), 0, SEC, 0, Clip_Type::color);
  add_effect(col, effect_sharpen);
  Effect* gamma = add_effect(col, effect_gamma);
  gamma->channels[0].enabled = true;
  // Gamma is used as a divisor, so an animated 0 has to be raised to a small positive number after
  // the curve is evaluated, not only when the parameter is set.
  keyframe_channel_add(doc, &gamma->channels[0], 0, Keyframe_Preset::linear, 0);  // a keyframed 0
  Effect* levels = add_effect(col, effect_levels);
  levels->params.levels.grey_point = 0;
  Effect* hue = add_effect(col, effect_hue);
  // Given in degrees and passed on in radians, so 180 arrives as pi.
  hue->params.hue.hue = 180;
  GFX_Composite_Effect storage[16];
  Composite_Effect_List list = {storage, 0, 16};
  uint32_t s, e;
  composite_effects_append(doc, col, 0, 0, 12.126f, 1, 1, &list, &s, &e);
  ASSERT_EQ(e - s, 6u);  // decode, gamma, levels, hue, clamp, opacity: sharpen dropped on a fill
  EXPECT_EQ(storage[1].effect_type, GFX_Composite_Effect_Type::gamma);
  EXPECT_GT(storage[1].data[0], 0);
  EXPECT_TRUE(std::isfinite(1 / storage[1].data[0]));
  EXPECT_GT(storage[2].data[2], 0);
  EXPECT_NEAR(storage[3].data[0], 3.14159265f, 1e-5);
  // a full list takes what fits and never overruns
  Composite_Effect_List small = {storage, 0, 2};
  composite_effects_append(doc, col, 0, 0, 12.126f, 1, 1, &small, &s, &e);
  // Only two of the six steps fit. The count stops at the capacity.
  EXPECT_EQ(small.count, 2);
}

TEST_F(Effects_Test, TypedEvaluatorsApplyKeyframesClampAndFades) {
  Clip* c = video(10 * SEC, 4 * SEC);
  c->track_begin_ts = 2 * SEC;
  c->track_end_ts = 6 * SEC;
  Effect* t = add_effect(c, effect_transform);
  t->channels[0].enabled = true;
  // Curves may hold any number, so the field's range is applied after evaluation: 50 becomes the
  // minimum of 100.
  keyframe_channel_add(doc, &t->channels[0], 2 * SEC, Keyframe_Preset::linear, 50);  // below min 100: clamped
  t->channels[9].enabled = true;
  keyframe_channel_add(doc, &t->channels[9], 2 * SEC, Keyframe_Preset::linear, 0);
  keyframe_channel_add(doc, &t->channels[9], 4 * SEC, Keyframe_Preset::linear, 1);
  transition_add(doc, c, Transition_Kind::fade_out, 2 * SEC, false);
  Effect_Transform out;
  // Timeline 13 s is 3 s into the clip, source 5 s. The opacity curve has held 1 since 4 s, and
  // the fade-out has (6 - 5) / 2 = 0.5 left.
  ASSERT_TRUE(clip_transform_evaluate(doc, c, 13 * SEC, &out));
  EXPECT_EQ(out.zoom, 100);
  EXPECT_NEAR(out.opacity, 1 * 0.5f, 1e-5);  // opacity 1 after 2 s, fade-out half way
  Effect_Variant all[32];
  EXPECT_EQ(clip_effects_evaluate_all(doc, c, 13 * SEC, all, 32), 1);
  // The general evaluator has to agree with the typed one, with the fade included in the opacity.
  EXPECT_NEAR(all[0].transform.opacity, 0.5f, 1e-5);
  Effect_Intrinsic_Audio audio;
  EXPECT_FALSE(clip_audio_intrinsics_evaluate(doc, c, 13 * SEC, &audio));
}

namespace {

// The fit that the callback below returns, whatever clip it is asked about. It is shared by the
// tests that follow, so each one resets it before filling it in.
Clip_Fit g_fit;
Clip_Fit fixed_fit(void*, const Clip*, const Effect_Transform*, int64_t) { return g_fit; }

}  // namespace

TEST_F(Effects_Test, LayerZoomCropAndFill) {
  Clip* c = video();
  Effect* t = add_effect(c, effect_transform);
  t->params.transform.zoom = 200;
  t->params.transform.zoom_target[0] = 25;
  t->params.transform.zoom_target[1] = 75;
  Effect* crop = add_effect(c, effect_crop);
  crop->params.crop.top = 10;
  g_fit = {};
  g_fit.size[0] = g_fit.display_size[0] = 960;
  g_fit.size[1] = g_fit.display_size[1] = 540;
  g_fit.source_size[0] = 1920;
  g_fit.source_size[1] = 1080;
  // The zoom target is (0.25, 0.75) in the source picture. Turned by 90 it becomes (1 - 0.75,
  // 0.25), by 270 (0.75, 1 - 0.25). The crop of the source's top edge moves with it, to the right
  // side or the left.
  struct Case { int32_t rotation; bool mirror_x; float want_zx, want_zy; float* (*crop_field)(Composite_Layer_Params*); } cases[] = {
      {270, false, 0.75f, 0.75f, [](Composite_Layer_Params* l) { return &l->crop_left; }},
      {90, false, 0.25f, 0.25f, [](Composite_Layer_Params* l) { return &l->crop_right; }},
      {90, true, 0.25f, 0.25f, [](Composite_Layer_Params* l) { return &l->crop_left; }},
      {0, false, 0.25f, 0.75f, [](Composite_Layer_Params* l) { return &l->crop_top; }},
  };
  GFX_Composite_Effect storage[16];
  for (const Case& k : cases) {
    g_fit.source_rotation = k.rotation;
    // The mirror swaps which side the crop lands on, but the zoom centre stays the same in the two
    // cases at 90.
    g_fit.mirror[0] = k.mirror_x;
    Composite_Layer_Params layer = {};
    Composite_Effect_List list = {storage, 0, 16};
    composite_layer_apply_clip_effects(doc, &layer, &list, c, 0, fixed_fit, nullptr, nullptr);
    EXPECT_EQ(layer.zoom, 2);
    EXPECT_FLOAT_EQ(layer.zoom_center[0], k.want_zx) << k.rotation;
    EXPECT_FLOAT_EQ(layer.zoom_center[1], k.want_zy) << k.rotation;
    EXPECT_FLOAT_EQ(*k.crop_field(&layer), 5) << k.rotation << k.mirror_x;  // 10 source px at half size
    // The sum equals the one expected crop, so the other three sides received nothing.
    EXPECT_FLOAT_EQ(layer.crop_top + layer.crop_bottom + layer.crop_left + layer.crop_right, 5);
    EXPECT_FLOAT_EQ(layer.rotation_turns, -(float)k.rotation / 360);
    EXPECT_EQ(layer.text_reveal[1], 100);
  }
  Clip* col = media_init_color_clip(doc, video_track(), 0);
  // Deliberately out of range. Without the clamp a 2 could not be packed into one byte of the fill
  // colour.
  effect_get(doc, col->effects[0])->params.intrinsic_color.color_start[0] = 2;  // clamped to 1
  Composite_Layer_Params layer = {};
  Composite_Effect_List list = {storage, 0, 16};
  g_fit = {};
  composite_layer_apply_clip_effects(doc, &layer, &list, col, 0, fixed_fit, nullptr, nullptr);
  EXPECT_EQ(layer.fill_type, 1u);
  EXPECT_EQ(layer.fill_color_start, 0xFF0000FFu);
  EXPECT_EQ(layer.fill_color_end, 0xFFFFFFFFu);
  EXPECT_EQ(layer.color_conversion, 0u);
}

// An export frame is read from its decoded picture only when composing it
// would show that picture unchanged: each case changes one thing of a plain
// clip that fills a 320 x 240 frame.
TEST_F(Effects_Test, APictureIsShownAsItIsOnlyWhenNothingChangesIt) {
  struct Case {
    const char* name;
    float x, width;
    bool mirror;
    float brightness, opacity;
    uint32_t color_conversion;
    GFX_Pixel_Format format;
    int32_t picture_width, frame_height;
    int64_t layer_count;
    bool as_is;
  } cases[] = {
      {"plain", 0, 320, false, 0, 1, 0, GFX_Pixel_Format::NV12, 320, 240, 1, true},
      {"moved a pixel", 1, 320, false, 0, 1, 0, GFX_Pixel_Format::NV12, 320, 240, 1, false},
      {"scaled", 0, 319, false, 0, 1, 0, GFX_Pixel_Format::NV12, 320, 240, 1, false},
      {"mirrored", 0, 320, true, 0, 1, 0, GFX_Pixel_Format::NV12, 320, 240, 1, false},
      {"brightened", 0, 320, false, 0.1f, 1, 0, GFX_Pixel_Format::NV12, 320, 240, 1, false},
      {"half opaque", 0, 320, false, 0, 0.5f, 0, GFX_Pixel_Format::NV12, 320, 240, 1, false},
      {"full range", 0, 320, false, 0, 1, COLOR_CONVERSION_FULL_RANGE, GFX_Pixel_Format::NV12, 320, 240, 1, false},
      {"an RGBA picture", 0, 320, false, 0, 1, 0, GFX_Pixel_Format::RGBA8_UNORM_SRGB, 320, 240, 1, false},
      {"a picture of another size", 0, 320, false, 0, 1, 0, GFX_Pixel_Format::NV12, 640, 240, 1, false},
      {"an odd frame height", 0, 320, false, 0, 1, 0, GFX_Pixel_Format::NV12, 320, 239, 1, false},
      {"a second layer", 0, 320, false, 0, 1, 0, GFX_Pixel_Format::NV12, 320, 240, 2, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clip* c = video();
    // Effects are added only when a case needs them, so the plain clip goes through with none at
    // all.
    if (k.brightness != 0) add_effect(c, effect_brightness)->params.brightness.brightness = k.brightness;
    if (k.opacity != 1) add_effect(c, effect_transform)->params.transform.opacity = k.opacity;
    g_fit = {};
    g_fit.position[0] = k.x;
    g_fit.size[0] = g_fit.display_size[0] = g_fit.source_size[0] = k.width;
    g_fit.size[1] = g_fit.display_size[1] = g_fit.source_size[1] = (float)k.frame_height;
    g_fit.mirror[0] = k.mirror;
    auto layers = std::make_unique<Composite_Layers>();
    // The list writes straight into the layer set's own effect array, so its count has to be
    // copied to effect_count below before the check reads it.
    Composite_Effect_List list = {layers->effects, 0, COMPOSITE_EFFECTS_MAX};
    GFX_Composite_Layer& layer = layers->layers[0];
    layer = {};
    composite_layer_apply_clip_effects(doc, &layer, &list, c, 0, fixed_fit, nullptr, nullptr);
    // Added after the effects are applied, because that call fills in the layer's fields itself.
    layer.color_conversion |= k.color_conversion;
    // The same handle as the picture's texture below, so a mismatch of textures is not what
    // decides any case.
    layer.texture = GFX_Texture{7};
    // The second layer is filled in each time, but only layer_count says whether it takes part.
    layers->layers[1] = layer;
    layers->layer_count = k.layer_count;
    layers->effect_count = list.count;
    Decoded_Frame picture = {};
    picture.texture = GFX_Texture{7};
    picture.format = k.format;
    picture.size[0] = k.picture_width;
    picture.size[1] = k.frame_height;
    // The case with height 239 uses that height for the fit, the picture and the frame alike, so
    // only its oddness can refuse it: NV12 stores colour at half height, which an odd number of
    // rows does not divide into.
    EXPECT_EQ(composite_layers_show_frame_as_is(*layers, picture, 320, k.frame_height), k.as_is);
  }
}
