/*
 * Keeps the built-in description of each effect kind and turns it into the schema array that
 * lookups return. A row in _rows joins a member table, saying where parameters sit in the kind's
 * record, with an optional table of animatable fields. The build runs once, at start-up or on the
 * first schema lookup: it matches fields to members by name, works out offsets and channels, and
 * adds a default record. Reading and writing a field value relies on that resolved offset and
 * type, so fields must have been through the build. Kinds count from 1 while rows count from 0.
 */
#include "src/dynamic/effects/effect_kinds.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/platform/log.h"
#include "src/dynamic/translate.h"

namespace {

using MT = Effect_Member_Type;
using FK = Effect_Field_Kind;
// As a minimum or maximum it leaves that side of a field's range open to whatever a float can
// hold.
constexpr float FMAX = FLT_MAX;

// The name is the member's own identifier, and field rows are matched to it by string comparison,
// so renaming a struct member means renaming its field row too.
#define M(rec, member, type) {#member, (int64_t)offsetof(rec, member), type}

// Offsets count from the start of the record, not of Effect_Variant. The u8 and boolean members
// have no field row, because only float members can be given channels.
const Effect_Member _transform_members[] = {
    M(Effect_Transform, zoom, MT::f32),        M(Effect_Transform, zoom_target, MT::f32x2),
    M(Effect_Transform, pos, MT::f32x2),       M(Effect_Transform, scale, MT::f32x2),
    M(Effect_Transform, anchor, MT::f32x2),    M(Effect_Transform, opacity, MT::f32),
    M(Effect_Transform, rotation, MT::f32),    M(Effect_Transform, base_scale, MT::u8),
    M(Effect_Transform, scale_linked, MT::boolean), M(Effect_Transform, pos_linked, MT::boolean),
    M(Effect_Transform, anchor_linked, MT::boolean),
};
const Effect_Member _exposure_members[] = {M(Effect_Exposure, exposure, MT::f32)};
const Effect_Member _hue_members[] = {M(Effect_Hue, hue, MT::f32)};
const Effect_Member _saturation_members[] = {M(Effect_Saturation, saturation, MT::f32)};
const Effect_Member _vibrance_members[] = {M(Effect_Vibrance, vibrance, MT::f32)};
// contrast_type can be looked up by name here but has no field row, so the legacy split has to
// copy it by hand.
const Effect_Member _contrast_members[] = {M(Effect_Contrast, contrast, MT::f32),
                                           M(Effect_Contrast, contrast_midpoint, MT::f32),
                                           M(Effect_Contrast, contrast_type, MT::u8)};
const Effect_Member _brightness_members[] = {M(Effect_Brightness, brightness, MT::f32)};
const Effect_Member _gamma_members[] = {M(Effect_Gamma, gamma, MT::f32)};
const Effect_Member _white_balance_members[] = {M(Effect_White_Balance, temperature, MT::f32),
                                                M(Effect_White_Balance, tint, MT::f32)};
const Effect_Member _levels_members[] = {M(Effect_Levels, black_point, MT::f32),
                                         M(Effect_Levels, white_point, MT::f32),
                                         M(Effect_Levels, grey_point, MT::f32)};
const Effect_Member _invert_members[] = {M(Effect_Invert, amount, MT::f32)};
const Effect_Member _black_white_members[] = {M(Effect_Black_White, red, MT::f32),
                                              M(Effect_Black_White, green, MT::f32),
                                              M(Effect_Black_White, blue, MT::f32)};
const Effect_Member _sepia_members[] = {M(Effect_Sepia, amount, MT::f32)};
const Effect_Member _threshold_members[] = {M(Effect_Threshold, threshold, MT::f32)};
const Effect_Member _posterize_members[] = {M(Effect_Posterize, levels, MT::f32)};
const Effect_Member _vignette_members[] = {M(Effect_Vignette, amount, MT::f32),
                                           M(Effect_Vignette, softness, MT::f32)};
const Effect_Member _rounded_members[] = {M(Effect_Rounded_Corners, radius, MT::f32)};
const Effect_Member _chromatic_members[] = {M(Effect_Chromatic_Aberration, amount, MT::f32)};
const Effect_Member _sharpen_members[] = {M(Effect_Sharpen, amount, MT::f32)};
const Effect_Member _audio_members[] = {M(Effect_Intrinsic_Audio, value, MT::f32),
                                        M(Effect_Intrinsic_Audio, varispeed, MT::f32)};
const Effect_Member _crop_members[] = {M(Effect_Crop, top, MT::f32), M(Effect_Crop, bottom, MT::f32),
                                       M(Effect_Crop, left, MT::f32), M(Effect_Crop, right, MT::f32)};
const Effect_Member _color_space_members[] = {M(Effect_Color_Space, transfer, MT::u8),
                                              M(Effect_Color_Space, gamut, MT::u8)};
// operator is a C++ keyword, so the struct member ends in an underscore; the row is written out
// because M would put that underscore into the name.
const Effect_Member _tone_map_members[] = {{"operator", (int64_t)offsetof(Effect_Tone_Map, operator_), MT::u8},
                                           M(Effect_Tone_Map, white_stops, MT::f32)};
const Effect_Member _chroma_members[] = {
    M(Effect_Chroma_Key, key_color, MT::f32x3), M(Effect_Chroma_Key, tolerance, MT::f32),
    M(Effect_Chroma_Key, softness, MT::f32), M(Effect_Chroma_Key, despill, MT::f32)};
const Effect_Member _color_clip_members[] = {
    M(Effect_Intrinsic_Color, size, MT::f32x2), M(Effect_Intrinsic_Color, color_start, MT::f32x4),
    M(Effect_Intrinsic_Color, color_end, MT::f32x4), M(Effect_Intrinsic_Color, fill, MT::u8),
    M(Effect_Intrinsic_Color, gradient, MT::u8)};
const Effect_Member _reveal_members[] = {M(Effect_Text_Reveal, unit, MT::u8),
                                         M(Effect_Text_Reveal, reveal_from, MT::f32),
                                         M(Effect_Text_Reveal, reveal_to, MT::f32)};
const Effect_Member _text_members[] = {
    M(Effect_Intrinsic_Text, size, MT::f32),          M(Effect_Intrinsic_Text, color, MT::f32x4),
    M(Effect_Intrinsic_Text, box_size, MT::f32x2),    M(Effect_Intrinsic_Text, line_spacing, MT::f32),
    M(Effect_Intrinsic_Text, word_spacing, MT::f32),  M(Effect_Intrinsic_Text, character_spacing, MT::f32),
    M(Effect_Intrinsic_Text, outline_width, MT::f32), M(Effect_Intrinsic_Text, outline_color, MT::f32x4)};
#undef M

// Field rows: name, label, kind, default, min, max, step, decimals, flags.
#define F(name, label, kind, def, mn, mx, step, dec, flags) \
  {name, label, kind, def, mn, mx, step, dec, flags, 0, MT::f32, 0, 0, false, false}

// Row order is part of the saved format: a channel's field_idx is a position in this list. With
// zoom and zoom_target in front, pos is 2 and rotation is 6, which is what the shift by 2 in
// effect_record_migrate_transform_channels produces. The labels also appear as keys in saved
// records, "Anchor %" for one.
Effect_Field _transform_fields[] = {
    F("zoom", TR_NOOP_KEY("Base Zoom %"), FK::number, 100, 100, FMAX, 1, 1, 1),
    F("zoom_target", TR_NOOP_KEY("Base Zoom Target %"), FK::number, 50, 0, 100, 1, 2, 1),
    F("pos", TR_NOOP_KEY("Position"), FK::number, 0, -FMAX, FMAX, 10, 0, 0),
    F("scale", TR_NOOP_KEY("Scale %"), FK::number, 100, -FMAX, FMAX, 1, 1, 0),
    F("anchor", TR_NOOP_KEY("Anchor %"), FK::number, 50, -FMAX, FMAX, 1, 2, 0),
    F("opacity", TR_NOOP_KEY("Opacity"), FK::number, 1, 0, 1, 0.01f, 0, 0),
    F("rotation", TR_NOOP_KEY("Rotation"), FK::number, 0, -1, 1, 0.01f, 0, 0),
};
Effect_Field _exposure_fields[] = {F("exposure", TR_NOOP_KEY("Exposure"), FK::number, 0, -5, 5, 0.01f, 0, 0)};
Effect_Field _hue_fields[] = {F("hue", TR_NOOP_KEY("Hue"), FK::number, 0, -180, 180, 1, 0, 0)};
Effect_Field _saturation_fields[] = {F("saturation", TR_NOOP_KEY("Saturation"), FK::number, 0, -1, 1, 0.01f, 0, 0)};
Effect_Field _vibrance_fields[] = {F("vibrance", TR_NOOP_KEY("Vibrance"), FK::number, 0, -1, 1, 0.01f, 0, 0)};
// The legacy split writes field_idx 0 for contrast and 1 for the midpoint, so these two rows must
// keep their order.
Effect_Field _contrast_fields[] = {
    F("contrast", TR_NOOP_KEY("Contrast"), FK::number, 0, -1, 1, 0.01f, 0, 0),
    F("contrast_midpoint", TR_NOOP_KEY("Contrast Midpoint"), FK::number, 0.5f, 0, 1, 0.01f, 0, 0)};
Effect_Field _brightness_fields[] = {F("brightness", TR_NOOP_KEY("Brightness"), FK::number, 0, -1, 1, 0.01f, 0, 0)};
Effect_Field _gamma_fields[] = {F("gamma", TR_NOOP_KEY("Gamma"), FK::number, 1, 0.01f, 5, 0.01f, 0, 0)};
Effect_Field _white_balance_fields[] = {
    F("temperature", TR_NOOP_KEY("Temperature"), FK::number, 0, -1, 1, 0.01f, 0, 0),
    F("tint", TR_NOOP_KEY("Tint"), FK::number, 0, -1, 1, 0.01f, 0, 0)};
// grey_point has the default and range of gamma (1, from 0.01 to 5), while the two end points stay
// within 0 to 1.
Effect_Field _levels_fields[] = {
    F("black_point", TR_NOOP_KEY("Black Point"), FK::number, 0, 0, 1, 0.01f, 0, 0),
    F("white_point", TR_NOOP_KEY("White Point"), FK::number, 1, 0, 1, 0.01f, 0, 0),
    F("grey_point", TR_NOOP_KEY("Grey Point"), FK::number, 1, 0.01f, 5, 0.01f, 0, 0)};
Effect_Field _invert_fields[] = {F("amount", TR_NOOP_KEY("Amount"), FK::number, 1, 0, 1, 0.01f, 0, 0)};
// The default weights add up to 1 (0.3 + 0.59 + 0.11), so a neutral grey keeps its level when the
// three are used as a weighted sum.
Effect_Field _black_white_fields[] = {F("red", TR_NOOP_KEY("Red"), FK::number, 0.3f, -1, 2, 0.01f, 0, 0),
                                      F("green", TR_NOOP_KEY("Green"), FK::number, 0.59f, -1, 2, 0.01f, 0, 0),
                                      F("blue", TR_NOOP_KEY("Blue"), FK::number, 0.11f, -1, 2, 0.01f, 0, 0)};
Effect_Field _sepia_fields[] = {F("amount", TR_NOOP_KEY("Amount"), FK::number, 1, 0, 1, 0.01f, 0, 0)};
Effect_Field _threshold_fields[] = {F("threshold", TR_NOOP_KEY("Threshold"), FK::number, 0.5f, 0, 1, 0.01f, 0, 0)};
Effect_Field _posterize_fields[] = {F("levels", TR_NOOP_KEY("Levels"), FK::number, 6, 2, 32, 1, 0, 0)};
Effect_Field _vignette_fields[] = {F("amount", TR_NOOP_KEY("Amount"), FK::number, 0.5f, 0, 1, 0.01f, 0, 0),
                                   F("softness", TR_NOOP_KEY("Softness"), FK::number, 0.5f, 0.01f, 1, 0.01f, 0, 0)};
Effect_Field _rounded_fields[] = {F("radius", TR_NOOP_KEY("Radius"), FK::number, 0.2f, 0, 1, 0.01f, 0, 0)};
Effect_Field _chromatic_fields[] = {F("amount", TR_NOOP_KEY("Amount"), FK::number, 0.5f, 0, 5, 0.01f, 0, 0)};
Effect_Field _sharpen_fields[] = {F("amount", TR_NOOP_KEY("Amount"), FK::number, 1, 0, 5, 0.01f, 0, 0)};
// varispeed is a toggle but its member is an f32, which lets it pass the float check. It takes
// channel 1 after value, yet as a toggle it is neither keyframable nor interpolated.
Effect_Field _audio_fields[] = {F("value", TR_NOOP_KEY("Amplitude"), FK::number, 1, 0, 4, 0.1f, 0, 0),
                                F("varispeed", TR_NOOP_KEY("VariSpeed"), FK::toggle, 0, 0, 0, 0, 0, 0)};
Effect_Field _crop_fields[] = {F("top", TR_NOOP_KEY("Top"), FK::number, 0, 0, FMAX, 10, 0, 0),
                               F("bottom", TR_NOOP_KEY("Bottom"), FK::number, 0, 0, FMAX, 10, 0, 0),
                               F("left", TR_NOOP_KEY("Left"), FK::number, 0, 0, FMAX, 10, 0, 0),
                               F("right", TR_NOOP_KEY("Right"), FK::number, 0, 0, FMAX, 10, 0, 0)};
// key_color has three components, so it takes channels 0 to 2 and the single floats follow on 3, 4
// and 5.
Effect_Field _chroma_fields[] = {
    F("key_color", TR_NOOP_KEY("Key Color"), FK::color, 0, 0, 1, 0.01f, 2, 1),
    F("tolerance", TR_NOOP_KEY("Tolerance"), FK::number, 0, 0, 1, 0.01f, 0, 2),
    F("softness", TR_NOOP_KEY("Softness"), FK::number, 0, 0, 1, 0.01f, 0, 2),
    F("despill", TR_NOOP_KEY("Despill"), FK::number, 0, 0, 1, 0.01f, 0, 0)};
// The fill and gradient members are left out because they are u8 and would make the build fail.
// The rows use 2 + 4 + 4 = 10 channels.
Effect_Field _color_clip_fields[] = {
    F("size", TR_NOOP_KEY("Size"), FK::number, 0, 1, FMAX, 1, 0, 1),
    F("color_start", TR_NOOP_KEY("Color"), FK::color, 0, 0, 1, 0.01f, 2, 1),
    F("color_end", TR_NOOP_KEY("End Color"), FK::color, 0, 0, 1, 0.01f, 2, 1)};
Effect_Field _reveal_fields[] = {
    F("reveal_from", TR_NOOP_KEY("Reveal From %"), FK::number, 0, -FMAX, FMAX, 1, 1, 0),
    F("reveal_to", TR_NOOP_KEY("Reveal To %"), FK::number, 100, -FMAX, FMAX, 1, 1, 0)};
// These rows use 1 + 4 + 2 + 1 + 1 + 1 + 1 + 4 = 15 of the 16 channels, so one more single float
// fits and anything wider stops the program at start-up. box_size has to stay at index 2, where
// effect_record_migrate_box_size puts the merged channel.
Effect_Field _text_fields[] = {
    F("size", TR_NOOP_KEY("Size"), FK::number, 0, 4, 4000, 1, 1, 5),
    F("color", TR_NOOP_KEY("Color"), FK::color, 1, 0, 1, 0.01f, 2, 1),
    F("box_size", TR_NOOP_KEY("Box Size"), FK::number, 0, 0, 16384, 10, 1, 1),
    F("line_spacing", TR_NOOP_KEY("Line Spacing"), FK::number, 1, 0.1f, 10, 0.01f, 2, 1),
    F("word_spacing", TR_NOOP_KEY("Word Spacing"), FK::number, 0, -1000, 1000, 1, 1, 1),
    F("character_spacing", TR_NOOP_KEY("Character Spacing"), FK::number, 0, -1000, 1000, 1, 1, 1),
    F("outline_width", TR_NOOP_KEY("Outline Width"), FK::number, 0, 0, 32, 0.5f, 1, 1),
    F("outline_color", TR_NOOP_KEY("Outline Color"), FK::color, 0, 0, 1, 0.01f, 2, 1)};
#undef F

constexpr uint8_t VIS = CLIP_TYPE_BIT_VIDEO | CLIP_TYPE_BIT_IMAGE;
// Evaluates to 1 | 4 | 8 | 16 = 29, which is each clip bit but audio (2).
constexpr uint8_t VISUAL = VIS | CLIP_TYPE_BIT_TEXT | CLIP_TYPE_BIT_COLOR;
constexpr uint8_t IMM_SING = effect_schema_immutable | effect_schema_singular;

// One built-in kind before the build. The pointers refer to the static tables above, so nothing
// here is owned or freed.
struct Kind_Row {
  Effect_Kind kind;
  // Used only in the messages of a failed build.
  const char* record_name;
  const char* name;
  uint8_t clip_types;
  uint8_t flags;
  const Effect_Member* members;
  int64_t member_count;
  // Not const, unlike members, because resolving writes offsets, types and channels straight into
  // the static field rows.
  Effect_Field* fields;
  int64_t field_count;
};

// Both counts come from the array sizes, so a row added to a table is picked up without further
// edits. The arguments must be real arrays; a pointer would give a wrong count.
#define ROW(kind, rec, name, types, flags, members, fields) \
  {kind, #rec, name, types, flags, members, sizeof(members) / sizeof(members[0]), fields, \
   sizeof(fields) / sizeof(fields[0])}
// For kinds with members but no animatable fields, where there is no array to take a size from.
#define ROW0(kind, rec, name, types, flags, members) \
  {kind, #rec, name, types, flags, members, sizeof(members) / sizeof(members[0]), nullptr, 0}

// Row r must describe kind r + 1, since lookups index with kind - 1 and never search. An extra row
// does not compile; a missing one leaves a zeroed last row whose kind is 0, which the check in
// _build_schemas catches.
const Kind_Row _rows[EFFECT_KIND_COUNT] = {
    ROW(effect_transform, Effect_Transform, TR_NOOP_KEY("Transform"), VISUAL, IMM_SING, _transform_members, _transform_fields),
    ROW(effect_exposure, Effect_Exposure, TR_NOOP_KEY("Exposure"), VISUAL, effect_schema_stackable, _exposure_members, _exposure_fields),
    ROW(effect_hue, Effect_Hue, TR_NOOP_KEY("Hue"), VISUAL, effect_schema_stackable, _hue_members, _hue_fields),
    ROW(effect_saturation, Effect_Saturation, TR_NOOP_KEY("Saturation"), VISUAL, effect_schema_stackable, _saturation_members, _saturation_fields),
    ROW(effect_vibrance, Effect_Vibrance, TR_NOOP_KEY("Vibrance"), VISUAL, effect_schema_stackable, _vibrance_members, _vibrance_fields),
    ROW(effect_contrast, Effect_Contrast, TR_NOOP_KEY("Contrast"), VISUAL, effect_schema_stackable, _contrast_members, _contrast_fields),
    ROW(effect_brightness, Effect_Brightness, TR_NOOP_KEY("Brightness"), VISUAL, effect_schema_stackable, _brightness_members, _brightness_fields),
    ROW(effect_gamma, Effect_Gamma, TR_NOOP_KEY("Gamma"), VISUAL, effect_schema_stackable, _gamma_members, _gamma_fields),
    ROW(effect_white_balance, Effect_White_Balance, TR_NOOP_KEY("White Balance"), VISUAL, effect_schema_stackable, _white_balance_members, _white_balance_fields),
    ROW(effect_levels, Effect_Levels, TR_NOOP_KEY("Levels"), VISUAL, effect_schema_stackable, _levels_members, _levels_fields),
    ROW(effect_invert, Effect_Invert, TR_NOOP_KEY("Invert"), VISUAL, effect_schema_stackable, _invert_members, _invert_fields),
    ROW(effect_black_white, Effect_Black_White, TR_NOOP_KEY("Black & White"), VISUAL, effect_schema_stackable, _black_white_members, _black_white_fields),
    ROW(effect_sepia, Effect_Sepia, TR_NOOP_KEY("Sepia"), VISUAL, effect_schema_stackable, _sepia_members, _sepia_fields),
    ROW(effect_threshold, Effect_Threshold, TR_NOOP_KEY("Threshold"), VISUAL, effect_schema_stackable, _threshold_members, _threshold_fields),
    ROW(effect_posterize, Effect_Posterize, TR_NOOP_KEY("Posterize"), VISUAL, effect_schema_stackable, _posterize_members, _posterize_fields),
    ROW(effect_vignette, Effect_Vignette, TR_NOOP_KEY("Vignette"), VISUAL, effect_schema_stackable, _vignette_members, _vignette_fields),
    ROW(effect_rounded_corners, Effect_Rounded_Corners, TR_NOOP_KEY("Rounded Corners"), VISUAL, effect_schema_stackable, _rounded_members, _rounded_fields),
    ROW(effect_chromatic_aberration, Effect_Chromatic_Aberration, TR_NOOP_KEY("Chromatic Aberration"), VIS | CLIP_TYPE_BIT_TEXT, effect_schema_stackable, _chromatic_members, _chromatic_fields),
    ROW(effect_sharpen, Effect_Sharpen, TR_NOOP_KEY("Sharpen"), VIS | CLIP_TYPE_BIT_TEXT, effect_schema_stackable, _sharpen_members, _sharpen_fields),
    ROW(effect_intrinsic_audio, Effect_Intrinsic_Audio, TR_NOOP_KEY("Intrinsics"), CLIP_TYPE_BIT_AUDIO, IMM_SING, _audio_members, _audio_fields),
    ROW(effect_crop, Effect_Crop, TR_NOOP_KEY("Crop"), VISUAL, effect_schema_singular, _crop_members, _crop_fields),
    ROW0(effect_color_space, Effect_Color_Space, TR_NOOP_KEY("Color Space"), VIS, effect_schema_singular, _color_space_members),
    ROW0(effect_tone_map, Effect_Tone_Map, TR_NOOP_KEY("Tone Mapping"), VIS, effect_schema_singular, _tone_map_members),
    ROW(effect_chroma_key, Effect_Chroma_Key, TR_NOOP_KEY("Chroma Key"), VIS, effect_schema_stackable, _chroma_members, _chroma_fields),
    ROW(effect_intrinsic_color, Effect_Intrinsic_Color, TR_NOOP_KEY("Color Clip Intrinsics"), CLIP_TYPE_BIT_COLOR, IMM_SING, _color_clip_members, _color_clip_fields),
    ROW(effect_text_reveal, Effect_Text_Reveal, TR_NOOP_KEY("Text Reveal"), CLIP_TYPE_BIT_TEXT, effect_schema_singular, _reveal_members, _reveal_fields),
    ROW(effect_intrinsic_text, Effect_Intrinsic_Text, TR_NOOP_KEY("Text Intrinsics"), CLIP_TYPE_BIT_TEXT, IMM_SING, _text_members, _text_fields),
};
#undef ROW
#undef ROW0

// Filled by _build_schemas and left alone afterwards, so pointers from effect_schema stay valid
// for the life of the program.
Effect_Schema _schemas[EFFECT_KIND_COUNT];
std::once_flag _schemas_once;

// Starts from zeros and sets only what must differ. The default_value of the field rows is not
// applied here: the gamma record holds 0 while its field row says 1.
Effect_Variant _default_record(Effect_Kind kind) {
  Effect_Variant v;
  // Clears the whole union, so bytes outside the kind's own record are zero as well.
  std::memset((void*)&v, 0, sizeof v);
  v.kind = kind;
  switch (kind) {
    case effect_transform: v.transform.scale_linked = true; break;
    case effect_tone_map: v.tone_map.white_stops = 3; break;
    // Makes the key colour pure green, (0, 1, 0).
    case effect_chroma_key: v.chroma_key.key_color[1] = 1; break;
    case effect_intrinsic_color:
      // built before any project exists: the frame size is 0 x 0
      v.intrinsic_color.color_start[3] = 1;
      // The end colour becomes opaque white, while the start colour is opaque black: only its
      // alpha was set.
      for (float& c : v.intrinsic_color.color_end) c = 1;
      break;
    case effect_text_reveal: v.text_reveal.reveal_to = 100; break;
    case effect_intrinsic_text:
      v.intrinsic_text.size = 24;  // max(0 / 12, 24) at start-up
      for (float& c : v.intrinsic_text.color) c = 1;
      v.intrinsic_text.line_spacing = 1;
      v.intrinsic_text.outline_color[3] = 1;
      break;
    default: break;
  }
  return v;
}

// Gives the number of floats in a member. 0 means it is not a float type, and the resolver treats
// that as an error.
int64_t _components_of(Effect_Member_Type t) {
  switch (t) {
    case MT::f32: return 1;
    case MT::f32x2: return 2;
    case MT::f32x3: return 3;
    case MT::f32x4: return 4;
    default: return 0;
  }
}

}  // namespace

// Walks the fields in order, finds each one's member and hands out consecutive channels. It stops
// at the first failure with a message in error; fields before that point have already been filled
// in, so a failed source is partly resolved.
bool effect_schema_resolve_fields(const Effect_Schema_Source* source, char* error,
                                  int64_t error_capacity) {
  int64_t channel = 0;
  for (int64_t i = 0; i < source->field_count; i++) {
    Effect_Field* f = &source->fields[i];
    const Effect_Member* member = nullptr;
    for (int64_t m = 0; m < source->member_count; m++) {
      // The search does not stop at a hit, so if two members shared a name the later one would
      // win.
      if (std::strcmp(source->members[m].name, f->name) == 0) member = &source->members[m];
    }
    int64_t components = member ? _components_of(member->type) : 0;
    // Covers both a name with no member and a member of type u8 or boolean; the message is the
    // same for the two.
    if (components == 0) {
      std::snprintf(error, (size_t)error_capacity, "[effects] %s.%s is not a float member",
                    source->record_name, f->name);
      return false;
    }
    // Tested before anything is assigned, so no field gets a channel at or past the limit. With 14
    // channels used, an f32x2 still fits (16) and an f32x3 does not (17).
    if (channel + components > EFFECT_CHANNEL_COUNT) {
      std::snprintf(error, (size_t)error_capacity, "[effects] %s has more than %d channels",
                    source->record_name, (int)EFFECT_CHANNEL_COUNT);
      return false;
    }
    f->offset = member->offset;
    f->type = member->type;
    f->components = components;
    f->channel = channel;
    channel += components;
    // Toggles still use up a channel, but they are the one field kind that gets neither keyframes
    // nor interpolation.
    f->keyframable = f->interpolated = f->kind != Effect_Field_Kind::toggle;
  }
  return true;
}

// Runs under call_once. A failure here means the built-in tables contradict each other, so it
// aborts instead of leaving a partly filled array for lookups.
static void _build_schemas(const Logger* logger) {
  char error[256];
  for (int r = 0; r < EFFECT_KIND_COUNT; r++) {
    const Kind_Row& row = _rows[r];
    Effect_Schema_Source source = {row.record_name, row.members, row.member_count, row.fields,
                                   row.field_count};
    if (!effect_schema_resolve_fields(&source, error, sizeof error)) {
      LOG_AT(logger, LOG_FATAL, "%s", error);
      std::abort();
    }
    // Filled only after the fields resolved. The schema points at the same field rows that were
    // just completed and does not copy them.
    Effect_Schema* s = &_schemas[r];
    s->fields = row.fields;
    s->field_count = row.field_count;
    s->flags = row.flags;
    s->name = row.name;
    s->clip_types = row.clip_types;
    s->defaults = _default_record(row.kind);
    // Confirms that the row sits where lookups expect it: row 0 must be kind 1, row 26 must be
    // kind 27. Two swapped rows would otherwise return each other's schema.
    if (s->defaults.kind != r + 1) {
      LOG_AT(logger, LOG_FATAL, "[effects] type info row %d does not match the Effect_Variant order", r);
      std::abort();
    }
  }
}

// Built once; later calls (and lookups before start-up built it, as in
// tests) find the finished table.
void init_keyframe_schemas(const Logger* logger) { std::call_once(_schemas_once, _build_schemas, logger); }

const Effect_Schema* effect_schema(int64_t kind) {
  if (kind < 1 || kind > EFFECT_KIND_COUNT) return nullptr;
  // Makes a lookup work without prior start-up. If this is the call that triggers the build, it
  // runs with a null logger; once the table is built the call has no effect.
  init_keyframe_schemas(nullptr);
  return &_schemas[kind - 1];
}

// Reads _rows directly and not the schema array, so it neither needs nor triggers the build. The
// count is set on both paths.
const Effect_Member* effect_kind_members(int64_t kind, int64_t* count) {
  if (kind < 1 || kind > EFFECT_KIND_COUNT) {
    *count = 0;
    return nullptr;
  }
  *count = _rows[kind - 1].member_count;
  return _rows[kind - 1].members;
}

// Returns the zero-based row, not the Effect_Kind: "Exposure" gives 1 although effect_exposure is
// 2. Add 1 before passing the result to effect_schema. The match is exact and case-sensitive; a
// null or unknown name gives -1.
int effect_type_from_name(const char* name) {
  if (!name) return -1;
  for (int r = 0; r < EFFECT_KIND_COUNT; r++) {
    if (std::strcmp(_rows[r].name, name) == 0) return r;
  }
  // An additional name for the audio kind, whose row is called "Intrinsics"; the result is 20 - 1
  // = 19.
  if (std::strcmp(name, "Amplitude") == 0) return effect_intrinsic_audio - 1;
  return -1;
}

// Channels are handed out without gaps in field order, so the end of the last field is the total:
// for text, outline_color starts at 11 and has 4, giving 15. Unknown kinds and kinds without
// fields give 0.
int64_t effect_kind_channel_count(int64_t kind) {
  const Effect_Schema* s = effect_schema(kind);
  if (!s || s->field_count == 0) return 0;
  const Effect_Field& last = s->fields[s->field_count - 1];
  return last.channel + last.components;
}

// The field must belong to the kind held in params, since the offset is applied without looking at
// params->kind.
void effect_variant_field_read(const Effect_Variant* params, const Effect_Field* field,
                               float out[4]) {
  // Clearing all four first means an f32x2 field returns its two values followed by two zeros.
  out[0] = out[1] = out[2] = out[3] = 0;
  int64_t n = _components_of(field->type);
  std::memcpy(out, params->bytes + field->offset, sizeof(float) * (size_t)n);
}

// Copies only as many floats as the field has, so extra entries in v are ignored and neighbouring
// members keep their values.
void effect_variant_field_write(Effect_Variant* params, const Effect_Field* field,
                                const float v[4]) {
  int64_t n = _components_of(field->type);
  std::memcpy(params->bytes + field->offset, v, sizeof(float) * (size_t)n);
}
