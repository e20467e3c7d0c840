/*
 * Builds effect records by hand as CBOR maps, runs one migration step or a short chain on each,
 * and checks the result either in the tree itself or after effect_decode_cbor has turned it into
 * an Effect_Clone. The single-record steps rewrite the record through a pointer, take the
 * fixture's arena, and return true even when the record does not concern them. The split takes the
 * record by value and fills an array of new records. Order matters for text: the clip's style has
 * to move into the effect record before the box size is merged.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/dynamic/effects/effect_cbor.h"
#include "src/dynamic/effects/effect_migrate.h"
#include "tests/cbor_fixture.h"

namespace {

// Nanoseconds in one second. The 64-bit type matters because 3 * SEC is 3000000000, more than a
// 32-bit signed integer can hold.
constexpr int64_t SEC = 1000000000;

// Adds builders for the layouts the migration reads. An old keyframe carries a numeric interp code
// and no handles, and its value may be a scalar or an array with one entry per component.
struct Effect_Migrate_Test : Cbor_Tree_Test {  Cbor_Value old_key(int64_t t, uint64_t interp, Cbor_Value value) {
    return map({{"time_ns", cbor_i64(t)}, {"interp", cbor_u64(interp)}, {"value", value}});
  }
  // The old list sits under "keyframes"; the keyframe step replaces that entry with "curves", so
  // the presence of either name tells whether a channel was converted.
  Cbor_Value channel(uint64_t field, Cbor_Value keyframes) {
    return map({{"field_idx", cbor_u64(field)}, {"enabled", cbor_u64(1)}, {"keyframes", keyframes}});
  }
  // Keeps array order, so comparing the result also checks where channels end up. A field_idx that
  // is not a number comes out as 0, which the expected lists below rely on.
  std::vector<uint64_t> field_indices(const Cbor_Value& record) {
    std::vector<uint64_t> out;
    Cbor_Value c = cbor_map_get(record, "channels");
    for (int64_t i = 0; i < cbor_array_count(c); i++) {
      out.push_back(cbor_value_to_u64(cbor_map_get(cbor_array_items(c)[i], "field_idx")));
    }
    return out;
  }
  // The record as the current reader sees it.
  Effect_Clone read(const Cbor_Value& record) {
    // Starts from a zeroed clone and uses EXPECT, not ASSERT, because an ASSERT cannot be used in
    // a function that returns a value. After a failed decode the test therefore goes on with
    // whatever the clone holds. effect_clone_free releases the clone's keyframes.
    Effect_Clone e{};
    EXPECT_EQ(Effect_Decode_Result::ok, effect_decode_cbor(record, &e));
    return e;
  }
};

// Of three channel elements only the map with field_idx 2 goes away. The bare number 2 is no map,
// so it does not match the field and stays, leaving two elements with field 1 in front.
TEST_F(Effect_Migrate_Test, TransformAnchorIsCentredAndItsOldChannelDropped) {
  Cbor_Value r = map({{"variant_type", text("Transform")},
                      {"channels", arr({map({{"field_idx", cbor_u64(2)}}), map({{"field_idx", cbor_u64(1)}}),
                                        cbor_u64(2)})}});
  ASSERT_TRUE(effect_record_migrate_transform_anchor(&r, &arena));
  Cbor_Value anchor = cbor_map_get(r, "Anchor %");
  ASSERT_EQ(2, cbor_array_count(anchor));
  EXPECT_EQ(50.0, cbor_value_to_f64(cbor_array_items(anchor)[1]));
  EXPECT_EQ(2, cbor_array_count(cbor_map_get(r, "channels")));  // the non-map element stays
  EXPECT_EQ(1u, field_indices(r)[0]);

  // A record of another kind gets no anchor and the step still returns true: the result means that
  // nothing failed, not that something was changed.
  Cbor_Value other = map({{"variant_type", text("Crop")}});
  ASSERT_TRUE(effect_record_migrate_transform_anchor(&other, &arena));
  EXPECT_TRUE(cbor_is_absent(cbor_map_get(other, "Anchor %")));
}

// Indices 0 and 4 become 2 and 6, while the channels with 5 and 7 are removed. The text "1" is not
// parsed as a number: it counts as 0 and so becomes 2, the last entry of the expected list.
TEST_F(Effect_Migrate_Test, TransformChannelIndicesMoveUpByTwo) {
  Cbor_Value r = map({{"variant_type", text("Transform")},
                      {"channels", arr({map({{"field_idx", cbor_u64(0)}}), map({{"field_idx", cbor_u64(4)}}),
                                        map({{"field_idx", cbor_u64(5)}}), map({{"field_idx", cbor_u64(7)}}),
                                        map({{"field_idx", text("1")}})})}});
  ASSERT_TRUE(effect_record_migrate_transform_channels(&r, &arena));
  EXPECT_EQ((std::vector<uint64_t>{2, 6, 2}), field_indices(r));
}

// Two keyframes at 0 s and 3 s with values 0 and 6 make the handles easy to trace. A handle spans
// a third of the gap, 3 s / 3 = 1 s, and a handle that is not flat covers two thirds of the value
// change, 6 * 2 / 3 = 4.
TEST_F(Effect_Migrate_Test, KeyframesBecomeCurvesWithHandlesFromTheirInterpolation) {
  struct Case {
    const char* name;
    // The first keyframe's code shapes the whole segment up to the second one. The second
    // keyframe's own code can only show in its preset, since no segment follows it.
    uint64_t interp0, interp1;
    // Handle offsets are relative to their own keyframe. The outgoing one of the first points
    // forward in time, and the incoming one of the second points back, hence -SEC and, for interp
    // 3, -4.
    int64_t out_dt0;
    float out_dv0;
    int64_t in_dt1;
    float in_dv1;
    // Codes 2, 3 and 4 leave explicit handles, so both ends become custom, even the second
    // keyframe with code 1. Codes 0 and 1 need no handles and keep a named preset.
    Keyframe_Preset p0, p1;
  } cases[] = {
      {"interp 2", 2, 1, SEC, 0, -SEC, 0, Keyframe_Preset::custom, Keyframe_Preset::custom},
      {"interp 3", 3, 1, SEC, 0, -SEC, -4, Keyframe_Preset::custom, Keyframe_Preset::custom},
      {"interp 4", 4, 1, SEC, 4, -SEC, 0, Keyframe_Preset::custom, Keyframe_Preset::custom},
      {"interp 1", 1, 1, 0, 0, 0, 0, Keyframe_Preset::linear, Keyframe_Preset::linear},
      {"interp 0", 0, 2, 0, 0, 0, 0, Keyframe_Preset::hold, Keyframe_Preset::ease_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cbor_Value r = map({{"variant_type", text("Exposure")},
                        {"channels", arr({channel(0, arr({old_key(0, c.interp0, cbor_f32(0)),
                                                          old_key(3 * SEC, c.interp1, cbor_f32(6))}))})}});
    ASSERT_TRUE(effect_record_migrate_keyframes(&r, &arena));
    Cbor_Value ch = cbor_array_items(cbor_map_get(r, "channels"))[0];
    // The old list has to be gone once curves exist, so that the channel holds a single
    // description of its keyframes.
    EXPECT_TRUE(cbor_is_absent(cbor_map_get(ch, "keyframes")));
    EXPECT_TRUE(cbor_is_absent(cbor_map_get(ch, "coupled")));
    Effect_Clone e = read(r);
    // Fatal on purpose: the next two lines index the array and would read past its end if the
    // count were smaller.
    ASSERT_EQ(2, e.channels[0].keyframes.count);
    const Keyframe& a = e.channels[0].keyframes.data[0];
    const Keyframe& b = e.channels[0].keyframes.data[1];
    EXPECT_EQ(c.out_dt0, a.out_dt);
    EXPECT_EQ(c.out_dv0, a.out_dv);
    EXPECT_EQ(c.in_dt1, b.in_dt);
    EXPECT_EQ(c.in_dv1, b.in_dv);
    EXPECT_EQ(c.p0, a.preset);
    EXPECT_EQ(c.p1, b.preset);
    EXPECT_EQ(6.0f, b.value);
    EXPECT_TRUE(e.channels[0].enabled);
    effect_clone_free(&e);
  }
}

// A lone keyframe has no neighbour, so there is no gap to derive handles from. Its code then
// becomes a preset: 3 gives ease_out, 0 gives hold and 1 gives linear.
TEST_F(Effect_Migrate_Test, SingleKeyframePresetsAndVectorAndColourFields) {
  struct Case {
    uint64_t interp;
    Keyframe_Preset preset;
  } singles[] = {{3, Keyframe_Preset::ease_out}, {0, Keyframe_Preset::hold}, {1, Keyframe_Preset::linear}};
  for (const Case& c : singles) {
    Cbor_Value r = map({{"variant_type", text("Gamma")},
                        {"channels", arr({channel(0, arr({old_key(SEC, c.interp, cbor_f32(2))}))})}});
    ASSERT_TRUE(effect_record_migrate_keyframes(&r, &arena));
    Effect_Clone e = read(r);
    ASSERT_EQ(1, e.channels[0].keyframes.count);
    EXPECT_EQ(c.preset, e.channels[0].keyframes.data[0].preset);
    effect_clone_free(&e);
  }

  // Position: a value array per keyframe gives one curve per component;
  // a short array leaves the rest 0.0.
  Cbor_Value pos = map({{"variant_type", text("Transform")},
                        {"channels", arr({channel(2, arr({old_key(0, 1, arr({cbor_f32(1), cbor_f32(2)})),
                                                          old_key(SEC, 1, arr({cbor_f32(3)})),
                                                          cbor_u64(9)}))})}});
  ASSERT_TRUE(effect_record_migrate_keyframes(&pos, &arena));
  // The outer array has one entry per component and each inner array is that component's keyframe
  // list, so two components give two curves.
  Cbor_Value curves = cbor_map_get(cbor_array_items(cbor_map_get(pos, "channels"))[0], "curves");
  ASSERT_EQ(2, cbor_array_count(curves));
  Cbor_Value y = cbor_array_items(curves)[1];
  // The y curve takes 2 from the first keyframe, 0 from the second because its value array has one
  // entry, and a third keyframe at time 0 from the bare number 9. A malformed element keeps its
  // place in the list instead of shortening the curve.
  ASSERT_EQ(3, cbor_array_count(y));
  EXPECT_EQ(2.0, cbor_value_to_f64(cbor_map_get(cbor_array_items(y)[0], "value")));
  EXPECT_EQ(0.0, cbor_value_to_f64(cbor_map_get(cbor_array_items(y)[1], "value")));
  EXPECT_EQ(0, cbor_value_to_i64(cbor_map_get(cbor_array_items(y)[2], "time_ns")));  // not a map
  Effect_Clone e{};

  // a colour field eases by the fraction, not the value difference
  Cbor_Value key = map({{"variant_type", text("Chroma Key")},
                        {"channels", arr({channel(0, arr({old_key(0, 4, arr({cbor_f32(0), cbor_f32(0), cbor_f32(0)})),
                                                          old_key(3 * SEC, 1, arr({cbor_f32(1), cbor_f32(1), cbor_f32(1)}))}))})}});
  ASSERT_TRUE(effect_record_migrate_keyframes(&key, &arena));
  e = read(key);
  // Channel 2 is the third component of field 0, since a colour takes one channel per component.
  // Code 4 starts fast, so the outgoing handle covers two thirds of the way.
  EXPECT_FLOAT_EQ(2.0f / 3, e.channels[2].keyframes.data[0].out_dv);
  effect_clone_free(&e);
}

// The combined kind is still known to this step, and the split test below starts from channels
// that already hold curves. Field 4 is the last one converted here; field 5 lies beyond the kind
// and keeps its old "keyframes" untouched.
TEST_F(Effect_Migrate_Test, KeyframeStepSkipsUnknownKindsAndFieldsBeyondTheKind) {
  Cbor_Value legacy = map({{"variant_type", text("Brightness & Contrast")},
                           {"channels", arr({channel(4, arr({old_key(0, 1, cbor_f32(1))})),
                                             channel(5, arr({old_key(0, 1, cbor_f32(1))}))})}});
  ASSERT_TRUE(effect_record_migrate_keyframes(&legacy, &arena));
  const Cbor_Value* c = cbor_array_items(cbor_map_get(legacy, "channels"));
  EXPECT_EQ(1, cbor_array_count(cbor_map_get(c[0], "curves")));
  EXPECT_FALSE(cbor_is_absent(cbor_map_get(c[1], "keyframes")));

  // For a kind the step does not know it cannot tell how many components a field has, so the
  // channel gets no curves. That counts as success too.
  Cbor_Value unknown = map({{"variant_type", text("Blur")}, {"channels", arr({channel(0, arr({}))})}});
  ASSERT_TRUE(effect_record_migrate_keyframes(&unknown, &arena));
  EXPECT_TRUE(cbor_is_absent(cbor_map_get(cbor_array_items(cbor_map_get(unknown, "channels"))[0], "curves")));
}

// The colour 0xff800040 is read from the top byte down: ff is 1.0, 80 is 128 / 255, 00 is 0 and 40
// is 64 / 255.
TEST_F(Effect_Migrate_Test, TextStyleMovesFromTheClipThenBoxSizeMerges) {
  Cbor_Value clip = map({{"type", cbor_u64(3)},
                         {"text_color", cbor_u64(0xff800040u)},
                         {"text_pixel_size", cbor_f32(48)},
                         {"text_box_width", cbor_f32(640)},
                         {"text_word_spacing", cbor_u64(3)}});
  Cbor_Value r = map({{"variant_type", text("Text Intrinsics")}, {"Size", cbor_f32(12)}});
  // The clip is only read. Its pixel size 48 wins over the 12 already stored in the record under
  // "Size".
  ASSERT_TRUE(effect_record_migrate_text_style(&r, clip, &arena));
  // Has to run second: the first step brings the clip's box width of 640 into the record, and this
  // one folds it into the pair (640, 0) and removes "Box Width". The missing height becomes 0.
  ASSERT_TRUE(effect_record_migrate_box_size(&r, &arena));
  EXPECT_TRUE(cbor_is_absent(cbor_map_get(r, "Box Width")));
  Effect_Clone e = read(r);
  const Effect_Intrinsic_Text& t = e.params.intrinsic_text;
  EXPECT_EQ(48.0f, t.size);
  EXPECT_FLOAT_EQ(1.0f, t.color[0]);
  EXPECT_FLOAT_EQ(128.0f / 255, t.color[1]);
  EXPECT_FLOAT_EQ(0.0f, t.color[2]);
  EXPECT_FLOAT_EQ(64.0f / 255, t.color[3]);
  EXPECT_EQ(640.0f, t.box_size[0]);
  EXPECT_EQ(0.0f, t.box_size[1]);
  EXPECT_EQ(1.0f, t.line_spacing);   // absent
  EXPECT_EQ(0.0f, t.word_spacing);   // present, not a float
  effect_clone_free(&e);
}

// Field 3 holds the old height and merges into field 2, so later fields move down by one. From 1,
// 3, 9 and a text index the result is 1, 8, 0, 2: the old height channel leaves its place and the
// merged one is appended at the end.
TEST_F(Effect_Migrate_Test, BoxSizeChannelsMergeAndLaterFieldsMoveDown) {
  // The content of the curve does not matter here. Its one element only makes it distinguishable
  // from the empty width curve by length.
  Cbor_Value height_curve = arr({cbor_u64(1)});
  Cbor_Value r = map({{"variant_type", text("Text Intrinsics")},
                      {"Box Height", cbor_f32(90)},
                      {"channels", arr({map({{"field_idx", cbor_u64(1)}}),
                                        map({{"field_idx", cbor_u64(3)}, {"enabled", cbor_u64(1)},
                                             {"smoothing", cbor_f32(0.5f)}, {"curves", arr({height_curve})}}),
                                        map({{"field_idx", cbor_u64(9)}}),
                                        map({{"field_idx", text("x")}})})}});
  ASSERT_TRUE(effect_record_migrate_box_size(&r, &arena));
  Cbor_Value size = cbor_map_get(r, "Box Size");
  // No "Box Width" was given, so the first component is 0 and the height of 90 lands in the
  // second.
  EXPECT_EQ(0.0, cbor_value_to_f64(cbor_array_items(size)[0]));
  EXPECT_EQ(90.0, cbor_value_to_f64(cbor_array_items(size)[1]));
  EXPECT_EQ((std::vector<uint64_t>{1, 8, 0, 2}), field_indices(r));
  // Index 3 because the merged channel comes last. With no width channel to draw on, enabled and
  // smoothing come from the height channel.
  Cbor_Value merged = cbor_array_items(cbor_map_get(r, "channels"))[3];
  EXPECT_EQ(1u, cbor_value_to_u64(cbor_map_get(merged, "enabled")));
  EXPECT_EQ(0.5, cbor_value_to_f64(cbor_map_get(merged, "smoothing")));
  Cbor_Value curves = cbor_map_get(merged, "curves");
  ASSERT_EQ(2, cbor_array_count(curves));
  // An empty width curve still takes slot 0; without it the height keyframes would drive the
  // width.
  EXPECT_EQ(0, cbor_array_count(cbor_array_items(curves)[0]));
  EXPECT_EQ(1, cbor_array_count(cbor_array_items(curves)[1]));
}

// One old record becomes four, each with the old flags. Channels follow their fields: old field 4
// becomes field 0 of Exposure and old field 2 becomes field 1 of Contrast.
TEST_F(Effect_Migrate_Test, CombinedKindsSplitInTableOrder) {
  Cbor_Value r = map({{"variant_type", text("Brightness & Contrast")},
                      {"flags", cbor_u64(4)},
                      {"Brightness", cbor_f32(0.125f)},
                      {"Contrast", cbor_f32(0.25f)},
                      {"Contrast Midpoint", cbor_f32(0.75f)},
                      {"Gamma", cbor_f32(1.5f)},
                      {"contrast_type", cbor_u64(1)},
                      {"channels", arr({map({{"field_idx", cbor_u64(2)}, {"enabled", cbor_u64(1)},
                                             {"curves", arr({arr({})})}}),
                                        map({{"field_idx", cbor_u64(4)}, {"enabled", cbor_u64(1)},
                                             {"curves", arr({arr({})})}})})}});
  Cbor_Value out[EFFECT_SPLIT_MAX];
  // Starts as false so that the check after the call shows that the split itself reports success.
  bool ok = false;
  ASSERT_EQ(4, effect_record_split_legacy(r, out, &arena, &ok));
  ASSERT_TRUE(ok);
  const char* kinds[] = {"Exposure", "Contrast", "Brightness", "Gamma"};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(kinds[i], cbor_value_to_text(cbor_map_get(out[i], "variant_type")));
    EXPECT_EQ(4u, cbor_value_to_u64(cbor_map_get(out[i], "flags")));
  }
  Effect_Clone exposure = read(out[0]);
  EXPECT_EQ(0.0f, exposure.params.exposure.exposure);  // the old record had none
  EXPECT_TRUE(exposure.channels[0].enabled);             // old field 4
  Effect_Clone contrast = read(out[1]);
  EXPECT_EQ(0.25f, contrast.params.contrast.contrast);
  EXPECT_EQ(0.75f, contrast.params.contrast.contrast_midpoint);
  EXPECT_EQ(Contrast_Type::linear, contrast.params.contrast.contrast_type);
  // No old channel maps to the contrast amount, so its channel stays off although the parameter
  // was copied.
  EXPECT_FALSE(contrast.channels[0].enabled);
  EXPECT_TRUE(contrast.channels[1].enabled);  // old field 2
  Effect_Clone gamma = read(out[3]);
  EXPECT_EQ(1.5f, gamma.params.gamma.gamma);
  EXPECT_EQ(0, field_indices(out[3]).size());
  // the old record is not changed by the copies
  EXPECT_EQ((std::vector<uint64_t>{2, 4}), field_indices(r));

  // Without flags in the old record none are added to the pieces. The third piece carries
  // Vibrance.
  Cbor_Value hs = map({{"variant_type", text("Hue & Saturation")}, {"Vibrance", cbor_f32(0.5f)}});
  ASSERT_EQ(3, effect_record_split_legacy(hs, out, &arena, &ok));
  EXPECT_TRUE(cbor_is_absent(cbor_map_get(out[0], "flags")));
  EXPECT_EQ(0.5, cbor_value_to_f64(cbor_map_get(out[2], "Vibrance")));
  // "Hue" is not a combined kind, so the count is 0 and there is nothing to replace the record
  // with.
  EXPECT_EQ(0, effect_record_split_legacy(map({{"variant_type", text("Hue")}}), out, &arena, &ok));
}

// A copied keyframe record names one kind and one field, so it is redirected rather than split,
// with the mapping used above: old field 2 becomes Contrast field 1. Field 3 has no target in the
// combined hue kind, so that record keeps its name and the call still succeeds.
TEST_F(Effect_Migrate_Test, ClipboardKeyframeRecordsAndEffectOrder) {
  Cbor_Value k = map({{"variant_type", text("Brightness & Contrast")}, {"field_idx", cbor_u64(2)}});
  ASSERT_TRUE(effect_keyframe_record_remap_legacy(&k, &arena));
  EXPECT_EQ("Contrast", cbor_value_to_text(cbor_map_get(k, "variant_type")));
  EXPECT_EQ(1u, cbor_value_to_u64(cbor_map_get(k, "field_idx")));
  Cbor_Value beyond = map({{"variant_type", text("Hue & Saturation")}, {"field_idx", cbor_u64(3)}});
  ASSERT_TRUE(effect_keyframe_record_remap_legacy(&beyond, &arena));
  EXPECT_EQ("Hue & Saturation", cbor_value_to_text(cbor_map_get(beyond, "variant_type")));

  EXPECT_EQ(0, effect_order_rank("Color Clip Intrinsics"));
  EXPECT_EQ(26, effect_order_rank("Intrinsics"));
  EXPECT_LT(effect_order_rank("Exposure"), effect_order_rank("Contrast"));
  // Unknown names share rank 27 and so sort behind the known ones. "Amplitude" falls in this
  // group, although effect_type_from_name accepts it as another name for "Intrinsics".
  EXPECT_EQ(27, effect_order_rank("Blur"));
  EXPECT_EQ(27, effect_order_rank("Amplitude"));
}

}  // namespace
