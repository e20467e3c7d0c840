/*
 * Checks how effects and their keyframe channels are written as CBOR maps and read back. A test
 * builds an effect from schema defaults or a record by hand, passes it through the encoder or
 * decoder, and compares keys, bytes or decoded members. Writing is pinned by exact bytes, key
 * order and a round trip of each effect kind; reading is pinned by tables that pair a record with
 * a check. The later tables feed out-of-range, non-finite, unsorted or oversized input, and expect
 * it to be replaced and counted, or the record to be refused. Trees are built in the fixture's
 * arena, while keyframe arrays belong to the decoded effect and have to be freed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "src/dynamic/effects/effect_cbor.h"
#include "tests/cbor_fixture.h"
#include "tests/keyframe_fixture.h"

namespace {

// An effect of `kind` as a new one starts: schema defaults and flags, empty
// channels.
Effect_Clone fresh(Effect_Kind kind) {
  Effect_Clone e{};
  const Effect_Schema* s = effect_schema(kind);
  e.params = s->defaults;
  e.flags = s->flags;
  // Runs after the parameters are copied because it takes them as input, the kind among them. For
  // Transform it leaves the two Position channels coupled and not enabled.
  effect_channels_init(&e.params, e.channels);
  return e;
}

// Appends at the end and does not sort, so callers push in ascending time order. The function
// returns void because a fatal gtest assertion needs that; a failure leaves only this helper, not
// the calling test.
void push(Keyframe_Channel* ch, const Keyframe& k) {
  ASSERT_TRUE(keyframe_array_insert(&ch->keyframes, ch->keyframes.count, k));
}

// The clone frees its keyframes at the end of the test.
struct Owned {
  Effect_Clone e{};
  // Also runs when a fatal assertion returns from the test early, which a free call on the last
  // line of a test would miss.
  ~Owned() { effect_clone_free(&e); }
};

// Compares every channel, including those the effect's kind does not use, so a keyframe that
// strayed into a foreign channel is noticed. The `selected` mark of a keyframe is left out because
// it is not stored.
void expect_same_effect(const Effect_Clone& a, const Effect_Clone& b, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a.flags, b.flags);
  // Compares bytes rather than fields, so members that no schema field describes, such as the tone
  // mapping operator or the link flags, are covered too.
  EXPECT_EQ(0, std::memcmp(&a.params, &b.params, sizeof a.params));
  for (int64_t c = 0; c < EFFECT_CHANNEL_COUNT; c++) {
    SCOPED_TRACE(c);
    const Keyframe_Channel& x = a.channels[c];
    const Keyframe_Channel& y = b.channels[c];
    EXPECT_EQ(x.enabled, y.enabled);
    EXPECT_EQ(x.is_color, y.is_color);
    EXPECT_EQ(x.coupled, y.coupled);
    EXPECT_EQ(x.smoothing, y.smoothing);
    EXPECT_EQ(x.field_idx, y.field_idx);
    EXPECT_EQ(x.component, y.component);
    // Fatal, because the loop below indexes both arrays by the count of the first one.
    ASSERT_EQ(x.keyframes.count, y.keyframes.count);
    for (int64_t i = 0; i < x.keyframes.count; i++) {
      const Keyframe& p = x.keyframes.data[i];
      const Keyframe& q = y.keyframes.data[i];
      EXPECT_EQ(p.time_ns, q.time_ns);
      EXPECT_EQ(p.value, q.value);
      EXPECT_EQ(p.in_dt, q.in_dt);
      EXPECT_EQ(p.in_dv, q.in_dv);
      EXPECT_EQ(p.out_dt, q.out_dt);
      EXPECT_EQ(p.out_dv, q.out_dv);
      EXPECT_EQ(p.preset, q.preset);
      EXPECT_EQ(p.broken, q.broken);
    }
  }
}

// Whatever a record gave evaluates to finite values, smoothed or not, at
// times far apart.
void expect_evaluates_finite(const Effect_Clone& clone) {
  Effect e{};
  e.params = clone.params;
  std::memcpy((void*)e.channels, clone.channels, sizeof e.channels);  // shared, not owned
  const Effect_Schema* s = effect_schema(e.params.kind);
  for (int64_t f = 0; f < s->field_count; f++) {
    // The outer times are the limits the decoder clamps to, so a keyframe at one limit is also
    // evaluated from the other, the widest distance a decoded record can produce.
    for (int64_t t : {-EFFECT_CBOR_TIME_LIMIT, int64_t(-1000000000), int64_t(0), int64_t(333333333),
                      EFFECT_CBOR_TIME_LIMIT}) {
      float v[4];
      effect_field_value_at(&e, f, t, v);
      // The same field and time go through both evaluations, since bounded smoothing and clamped
      // handles have to hold up in each of them.
      Field_Values smoothed = effect_field_evaluate(&e, f, t, true);
      for (int m = 0; m < 4; m++) {
        EXPECT_TRUE(std::isfinite(v[m])) << "field " << f << " at " << t;
        EXPECT_TRUE(std::isfinite(smoothed.v[m])) << "field " << f << " at " << t;
      }
    }
  }
}

// Offers two ways in: `encode` and `decode` go through real bytes, while `record_of` stops at the
// value tree. Tests of reading rules hand trees straight to the effect decoder, which lets them
// hold values the encoder would not write.
struct Effect_Cbor_Test : Cbor_Tree_Test {

  Cbor_Value record_of(const Effect_Clone& e) {
    std::vector<Cbor_Entry> entries;
    // Not a fatal assertion, because gtest allows those only in functions returning void; a failed
    // encode is reported and the helper still returns a map.
    EXPECT_TRUE(effect_encode_cbor(&e, &entries, &arena));
    return cbor_map(entries.data(), (int64_t)entries.size(), &arena);
  }
  std::vector<uint8_t> bytes_of(const Cbor_Value& v) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(cbor_encode(v, &out));
    return out;
  }
  std::vector<uint8_t> encode(const Effect_Clone& e) { return bytes_of(record_of(e)); }
  // Parses the bytes first and expects that step to succeed, so the returned result speaks only of
  // the effect record. Pass `repaired` to learn how many values had to be replaced.
  Effect_Decode_Result decode(const std::vector<uint8_t>& bytes, Effect_Clone* out, int64_t* repaired = nullptr) {
    Cbor_Value v;
    EXPECT_EQ(Cbor_Decode_Error::none, cbor_decode(bytes.data(), bytes.size(), &arena, &v));
    return effect_decode_cbor(v, out, repaired);
  }

  Cbor_Value kf(int64_t t, float v) { return keyframe_encode_cbor(key(t, v), &arena); }
  // Returns the keys in stored order with duplicates kept, so a test can pin the order and not
  // just the set of keys.
  std::vector<std::string> keys_of(const Cbor_Value& m) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < m.map.count; i++) out.emplace_back(cbor_value_to_text(m.map.entries[i].key));
    return out;
  }
};

// One second in nanoseconds, the unit of `time_ns` and of the keyframe handle offsets.
constexpr int64_t SEC = 1000000000;

// ---------------------------------------------------------------- writing

TEST_F(Effect_Cbor_Test, GoldenRecordsPinKeysOrderAndEncodings) {
  Effect_Clone exposure = fresh(effect_exposure);
  exposure.params.exposure.exposure = 0.5f;

  Effect_Clone tone = fresh(effect_tone_map);
  tone.params.tone_map.operator_ = Tone_Map_Operator::clip;

  Effect_Clone sharpen = fresh(effect_sharpen);
  sharpen.channels[0].enabled = true;
  Keyframe k = key(1 * SEC, 2.5f, Keyframe_Preset::custom);
  // A negative and a positive offset, so both integer signs appear in the pinned bytes: -5 ns in
  // and 250000000 ns out.
  k.in_dt = -5;
  k.out_dt = SEC / 4;
  k.out_dv = 0.5f;
  k.broken = true;
  k.selected = true;  // not stored
  push(&sharpen.channels[0], k);

  // keyframing on without keyframes still writes the field's record
  Effect_Clone wb = fresh(effect_white_balance);
  // The two values differ in whether a 16-bit float holds them exactly: -0.25 fits, 1.1f does not.
  wb.params.white_balance.temperature = 1.1f;
  wb.params.white_balance.tint = -0.25f;
  wb.channels[1].enabled = true;
  wb.channels[1].smoothing = 0.5f;

  struct Case {
    const char* name;
    const Effect_Clone* effect;
    const char* hex;
  } cases[] = {
      {"exposure", &exposure,
       "a465666c616773046c76617269616e745f74797065684578706f73757265684578706f73757265f93800686368616e6e"
       "656c7380"},
      {"tone mapping: a float member without a field, then its option", &tone,
       "a565666c616773026c76617269616e745f747970656c546f6e65204d617070696e676b77686974655f73746f7073f9420068"
       "6f70657261746f7201686368616e6e656c7380"},
      {"sharpen with a keyframe", &sharpen,
       "a465666c616773046c76617269616e745f74797065675368617270656e66416d6f756e74f93c00686368616e6e656c7381a5"
       "696669656c645f6964780067656e61626c65640167636f75706c65640069736d6f6f7468696e67f900006663757276657381"
       "81a86774696d655f6e731a3b9aca006576616c7565f9410065696e5f64742465696e5f6476f90000666f75745f64741a0ee6"
       "b280666f75745f6476f9380066707265736574066662726f6b656ef5"},
      {"white balance, enabled field without keyframes", &wb,
       "a565666c616773046c76617269616e745f747970656d57686974652042616c616e63656b54656d7065726174757265fa3f8c"
       "cccd6454696e74f9b400686368616e6e656c7381a5696669656c645f6964780167656e61626c65640167636f75706c656400"
       "69736d6f6f7468696e67f93800666375727665738180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares finished bytes. The round trip test would still pass if writer and reader changed
    // together; this one fails as soon as a key's spelling, its position or a number's encoding
    // changes, which would affect records already saved.
    EXPECT_EQ(c.hex, to_hex(encode(*c.effect)));
  }
  // Only this clone received a keyframe, and it is a plain value without the freeing wrapper, so
  // it is released by hand.
  effect_clone_free(&sharpen);
}

TEST_F(Effect_Cbor_Test, TransformWithoutKeyframesListsItsKeysInOrder) {
  Cbor_Value m = record_of(fresh(effect_transform));
  std::vector<std::string> expected = {
      "flags",   "variant_type", "Base Zoom %", "Base Zoom Target %", "Position",   "Scale %",
      "Anchor %", "Opacity",     "Rotation",    "base_scale",         "scale_linked", "pos_linked",
      "anchor_linked", "channels"};
  EXPECT_EQ(expected, keys_of(m));
  EXPECT_EQ(0, cbor_array_count(cbor_map_get(m, "channels")));
  // A count of 0 alone does not show that the key holds an array, so the kind is checked as well.
  EXPECT_EQ(Cbor_Kind::array, cbor_map_get(m, "channels").kind);
  // the link flags are integers, not booleans
  EXPECT_EQ(Cbor_Kind::u64, cbor_map_get(m, "scale_linked").kind);
}

TEST_F(Effect_Cbor_Test, ExtraKeysOfEveryKindFollowTheParameters) {
  struct Case {
    Effect_Kind kind;
    std::vector<std::string> tail;  // keys after the parameters, before `channels`
  } cases[] = {
      {effect_contrast, {"contrast_type"}},
      {effect_color_space, {"transfer", "gamut"}},
      {effect_tone_map, {"white_stops", "operator"}},
      {effect_intrinsic_color, {"fill", "gradient"}},
      {effect_text_reveal, {"reveal_unit"}},
      {effect_sharpen, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> keys = keys_of(record_of(fresh(c.kind)));
    int64_t fields = effect_schema(c.kind)->field_count;
    // Two leading keys, `flags` and `variant_type`, then one key per schema field, the extra keys,
    // and `channels` last. Transform, listed in full in the test above, gives 2 + 7 + 4 + 1 = 14.
    // The check is fatal because the slice below relies on this layout.
    ASSERT_EQ((size_t)(2 + fields) + c.tail.size() + 1, keys.size());
    std::vector<std::string> tail(keys.begin() + 2 + fields, keys.end() - 1);
    EXPECT_EQ(c.tail, tail);
  }
}

TEST_F(Effect_Cbor_Test, EveryKindSurvivesEncodeAndDecodeWithKeyframes) {
  // Starts at 1 because 0 is the kind of a zeroed clone that names no effect.
  for (int kind = 1; kind <= EFFECT_KIND_COUNT; kind++) {
    SCOPED_TRACE(effect_schema(kind)->name);
    Owned original;
    Effect_Clone& e = original.e;
    e = fresh((Effect_Kind)kind);
    // The high bit is set for every kind, so flags can't match by being left at 0: kind 3 stores
    // 0x83.
    e.flags = (uint8_t)(0x80 | kind);
    const Effect_Schema* s = effect_schema(kind);
    for (int64_t f = 0; f < s->field_count; f++) {
      const Effect_Field& F = s->fields[f];
      // Values chosen to show a loss of precision: 1e-3f and 1.1f have no exact 16-bit form, so a
      // writer that shortened them anyway would fail the comparison. The first component also
      // varies by field, which exposes swapped fields.
      float v[4] = {0.125f * (float)(f + 1), -3.5f, 1e-3f, 1.1f};
      effect_variant_field_write(&e.params, &F, v);
      Keyframe_Channel* ch = &e.channels[F.channel];
      // Spreads three channel states over the fields by index. For Transform's seven fields, 0, 3
      // and 6 get keyframes, 1 and 4 are enabled but empty, and 2 and 5 keep their initial
      // channels.
      if (f % 3 == 0) {
        // every component keyed at the same times
        for (int64_t j = 0; j < F.components; j++) {
          ch[j].enabled = true;
          ch[j].smoothing = 0.25f;
          for (int64_t i = 0; i < 3; i++) {
            // Times are -0.5 s, 0.5 s and 1.5 s, so a negative time is covered, and they ascend
            // because decoded curves come back sorted. The value encodes both indices: keyframe 2
            // of component 1 holds 21.5.
            Keyframe k = key(i * SEC - SEC / 2, (float)(i * 10 + j) + 0.5f, (Keyframe_Preset)((i + j) % 7));
            k.in_dt = -i * 1000;
            k.in_dv = -0.75f;
            k.out_dt = i * 7;
            k.out_dv = 3.0f;
            k.broken = (i + j) % 2;
            push(&ch[j], k);
          }
        }
      } else if (f % 3 == 1) {
        // keyframing on with no keyframes, components edited separately
        for (int64_t j = 0; j < F.components; j++) {
          ch[j].enabled = true;
          // Multi-component fields such as Position start coupled, so for them a decoded false can
          // only have come from the record.
          ch[j].coupled = false;
        }
      }
    }
    // every extra member at its last value
    switch (kind) {
      case effect_transform:
        e.params.transform.base_scale = Base_Scale_Mode::stretch;
        e.params.transform.scale_linked = false;
        e.params.transform.pos_linked = true;
        e.params.transform.anchor_linked = true;
        break;
      case effect_contrast: e.params.contrast.contrast_type = Contrast_Type::linear; break;
      case effect_color_space:
        e.params.color_space.transfer = Color_Transfer::apple_log;
        e.params.color_space.gamut = Color_Gamut::dgamut;
        break;
      case effect_tone_map:
        e.params.tone_map.operator_ = Tone_Map_Operator::clip;
        e.params.tone_map.white_stops = 1.75f;
        break;
      case effect_intrinsic_color:
        e.params.intrinsic_color.fill = Color_Clip_Fill::gradient;
        e.params.intrinsic_color.gradient = Color_Clip_Gradient::radial;
        break;
      case effect_text_reveal: e.params.text_reveal.unit = Text_Reveal_Unit::line; break;
      default: break;
    }
    std::vector<uint8_t> bytes = encode(e);
    Owned back;
    // Starts at -1 so that the 0 expected below must have been written by the decoder. A record
    // the encoder wrote itself must need no repair.
    int64_t repaired = -1;
    ASSERT_EQ(Effect_Decode_Result::ok, decode(bytes, &back.e, &repaired));
    EXPECT_EQ(0, repaired);
    expect_same_effect(e, back.e, "decoded");
    // Encoding the decoded effect again must give identical bytes, so loading and saving leaves a
    // record unchanged.
    EXPECT_EQ(bytes, encode(back.e));
  }
}

TEST_F(Effect_Cbor_Test, PoolRecordsAppendAfterTheCallersKeysInTheSameForm) {
  Effect e{};
  e.params = effect_schema(effect_crop)->defaults;
  effect_channels_init(&e.params, e.channels);
  e.params.crop.left = 12;
  e.channels[2].enabled = true;
  push(&e.channels[2], key(SEC, 3));
  // The handle is wider than 32 bits and is put in before the effect's keys, which the encoder
  // must append behind it without clearing the list.
  std::vector<Cbor_Entry> entries = {cbor_entry("handle", cbor_u64(0x100000007ull), &arena)};
  ASSERT_TRUE(effect_encode_cbor(&e, &entries, &arena));
  Cbor_Value record = cbor_map(entries.data(), (int64_t)entries.size(), &arena);
  std::vector<std::string> keys = keys_of(record);
  EXPECT_EQ("handle", keys[0]);
  EXPECT_EQ("flags", keys[1]);

  Effect back{};
  // Set before decoding, so the check below fails if the decoder clears the whole instance instead
  // of filling in just the effect's members.
  back.handle = 0x100000007ull;
  ASSERT_EQ(Effect_Decode_Result::ok, effect_decode_cbor(record, &back));
  EXPECT_EQ(0x100000007ull, back.handle);  // the caller's business
  EXPECT_EQ(12.0f, back.params.crop.left);
  ASSERT_EQ(1, back.channels[2].keyframes.count);
  Effect_Clone as_clone = clipboard_effect_clone(&back);
  // Skips the first entry, the handle, and expects the rest to equal the bytes of a clone of the
  // same effect, so the pool and clipboard forms can't drift apart.
  EXPECT_EQ(bytes_of(cbor_map(entries.data() + 1, (int64_t)entries.size() - 1, &arena)), encode(as_clone));
  // The clone, the source and the decoded effect are each released separately, as each has a
  // keyframe array of its own.
  effect_clone_free(&as_clone);
  keyframe_array_free(&e.channels[2].keyframes);
  keyframe_array_free(&back.channels[2].keyframes);
}

TEST_F(Effect_Cbor_Test, ARecordBuiltInAnExhaustedArenaIsReportedIncomplete) {
  Arena small{};
  ASSERT_TRUE(arena_init(&small, 4096, 4096));
  Owned e;
  e.e = fresh(effect_transform);
  // With 4096 bytes for the arena, 200 keyframes leave about 20 bytes apiece, too little for a map
  // of keyed values, so building the record runs out partway.
  for (int64_t i = 0; i < 200; i++) push(&e.e.channels[2], key(i, 1));
  std::vector<Cbor_Entry> entries;
  // The failure shows both in the return value and in the arena's own mark. A caller must look at
  // the result before using `entries`, which may hold only part of the record.
  EXPECT_FALSE(effect_encode_cbor(&e.e, &entries, &small));
  EXPECT_TRUE(small.out_of_memory);
  arena_destroy(&small);
}

// ---------------------------------------------------------------- reading rules

TEST_F(Effect_Cbor_Test, ReadingRules) {
  struct Case {
    const char* name;
    Cbor_Value record;
    // A fatal assertion inside a check leaves only that lambda, so the loop goes on to the
    // remaining cases.
    std::function<void(const Effect_Clone&)> check;
  };
  Cbor_Value transform = text("Transform");
  std::vector<Case> cases = {
      {"absent keys keep the defaults", map({{"variant_type", transform}}),
       [](const Effect_Clone& e) {
         EXPECT_EQ(0, e.flags);
         EXPECT_EQ(100, e.params.transform.scale[0]);
         EXPECT_EQ(100, e.params.transform.scale[1]);
         EXPECT_EQ(50, e.params.transform.anchor[1]);
         EXPECT_EQ(1, e.params.transform.opacity);
         EXPECT_TRUE(e.params.transform.scale_linked);
         EXPECT_TRUE(e.channels[3].coupled);  // Position, 2 components
         EXPECT_FALSE(e.channels[3].enabled);
       }},
      {"a float written as an integer reads 0.0", map({{"variant_type", transform}, {"Opacity", cbor_u64(1)}}),
       [](const Effect_Clone& e) { EXPECT_EQ(0.0f, e.params.transform.opacity); }},
      {"a single float for a vector field zeroes it",
       map({{"variant_type", transform}, {"Scale %", cbor_f32(2)}}),
       [](const Effect_Clone& e) {
         // The default is 100, so 0.0 shows that a key of the wrong form is not treated like an
         // absent one: absent keeps the default, malformed reads zero.
         EXPECT_EQ(0.0f, e.params.transform.scale[0]);
         EXPECT_EQ(0.0f, e.params.transform.scale[1]);
       }},
      {"a short array fills the rest with 0.0",
       map({{"variant_type", transform}, {"Scale %", arr({cbor_f32(1.5f)})}}),
       [](const Effect_Clone& e) {
         // The array [1.5] gives 1.5 and 0.0, not 1.5 and the default 100.
         EXPECT_EQ(1.5f, e.params.transform.scale[0]);
         EXPECT_EQ(0.0f, e.params.transform.scale[1]);
       }},
      {"double floats are taken", map({{"variant_type", transform}, {"Rotation", cbor_f64(0.25)}}),
       [](const Effect_Clone& e) { EXPECT_EQ(0.25f, e.params.transform.rotation); }},
      {"a boolean integer-coded flag reads off",
       map({{"variant_type", transform}, {"scale_linked", cbor_bool(true)}, {"pos_linked", cbor_u64(1)}}),
       [](const Effect_Clone& e) {
         // Turned off by the boolean although its default is on, while the integer 1 beside it
         // turns `pos_linked` on.
         EXPECT_FALSE(e.params.transform.scale_linked);
         EXPECT_TRUE(e.params.transform.pos_linked);
       }},
      {"flags take the low byte", map({{"variant_type", transform}, {"flags", cbor_u64(0x1234)}}),
       [](const Effect_Clone& e) { EXPECT_EQ(0x34, e.flags); }},
      {"flags of another kind read 0", map({{"variant_type", transform}, {"flags", text("3")}}),
       [](const Effect_Clone& e) { EXPECT_EQ(0, e.flags); }},
      {"the former name Amplitude", map({{"variant_type", text("Amplitude")}}),
       [](const Effect_Clone& e) {
         // The older name selects the audio effect, and its value then comes from that effect's
         // defaults, as the record gives none.
         EXPECT_EQ(effect_intrinsic_audio, e.params.kind);
         EXPECT_EQ(1.0f, e.params.intrinsic_audio.value);
       }},
      {"a channel beyond the fields is ignored",
       map({{"variant_type", transform},
            {"channels", arr({map({{"field_idx", cbor_u64(9)}, {"enabled", cbor_u64(1)},
                                   {"curves", arr({arr({kf(0, 1)})})}})})}}),
       [](const Effect_Clone& e) {
         // Transform has seven fields, 0 to 6, so index 9 names none and no channel may change.
         for (const Keyframe_Channel& c : e.channels) {
           EXPECT_FALSE(c.enabled);
           EXPECT_EQ(0, c.keyframes.count);
         }
       }},
      {"extra curves are ignored",
       map({{"variant_type", transform},
            {"channels", arr({map({{"field_idx", cbor_u64(2)}, {"enabled", cbor_u64(1)},
                                   {"curves", arr({arr({kf(0, 1)}), arr({kf(0, 2)}), arr({kf(0, 3)})})}})})}}),
       [](const Effect_Clone& e) {
         // Position is field 2 with two components in channels 3 and 4. The third curve would land
         // in channel 5 if the reader counted curves instead of components.
         EXPECT_EQ(1, e.channels[3].keyframes.count);
         EXPECT_EQ(2.0f, e.channels[4].keyframes.data[0].value);
         EXPECT_EQ(0, e.channels[5].keyframes.count);  // Scale's first channel
         EXPECT_TRUE(e.channels[3].enabled && e.channels[4].enabled);
         EXPECT_FALSE(e.channels[5].enabled);
       }},
      {"fewer curves than components set only those components",
       map({{"variant_type", transform},
            {"channels", arr({map({{"field_idx", cbor_u64(2)}, {"enabled", cbor_u64(1)},
                                   {"smoothing", cbor_f32(0.5f)}, {"curves", arr({arr({kf(0, 1)})})}})})}}),
       [](const Effect_Clone& e) {
         EXPECT_TRUE(e.channels[3].enabled);
         EXPECT_EQ(0.5f, e.channels[3].smoothing);
         // Settings such as `enabled` and `smoothing` are stored once per field but applied only
         // to components that have a curve, so channel 4 keeps its initial state.
         EXPECT_FALSE(e.channels[4].enabled);
         EXPECT_EQ(0.0f, e.channels[4].smoothing);
       }},
      {"same times on both components infer coupled",
       map({{"variant_type", transform},
            {"channels", arr({map({{"field_idx", cbor_u64(2)}, {"enabled", cbor_bool(true)},
                                   {"curves", arr({arr({kf(0, 1), kf(SEC, 2)}), arr({kf(0, 3), kf(SEC, 4)})})}})})}}),
       [](const Effect_Clone& e) {
         // Without a `coupled` key the reader compares keyframe times: both curves have 0 and 1 s,
         // so the components count as coupled. The next case moves one keyframe to 2 s and gets
         // the opposite.
         EXPECT_TRUE(e.channels[3].coupled && e.channels[4].coupled);
         EXPECT_FALSE(e.channels[3].enabled);  // a boolean is not an integer-coded flag
       }},
      {"different times infer uncoupled",
       map({{"variant_type", transform},
            {"channels", arr({map({{"field_idx", cbor_u64(2)},
                                   {"curves", arr({arr({kf(0, 1), kf(SEC, 2)}), arr({kf(0, 3), kf(2 * SEC, 4)})})}})})}}),
       [](const Effect_Clone& e) { EXPECT_FALSE(e.channels[3].coupled || e.channels[4].coupled); }},
      {"a stored coupled wins",
       map({{"variant_type", transform},
            {"channels", arr({map({{"field_idx", cbor_u64(3)}, {"coupled", cbor_u64(0)},
                                   {"curves", arr({arr({kf(0, 1)}), arr({kf(0, 3)})})}})})}}),
       [](const Effect_Clone& e) { EXPECT_FALSE(e.channels[5].coupled || e.channels[6].coupled); }},
      {"a colour field is never inferred coupled",
       map({{"variant_type", text("Chroma Key")},
            {"channels", arr({map({{"field_idx", cbor_u64(0)},
                                   {"curves", arr({arr({kf(0, 1)}), arr({kf(0, 2)}), arr({kf(0, 3)})})}})})}}),
       [](const Effect_Clone& e) {
         // The three curves share the time 0, which would make an ordinary field coupled.
         EXPECT_FALSE(e.channels[0].coupled);
         EXPECT_TRUE(e.channels[0].is_color);
       }},
      {"keyframe fields: broken from an integer, elements that are not maps are zero",
       map({{"variant_type", text("Exposure")},
            {"channels", arr({map({{"field_idx", cbor_u64(0)},
                                   {"curves", arr({arr({map({{"time_ns", cbor_i64(-7)}, {"value", cbor_u64(3)},
                                                             {"broken", cbor_u64(1)}, {"preset", cbor_u64(4)}}),
                                                        cbor_u64(5)})})}})})}}),
       [](const Effect_Clone& e) {
         // The stray integer is not dropped but becomes a keyframe of zeros, so the count stays 2.
         // It sorts second, since the other one lies at -7 ns.
         ASSERT_EQ(2, e.channels[0].keyframes.count);
         const Keyframe& k = e.channels[0].keyframes.data[0];
         EXPECT_EQ(-7, k.time_ns);
         // The value was written as the integer 3, and float members do not accept integers.
         EXPECT_EQ(0.0f, k.value);
         EXPECT_TRUE(k.broken);
         EXPECT_EQ(Keyframe_Preset::easy_ease, k.preset);
         const Keyframe& z = e.channels[0].keyframes.data[1];
         EXPECT_EQ(0, z.time_ns);
         EXPECT_EQ(Keyframe_Preset::linear, z.preset);
         EXPECT_FALSE(z.broken);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned e;
    ASSERT_EQ(Effect_Decode_Result::ok, effect_decode_cbor(c.record, &e.e));
    c.check(e.e);
  }
}

TEST_F(Effect_Cbor_Test, RecordsNamingNoKindAreRefusedAndLeaveTheInstanceAlone) {
  // The second record repeats `variant_type`, and the valid name in the later entry must not
  // rescue it. The name with an embedded zero is given as 11 bytes, 9 letters, the zero and an x,
  // so a comparison that stops at the zero would wrongly accept it.
  Cbor_Value records[] = {
      map({{"variant_type", text("Blur")}}),
      map({{"variant_type", text("Hue & Saturation")}, {"variant_type", text("Transform")}}),
      map({{"flags", cbor_u64(1)}}),
      map({{"variant_type", cbor_u64(1)}}),
      map({{"variant_type", cbor_string(std::string_view("Transform\0x", 11), &arena)}}),
      arr({text("Transform")}),
      cbor_u64(7),
  };
  for (const Cbor_Value& r : records) {
    Owned e;
    // A marker value: a refused record must leave it in place, so callers can try a record without
    // first saving the instance.
    e.e.flags = 99;
    EXPECT_EQ(Effect_Decode_Result::unknown_kind, effect_decode_cbor(r, &e.e));
    EXPECT_EQ(99, e.e.flags);
    EXPECT_EQ(0, e.e.params.kind);
  }
}

// ---------------------------------------------------------------- hostile input

TEST_F(Effect_Cbor_Test, ValuesThatWouldBreakEvaluationAreReplaced) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // CBOR stores a negative integer as -1 - u, so this is -2^64, which no int64_t can hold. The
  // value is therefore assembled by hand instead of through `cbor_i64`.
  Cbor_Value neg_huge;
  neg_huge.kind = Cbor_Kind::neg64;
  neg_huge.u = ~0ull;
  struct Case {
    const char* name;
    Cbor_Value record;
    std::function<void(const Effect_Clone&)> check;
  };
  // Wraps the given keys as the single keyframe of an enabled Exposure curve, so a case lists only
  // the members it is about.
  auto exposure_keys = [&](std::initializer_list<KV> kv) {
    return map({{"variant_type", text("Exposure")},
                {"channels", arr({map({{"field_idx", cbor_u64(0)}, {"enabled", cbor_u64(1)},
                                       {"curves", arr({arr({map(kv)})})}})})}});
  };
  std::vector<Case> cases = {
      {"enumerations out of range take the default",
       map({{"variant_type", text("Transform")}, {"base_scale", cbor_u64(9)}}),
       [](const Effect_Clone& e) { EXPECT_EQ(Base_Scale_Mode::manual, e.params.transform.base_scale); }},
      {"wide enumeration values are not cut into range",
       map({{"variant_type", text("Color Space")}, {"transfer", cbor_u64(256 + 3)}, {"gamut", cbor_u64(15)}}),
       [](const Effect_Clone& e) {
         // 259 would turn into 3 if cut to a byte, so the range has to be checked on the full
         // integer before it is narrowed.
         EXPECT_EQ(Color_Transfer::auto_, e.params.color_space.transfer);
         EXPECT_EQ(Color_Gamut::auto_, e.params.color_space.gamut);
       }},
      {"last valid enumeration values stay",
       map({{"variant_type", text("Color Clip Intrinsics")}, {"gradient", cbor_u64(2)}, {"fill", cbor_u64(2)}}),
       [](const Effect_Clone& e) {
         // Both keys hold 2: that is the last gradient but one past the last fill, so the first
         // stays and the second falls back to its default.
         EXPECT_EQ(Color_Clip_Gradient::radial, e.params.intrinsic_color.gradient);
         EXPECT_EQ(Color_Clip_Fill::solid, e.params.intrinsic_color.fill);
       }},
      {"presets beyond custom read linear", exposure_keys({{"preset", cbor_u64(7)}}),
       [](const Effect_Clone& e) { EXPECT_EQ(Keyframe_Preset::linear, e.channels[0].keyframes.data[0].preset); }},
      {"non-finite parameters read 0.0",
       map({{"variant_type", text("Chroma Key")},
            {"Key Color", arr({cbor_f32(NAN), cbor_f32(-inf), cbor_f64(1e300)})},
            {"Tolerance", cbor_f32(inf)}}),
       [](const Effect_Clone& e) {
         // 1e300 is finite as a double but overflows to infinity as a float, so the test for
         // finite values must come after the conversion.
         for (float c : e.params.chroma_key.key_color) EXPECT_EQ(0.0f, c);
         EXPECT_EQ(0.0f, e.params.chroma_key.tolerance);
       }},
      {"non-finite keyframe values read 0.0",
       exposure_keys({{"value", cbor_f64(NAN)}, {"in_dv", cbor_f32(inf)}, {"out_dv", cbor_f64(-1e40)}}),
       [](const Effect_Clone& e) {
         const Keyframe& k = e.channels[0].keyframes.data[0];
         EXPECT_EQ(0.0f, k.value);
         EXPECT_EQ(0.0f, k.in_dv);
         EXPECT_EQ(0.0f, k.out_dv);
       }},
      {"extreme times are clamped",
       exposure_keys({{"time_ns", cbor_u64(~0ull >> 1)}, {"in_dt", neg_huge}, {"out_dt", cbor_i64(INT64_MIN)}}),
       [](const Effect_Clone& e) {
         // The largest int64_t ends at the upper limit and the smallest at the lower one. For
         // -2^64, which does not fit the type at all, only the bound is required and not a
         // particular value.
         const Keyframe& k = e.channels[0].keyframes.data[0];
         EXPECT_EQ(EFFECT_CBOR_TIME_LIMIT, k.time_ns);
         EXPECT_EQ(-EFFECT_CBOR_TIME_LIMIT, k.out_dt);
         EXPECT_LE(std::abs(k.in_dt), EFFECT_CBOR_TIME_LIMIT);
       }},
      {"smoothing is bounded",
       map({{"variant_type", text("Exposure")},
            {"channels", arr({map({{"field_idx", cbor_u64(0)}, {"smoothing", cbor_f32(-1e30f)},
                                   {"curves", arr({arr({kf(0, 1)})})}})})}}),
       [](const Effect_Clone& e) { EXPECT_EQ(-EFFECT_CBOR_SMOOTHING_LIMIT, e.channels[0].smoothing); }},
      {"keyframes come out sorted, the last of equal times kept",
       map({{"variant_type", text("Transform")},
            {"channels", arr({map({{"field_idx", cbor_u64(2)},
                                   {"curves", arr({arr({kf(2 * SEC, 1), kf(0, 2), kf(SEC, 3), kf(0, 4)}),
                                                   arr({kf(SEC, 5), kf(0, 6), kf(2 * SEC, 7)})})}})})}}),
       [](const Effect_Clone& e) {
         // The input times 2 s, 0, 1 s, 0 with values 1, 2, 3, 4 become 0, 1 s, 2 s with values 4,
         // 3, 1. The value 2 is dropped because a later entry has the same time.
         const Keyframe_Array& x = e.channels[3].keyframes;
         ASSERT_EQ(3, x.count);
         EXPECT_EQ(0, x.data[0].time_ns);
         EXPECT_EQ(4.0f, x.data[0].value);
         EXPECT_EQ(3.0f, x.data[1].value);
         EXPECT_EQ(1.0f, x.data[2].value);
         EXPECT_EQ(6.0f, e.channels[4].keyframes.data[0].value);
         // The raw curves have four and three keyframes, so comparing them before sorting and
         // removing duplicates would give uncoupled.
         EXPECT_TRUE(e.channels[3].coupled);  // inferred from the sorted curves
       }},
      {"a repeated channel record replaces the earlier one",
       map({{"variant_type", text("Exposure")},
            {"channels", arr({map({{"field_idx", cbor_u64(0)}, {"enabled", cbor_u64(1)},
                                   {"curves", arr({arr({kf(0, 1), kf(SEC, 2)})})}}),
                              map({{"field_idx", cbor_u64(0)}, {"curves", arr({arr({kf(5, 9)})})}})})}}),
       [](const Effect_Clone& e) {
         // The second record has one keyframe and no `enabled` key. One keyframe left and the
         // channel off show that nothing of the first record is merged in.
         ASSERT_EQ(1, e.channels[0].keyframes.count);
         EXPECT_EQ(9.0f, e.channels[0].keyframes.data[0].value);
         EXPECT_FALSE(e.channels[0].enabled);
       }},
      {"containers of the wrong kind count as empty",
       map({{"variant_type", text("Exposure")},
            {"channels", arr({text("x"), map({{"field_idx", text("0")}, {"curves", map({{"0", kf(0, 1)}})}}),
                              map({{"field_idx", cbor_u64(0)}, {"curves", arr({text("x")})}})})}}),
       [](const Effect_Clone& e) { EXPECT_EQ(0, e.channels[0].keyframes.count); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned e;
    int64_t repaired = 0;
    ASSERT_EQ(Effect_Decode_Result::ok, effect_decode_cbor(c.record, &e.e, &repaired));
    c.check(e.e);
    // Each case must contain at least one value the decoder replaces or drops, or it fails here,
    // so keep that in mind when adding one.
    EXPECT_GT(repaired, 0);
    expect_evaluates_finite(e.e);
  }
}

TEST_F(Effect_Cbor_Test, TooManyKeyframesRefuseTheRecordWithoutLeaks) {
  // Plain integers are enough, because a curve element that is not a map still counts as a
  // keyframe. The count is one over the limit.
  std::vector<Cbor_Value> keys((size_t)EFFECT_CBOR_MAX_KEYFRAMES + 1, cbor_u64(0));
  Cbor_Value record =
      map({{"variant_type", text("Transform")},
           {"channels", arr({map({{"field_idx", cbor_u64(2)},
                                  {"curves", arr({arr({kf(0, 1)}),
                                                  cbor_array(keys.data(), (int64_t)keys.size(), &arena)})}})})}});
  Owned e;
  EXPECT_EQ(Effect_Decode_Result::too_many_keyframes, effect_decode_cbor(record, &e.e));
  // The first curve holds an acceptable keyframe and comes before the oversized one, so a refusal
  // must not leave its array behind in the output.
  for (const Keyframe_Channel& c : e.e.channels) EXPECT_EQ(nullptr, c.keyframes.data);
}

TEST_F(Effect_Cbor_Test, AHugeLengthClaimFailsInTheDecoderBeforeAnyAllocation) {
  // a curve claiming 2^32 keyframes in a few bytes
  std::vector<uint8_t> bytes = encode(fresh(effect_exposure));
  bytes.pop_back();  // the empty channels array
  // Each head byte must match the text appended after it: 0x69 announces nine bytes for
  // `field_idx`, and 0x66 further down six for `curves`.
  for (uint8_t b : {0x81, 0xa2, 0x69}) bytes.push_back(b);
  for (char c : std::string("field_idx")) bytes.push_back((uint8_t)c);
  bytes.push_back(0x00);
  bytes.push_back(0x66);
  for (char c : std::string("curves")) bytes.push_back((uint8_t)c);
  // 0x9b opens an array whose length fills the next eight bytes, here 2^32, and the input ends
  // right there with no element following.
  for (uint8_t b : {0x81, 0x9b, 0, 0, 0, 1, 0, 0, 0, 0}) bytes.push_back(b);
  Cbor_Value v;
  // The refusal has to come from the CBOR decoder itself, so the effect decoder and its keyframe
  // limit are not reached.
  EXPECT_NE(Cbor_Decode_Error::none, cbor_decode(bytes.data(), bytes.size(), &arena, &v));
}

}  // namespace
