// Project files of every older schema, made the way those releases stored
// them, load into the current model.

#include <functional>

#include "src/dynamic/project/migrate.h"
#include "tests/project_file_fixture.h"

namespace {

// Rewrites the CBOR tree of a current project into the shape an older schema had, and checks what
// project_load or project_migrate makes of it. In the fixture tests build() has to run first: it
// fills the document, notes two clip handles and keeps the encoded bytes, which as_schema and
// write_edited decode afresh for the file they make. The steps in as_schema add up, so a low
// version number passes through the steps of the higher ones too. The last test uses neither
// fixture nor file; it hands project_migrate a tree built by hand in an arena.
Cbor_Value* find_effect(const Cbor_Value& root, std::string_view variant) {
  Cbor_Value effects = cbor_map_get(root, "effects");
  for (int64_t i = 0; i < cbor_array_count(effects); i++) {
    Cbor_Value* e = const_cast<Cbor_Value*>(&cbor_array_items(effects)[i]);
    if (cbor_value_to_text(cbor_map_get(*e, "variant_type")) == variant) return e;
  }
  return nullptr;
}

Cbor_Value floats(std::initializer_list<float> v, Arena* a) {
  std::vector<Cbor_Value> items;
  for (float f : v) items.push_back(cbor_f32(f));
  return cbor_array(items.data(), (int64_t)items.size(), a);
}

// Entries keep the order given, and a repeated key is not looked for here.
Cbor_Value map_of(std::initializer_list<std::pair<const char*, Cbor_Value>> kv, Arena* a) {
  std::vector<Cbor_Entry> e;
  for (auto& [k, v] : kv) e.push_back(cbor_entry(k, v, a));
  return cbor_map(e.data(), (int64_t)e.size(), a);
}

// Builds a longer list and stores it under the same key. A pointer into the old list, taken before
// the call, may then no longer lead into the tree, so look elements up again afterwards.
void append(Cbor_Value* map, std::string_view key, Cbor_Value value, Arena* a) {
  Cbor_Value list = cbor_map_get(*map, key);
  std::vector<Cbor_Value> items(cbor_array_items(list), cbor_array_items(list) + cbor_array_count(list));
  items.push_back(value);
  cbor_map_set(map, key, cbor_array(items.data(), (int64_t)items.size(), a), a);
}

// Handles for the two effects as_schema adds. They must differ from the handles already in the
// encoded project, because clips refer to effects by handle.
constexpr uint64_t OLD_COMBINED = 200, OLD_BLUR = 201;

}  // namespace

class Project_Migrate_Test : public Project_File_Test {
 protected:
  // A video clip with a Transform whose Opacity has two keyframes, and a
  // text clip with its intrinsics, saved as the current schema.
  void build() {
    state->project_path = dir + "/old.tarno";
    Asset_Hash media = world.add_media(dir + "/a.mov");
    // The entry is reset as a whole, so nothing but the hash set next is carried into the encoded
    // file.
    state->document.active_media[0] = {};
    state->document.active_media[0].hash = media;
    state->document.active_media_count = 1;
    Clip* video = add_clip(doc->video_tracks[0], 0, 4 * SEC);
    video->src = media;
    Effect* transform = effect_of(video, 0);
    Keyframe_Channel* opacity = nullptr;
    for (Keyframe_Channel& ch : transform->channels) {
      // In the current schema field 5 of a Transform is its opacity. The first channel with that
      // index is taken.
      if (ch.field_idx == 5 && !opacity) opacity = &ch;
    }
    ASSERT_NE(opacity, nullptr);
    opacity->enabled = true;
    // Full opacity at 0 s and half at 1 s. Inserting at index `count` appends, so the times have
    // to be listed in rising order.
    for (auto [t, v] : {std::pair<int64_t, float>{0, 1.0f}, {SEC, 0.5f}}) {
      Keyframe k = {};
      k.time_ns = t;
      k.value = v;
      k.preset = Keyframe_Preset::linear;
      ASSERT_TRUE(keyframe_array_insert(&opacity->keyframes, opacity->keyframes.count, k));
    }
    Clip* title = clip_take_slot(doc, Clip_Type::text);
    title->track = doc->video_tracks[0];
    // The video clip fills 0 to 4 s of the same track, so a start at 5 s keeps the two clips
    // apart.
    title->timeline_start = 5 * SEC;
    title->track_end_ts = SEC;
    title->speed = 1;
    // Must run after the title clip is set up and before its effects[0] is read: this is the step
    // that gives the text clip its intrinsic effect.
    project_add_mandatory_effects(state);
    // as_schema writes the same 300 and 200 in the older forms of the box, so each of those forms
    // has to load back to this size.
    effect_get(doc, title->effects[0])->params.intrinsic_text.box_size[0] = 300;
    effect_get(doc, title->effects[0])->params.intrinsic_text.box_size[1] = 200;
    video_handle = video->handle;
    title_handle = title->handle;
    current = encode();
  }

  // The current tree taken back to what schema `version` stored.
  std::vector<uint8_t> as_schema(uint64_t version) {
    Arena arena = {};
    arena_init(&arena, size_t(1) << 30, size_t(1) << 20);
    Arena* a = &arena;
    Cbor_Value root;
    // EXPECT is used here since gtest's ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(cbor_decode(current.data(), current.size(), a, &root), Cbor_Decode_Error::none);
    cbor_map_set(&root, "schema_version", cbor_u64(version), a);
    // Removed for each version, 12 included, so the loader has to accept a file without this key.
    cbor_map_remove(&root, "min_reader_version");
    Cbor_Value* clips = const_cast<Cbor_Value*>(cbor_array_items(cbor_map_get(root, "clips")));
    // Clips are picked by position. This relies on the encoded list keeping the order in which
    // build() made them: video first, then title.
    Cbor_Value* video = &clips[0];
    Cbor_Value* title = &clips[1];
    // Version 11 takes just this step, version 7 also takes the bare media hashes and the separate
    // box width and height, and version 0 takes every step below.
    if (version <= 11) {
      // The three values differ, so a part that received the wrong one shows up in the load test.
      // The record has no gamma value, yet a Gamma effect is expected among the parts.
      Cbor_Value combined = map_of({{"handle", cbor_u64(OLD_COMBINED)},
                                   {"flags", cbor_u64(3)},
                                   {"variant_type", cbor_string("Brightness & Contrast", a)},
                                   {"Brightness", cbor_f32(0.25f)},
                                   {"Contrast", cbor_f32(1.5f)},
                                   {"Exposure", cbor_f32(0.5f)},
                                   {"channels", cbor_array(nullptr, 0, a)}},
                                  a);
      Cbor_Value blur = map_of({{"handle", cbor_u64(OLD_BLUR)}, {"variant_type", cbor_string("Blur", a)}}, a);
      append(&root, "effects", combined, a);
      append(&root, "effects", blur, a);
      // The records above went into the root list; the clip needs their handles as well, or it
      // would not refer to them.
      append(video, "effects", cbor_u64(OLD_COMBINED), a);
      append(video, "effects", cbor_u64(OLD_BLUR), a);
    }
    if (version <= 10) {
      // Up to schema 10 active_media held bare hashes. Each record is reduced to its hash, so
      // whatever else it stored has to be filled in again by the migration.
      std::vector<Cbor_Value> hashes;
      Cbor_Value list = cbor_map_get(root, "active_media");
      for (int64_t i = 0; i < cbor_array_count(list); i++) {
        hashes.push_back(cbor_map_get(cbor_array_items(list)[i], "hash"));
      }
      cbor_map_set(&root, "active_media", cbor_array(hashes.data(), (int64_t)hashes.size(), a), a);
    }
    // Looked up after the appends have replaced the root's effects list. An earlier pointer could
    // lead to the old list, and the edits below would then be missing from the encoded bytes.
    Cbor_Value* text = find_effect(root, "Text Intrinsics");
    if (version <= 7) {
      cbor_map_remove(text, "Box Size");
      cbor_map_set(text, "Box Width", cbor_f32(300), a);
      cbor_map_set(text, "Box Height", cbor_f32(200), a);
    }
    Cbor_Value* transform = find_effect(root, "Transform");
    // Points at the first stored channel, so the edits below rely on the opacity channel being
    // first in the encoded list.
    Cbor_Value* channel = const_cast<Cbor_Value*>(cbor_array_items(cbor_map_get(*transform, "channels")));
    if (version <= 6) {
      // The curves are taken out and the two keys of build() are written by hand in the older
      // record form, 1.0 at 0 s and 0.5 at 1 s. The loaded keyframes must match the ones a newer
      // file gives.
      cbor_map_remove(channel, "curves");
      Cbor_Value keys[2] = {map_of({{"time_ns", cbor_i64(0)}, {"interp", cbor_u64(1)}, {"value", cbor_f32(1.0f)}}, a),
                            map_of({{"time_ns", cbor_i64(SEC)}, {"interp", cbor_u64(1)}, {"value", cbor_f32(0.5f)}}, a)};
      cbor_map_set(channel, "keyframes", cbor_array(keys, 2, a), a);
      // The effect says 10 and the clip below says 48. The load test expects 48, so the clip's own
      // text fields have to win over the effect's.
      cbor_map_set(text, "Size", cbor_f32(10), a);
      cbor_map_set(title, "text_pixel_size", cbor_f32(48), a);
      // These bytes read the same from either end, so red is ff and green is 00 in both byte
      // orders.
      cbor_map_set(title, "text_color", cbor_u64(0xff0000ffu), a);
      cbor_map_set(title, "text_box_width", cbor_f32(300), a);
      cbor_map_set(title, "text_box_height", cbor_f32(200), a);
    }
    // Up to schema 3 opacity had index 3. The migration has to turn it into 5, or the keyframes
    // would end up on another field.
    if (version <= 3) cbor_map_set(channel, "field_idx", cbor_u64(3), a);
    // The load test expects an anchor of 50 for every version, so this stored 10 must not survive
    // the load.
    if (version <= 1) cbor_map_set(transform, "Anchor %", floats({10, 10}, a), a);
    std::vector<uint8_t> out;
    // The tree lives in the arena, so it has to be encoded before arena_destroy.
    EXPECT_TRUE(cbor_encode(root, &out));
    arena_destroy(&arena);
    return out;
  }

  // The current tree, changed by `edit`, written to `path`.
  void write_edited(const std::string& path, const std::function<void(Cbor_Value* root, Arena* a)>& edit) {
    Arena arena = {};
    ASSERT_TRUE(arena_init(&arena, size_t(1) << 30, size_t(1) << 20));
    Cbor_Value root;
    ASSERT_EQ(cbor_decode(current.data(), current.size(), &arena, &root), Cbor_Decode_Error::none);
    // The schema number stays the current one unless `edit` changes it. The tests that use this
    // leave it alone, so the loader has to recognise the old form by the keys it finds.
    edit(&root, &arena);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(cbor_encode(root, &bytes));
    arena_destroy(&arena);
    write_file(path, bytes);
  }

  // Kept as handles because a load refills the document; clip pointers from before it must not be
  // used, and the tests call clip_get again.
  Clip_Handle video_handle = 0, title_handle = 0;
  std::vector<uint8_t> current;  // the document in the current schema
};

TEST_F(Project_Migrate_Test, EveryOlderSchemaLoadsIntoTheCurrentModel) {
  build();
  // Round 12 meets none of the downgrade steps and so serves as the baseline: the same checks on a
  // file in the current form.
  for (uint64_t version = 0; version <= 12; version++) {
    SCOPED_TRACE("schema " + std::to_string(version));
    std::vector<uint8_t> bytes = as_schema(version);
    write_file(dir + "/old.tarno", bytes);
    // Empties the document first, so that what is checked below comes from the file and not from
    // build() or the round before.
    project_clear_with_test_defaults(state);
    ASSERT_EQ(project_load(&files, dir + "/old.tarno", false), Project_Load_Result::loaded) << rec.status.back();

    Clip* video = clip_get(doc, video_handle);
    ASSERT_NE(video, nullptr);
    std::vector<Effect_Kind> kinds;
    for (int64_t k = 0; k < video->effect_count; k++) kinds.push_back(effect_get(doc, video->effects[k])->params.kind);
    if (version <= 11) {
      // split into the single-purpose kinds, Blur gone, in processing order
      EXPECT_EQ(kinds, (std::vector<Effect_Kind>{effect_transform, effect_exposure, effect_contrast, effect_brightness,
                                                 effect_gamma}));
      Effect* exposure = effect_get(doc, video->effects[1]);
      EXPECT_EQ(exposure->handle, OLD_COMBINED) << "the first part keeps the old handle";
      EXPECT_FLOAT_EQ(exposure->params.exposure.exposure, 0.5f);
      // Index 0 is the Transform, then come exposure, contrast, brightness and gamma, so index 3
      // is the brightness part.
      EXPECT_FLOAT_EQ(effect_get(doc, video->effects[3])->params.brightness.brightness, 0.25f);
    } else {
      EXPECT_EQ(kinds, std::vector<Effect_Kind>{effect_transform});
    }
    Effect* transform = effect_get(doc, video->effects[0]);
    const Keyframe_Channel* opacity = nullptr;
    for (const Keyframe_Channel& ch : transform->channels) {
      // A channel for the field may exist without keys, so the key count is tested too.
      if (ch.field_idx == 5 && ch.keyframes.count) opacity = &ch;
    }
    ASSERT_NE(opacity, nullptr) << "the opacity keyframes keep their field";
    ASSERT_EQ(opacity->keyframes.count, 2);
    EXPECT_EQ(opacity->keyframes.data[1].time_ns, SEC);
    EXPECT_FLOAT_EQ(opacity->keyframes.data[1].value, 0.5f);
    EXPECT_FLOAT_EQ(transform->params.transform.anchor[0], 50.0f);

    Clip* title = clip_get(doc, title_handle);
    ASSERT_NE(title, nullptr);
    const Effect* text = nullptr;
    for (int64_t k = 0; k < title->effect_count; k++) {
      const Effect* e = effect_get(doc, title->effects[k]);
      if (e->params.kind == effect_intrinsic_text) text = e;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_FLOAT_EQ(text->params.intrinsic_text.box_size[0], 300);
    EXPECT_FLOAT_EQ(text->params.intrinsic_text.box_size[1], 200);
    // Newer files have no text size or colour on the clip, so these values exist for schema 6 and
    // older alone.
    if (version <= 6) {
      EXPECT_FLOAT_EQ(text->params.intrinsic_text.size, 48);
      EXPECT_FLOAT_EQ(text->params.intrinsic_text.color[0], 1);
      EXPECT_FLOAT_EQ(text->params.intrinsic_text.color[1], 0);
    }
    ASSERT_EQ(state->document.active_media_count, 1);
    // In this fixture a media hash is the FNV-1a hash of the path, so it can be worked out again
    // here. For schema 10 and older it also shows that the bare hash became a record again.
    EXPECT_EQ(state->document.active_media[0].hash, hash_fnv1a64(dir + "/a.mov"));
  }
}

TEST_F(Project_Migrate_Test, SplitBeyondAClipsEffectLimitRefusesTheFile) {
  build();
  Clip* video = clip_get(doc, video_handle);
  Effect_Variant sharpen = make(effect_sharpen);
  while (video->effect_count < 29) ASSERT_TRUE(effect_add(doc, video, sharpen, false).ok);
  // The clip starts with its Transform and is filled up to 30 effects. as_schema(11) adds two, so
  // the file lists 32. The split turns the combined effect into four and drops Blur, which gives
  // 30 + 4 = 34.
  ASSERT_TRUE(effect_add(doc, video, sharpen, false).ok);
  // 30 effects, the combined one and a Blur: 33 after the split
  current = encode();
  write_file(dir + "/old.tarno", as_schema(11));
  // Taken right before the load: a refused file must leave the open document exactly as it was.
  Document_Image before = document_image(state);
  EXPECT_EQ(project_load(&files, dir + "/old.tarno", false), Project_Load_Result::migration_failed);
  expect_same_document(before, document_image(state), "refused migration");
  EXPECT_EQ(rec.status.back(), "This project needs more effect slots than this build supports after migration.");
}

// Files from before effects were stored apart: the clip's position becomes a
// Transform.
TEST_F(Project_Migrate_Test, ClipPositionsOfTheOldestFilesBecomeTransforms) {
  build();
  write_edited(dir + "/oldest.tarno", [](Cbor_Value* root, Arena* a) {
    // The clip's own handle list stays and now refers to effects that are gone. After the load a
    // single effect is expected, the Transform made from the position.
    cbor_map_remove(root, "effects");
    Cbor_Value* clips = const_cast<Cbor_Value*>(cbor_array_items(cbor_map_get(*root, "clips")));
    cbor_map_set(&clips[0], "master_position_x", cbor_u64(1000), a);
    cbor_map_set(&clips[0], "master_position_y", cbor_u64(500), a);
  });
  ASSERT_EQ(project_load(&files, dir + "/oldest.tarno", false), Project_Load_Result::loaded);
  Clip* video = clip_get(doc, video_handle);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(video->effect_count, 1);
  const Effect* t = effect_get(doc, video->effects[0]);
  EXPECT_EQ(t->params.kind, effect_transform);
  // The old position counts from the frame's corner and the new one from its centre. Half of 1920
  // x 1080 is 960 x 540, so the result is 40 and -40.
  EXPECT_FLOAT_EQ(t->params.transform.pos[0], 1000 - 960);
  EXPECT_FLOAT_EQ(t->params.transform.pos[1], 500 - 540);
  EXPECT_EQ(t->params.transform.base_scale, Base_Scale_Mode::manual);
}

// Transforms that stored a pixel size: centred positions and a stretch scale.
TEST_F(Project_Migrate_Test, PixelSizedTransformsBecomeStretchScales) {
  build();
  write_edited(dir + "/sized.tarno", [](Cbor_Value* root, Arena* a) {
    Cbor_Value* transform = find_effect(*root, "Transform");
    // With base_scale gone, the stretch mode checked below has to come from the conversion of the
    // pixel size.
    cbor_map_remove(transform, "base_scale");
    cbor_map_set(transform, "Size", floats({960, 540}, a), a);
    cbor_map_set(transform, "Position", floats({1000, 600}, a), a);
  });
  ASSERT_EQ(project_load(&files, dir + "/sized.tarno", false), Project_Load_Result::loaded);
  const Effect* t = effect_get(doc, clip_get(doc, video_handle)->effects[0]);
  ASSERT_EQ(t->params.kind, effect_transform);
  // Measured from the centre: 1000 - 960 = 40 and 600 - 540 = 60.
  EXPECT_FLOAT_EQ(t->params.transform.pos[0], 40);
  EXPECT_FLOAT_EQ(t->params.transform.pos[1], 60);
  EXPECT_EQ(t->params.transform.base_scale, Base_Scale_Mode::stretch);
  // A size of 960 x 540 is half of 1920 x 1080 on both axes, hence 50 percent.
  EXPECT_FLOAT_EQ(t->params.transform.scale[0], 50);
  EXPECT_FLOAT_EQ(t->params.transform.scale[1], 50);
}

// The upgrade from schema 11 on a hand-made tree: fresh handles from the lowest free index,
// clipboard payloads of schema 4 split and sorted in place.
TEST(Project_Migrate_Tree, CombinedKindsSplitInProjectAndClipboard) {
  Arena arena = {};
  arena_init(&arena, size_t(1) << 28, size_t(1) << 20);
  Arena* a = &arena;
  auto record = [&](uint64_t handle, const char* kind) {
    return map_of({{"handle", cbor_u64(handle)}, {"variant_type", cbor_string(kind, a)}, {"Hue", cbor_f32(0.5f)}}, a);
  };
  // Handle 2 is left free. Hue keeps 3, Saturation gets 2, and Vibrance gets 4, which is free
  // again because Blur is dropped.
  Cbor_Value effects[3] = {record(1, "Transform"), record(3, "Hue & Saturation"), record(4, "Blur")};
  // The combined effect stands before the Transform, so the migration has to sort as well as
  // split: 3, 1, 4 becomes 1, 3, 2, 4.
  Cbor_Value handles[3] = {cbor_u64(3), cbor_u64(1), cbor_u64(4)};
  Cbor_Value clip = map_of({{"handle", cbor_u64(1)}, {"effects", cbor_array(handles, 3, a)}}, a);
  Cbor_Value payload_effects[2] = {record(0, "Blur"), record(0, "Hue & Saturation")};
  // A clip in the payload holds whole effect records, while a clip in the project holds handles,
  // so the migration needs a separate path for each.
  Cbor_Value payload_clip_effects[2] = {record(0, "Hue & Saturation"), record(0, "Transform")};
  Cbor_Value payload_clip = map_of({{"effects", cbor_array(payload_clip_effects, 2, a)}}, a);
  // The payload carries a schema number of its own, apart from the 10 passed for the root. It has
  // to come out as 5.
  Cbor_Value payload = map_of({{"schema_version", cbor_u64(4)},
                               {"clips", cbor_array(&payload_clip, 1, a)},
                               {"effects", cbor_array(payload_effects, 2, a)}},
                              a);
  Cbor_Value media[1] = {cbor_u64(77)};
  Cbor_Value root = map_of({{"clips", cbor_array(&clip, 1, a)},
                            {"effects", cbor_array(effects, 3, a)},
                            {"active_media", cbor_array(media, 1, a)},
                            {"clipboard_buffers", cbor_array(&payload, 1, a)}},
                           a);
  // The root has no schema_version key here; the version comes in as the argument. With 10, the
  // media step runs as well as the split.
  ASSERT_TRUE(project_migrate(&root, 10, a));

  auto kinds = [](const Cbor_Value& list) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < cbor_array_count(list); i++) {
      out.emplace_back(cbor_value_to_text(cbor_map_get(cbor_array_items(list)[i], "variant_type")));
    }
    return out;
  };
  Cbor_Value root_effects = cbor_map_get(root, "effects");
  EXPECT_EQ(kinds(root_effects), (std::vector<std::string>{"Transform", "Hue", "Saturation", "Vibrance"}));
  std::vector<uint64_t> got;
  for (int64_t i = 0; i < cbor_array_count(root_effects); i++) {
    got.push_back(cbor_value_to_u64(cbor_map_get(cbor_array_items(root_effects)[i], "handle")));
  }
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 3, 2, 4})) << "the first part keeps 3, then the lowest free indices";
  Cbor_Value clip_list = cbor_map_get(cbor_array_items(cbor_map_get(root, "clips"))[0], "effects");
  got.clear();
  for (int64_t i = 0; i < cbor_array_count(clip_list); i++) got.push_back(cbor_value_to_u64(cbor_array_items(clip_list)[i]));
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 3, 2, 4})) << "Blur gone, parts in place, Transform first";

  const Cbor_Value& p = cbor_array_items(cbor_map_get(root, "clipboard_buffers"))[0];
  EXPECT_EQ(cbor_value_to_u64(cbor_map_get(p, "schema_version")), 5u);
  // In the payload's own effect list Blur stays and the order is kept, unlike in the project's
  // list.
  EXPECT_EQ(kinds(cbor_map_get(p, "effects")), (std::vector<std::string>{"Blur", "Hue", "Saturation", "Vibrance"}));
  const Cbor_Value& pc = cbor_array_items(cbor_map_get(p, "clips"))[0];
  // Inside the payload's clip the parts are sorted too: the Transform was second and is now first.
  EXPECT_EQ(kinds(cbor_map_get(pc, "effects")), (std::vector<std::string>{"Transform", "Hue", "Saturation", "Vibrance"}));
  const Cbor_Value& m = cbor_array_items(cbor_map_get(root, "active_media"))[0];
  EXPECT_EQ(cbor_value_to_u64(cbor_map_get(m, "hash")), 77u);
  // The bare 77 has become a record. The test asks that `bin` is there, not what it holds.
  EXPECT_FALSE(cbor_is_absent(cbor_map_get(m, "bin")));
  EXPECT_TRUE(project_migrate(&root, 12, a)) << "the current schema passes untouched";
  arena_destroy(&arena);
}
