/*
 * Turns a clip's effect stack at one timeline time into parameter records and into the per-pixel
 * records of a compositor layer. The time is mapped to source time, channel values at that time
 * are laid over an effect's static parameters, and the result goes to the caller or is translated
 * into GPU records. composite_layer_apply_clip_effects joins the steps: Transform first, because
 * the fit callback takes it, then colour, fill, rotation and crop, and last the effect records,
 * which need the layer's opacity, colour and fill values. Nothing is kept between calls; output
 * goes into records and a list the caller owns.
 */
#include "src/dynamic/effects/effect_evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Denominators of the gamma and levels kernels: keyframes and scripts can
// drive them to 0, which would fill the layer with inf/NaN.
constexpr float MIN_DIVISOR = 1e-4f;

// Starts from a copy of the static parameters and overwrites only the components that have a
// channel value at t_src, so an effect without keyframes comes out as stored. t_src is source
// time; callers convert from timeline time first.
void _evaluate_effect(const Document_View* view, const Clip* clip, const View_Effect* e, int64_t t_src,
                      Effect_Variant* out) {
  *out = e->params;
  const Effect_Schema* s = effect_schema(e->params.kind);
  if (!s) return;
  // The switch is per clip, not per field: while the view names this clip as the one in the field
  // editor, every field of all its effects is evaluated without smoothing.
  bool smoothing = clip->handle != view->field_editor_clip;
  for (int64_t f = 0; f < s->field_count; f++) {
    const Effect_Field& F = s->fields[f];
    Field_Values fv = effect_field_evaluate(e->params.kind, e->channels, e->channel_count, f, t_src, smoothing);
    if (!(fv.has[0] | fv.has[1] | fv.has[2] | fv.has[3])) continue;
    float v[4];
    // Reading the whole field first keeps the components that have no channel. With only the
    // second component of a position keyed, the first still comes from the static value when all
    // are written back.
    effect_variant_field_read(out, &F, v);
    for (int m = 0; m < 4; m++) {
      if (!fv.has[m]) continue;
      // The clamp covers channel values only; components kept from the static parameters pass
      // through as stored. std::clamp needs the schema's min to be no greater than its max.
      v[m] = (F.flags & EFFECT_FIELD_CLAMP) ? std::clamp(fv.v[m], F.min, F.max) : fv.v[m];
    }
    effect_variant_field_write(out, &F, v);
  }
}

// The standard sRGB decoding curve with its divisions by 12.92 and 1.055 turned into factors.
// Input outside 0..1 is cut to the ends, and 0.5 gives about 0.214.
float _srgb_to_linear(float v) {
  if (v <= 0) return 0;
  if (v <= 0.04045f) return v * 0.07739938f;
  if (v < 1) return std::pow((v + 0.055f) * 0.9478673f, 2.4f);
  return 1;
}

// Appends one record, or does nothing once the list is full, so count stays within capacity.
// `data` may hold at most the six values a record has room for; the length is not checked here.
void _push(Composite_Effect_List* list, GFX_Composite_Effect_Type type, std::initializer_list<float> data) {
  if (list->count >= list->capacity) return;
  GFX_Composite_Effect& e = list->data[list->count++];
  e.effect_type = type;
  // Clears the slots this record type leaves unused, so that old contents of the caller's storage
  // do not reach the GPU.
  std::fill(e.data, e.data + 6, 0.0f);
  std::copy(data.begin(), data.end(), e.data);
}

}  // namespace

int64_t clip_effect_source_time(const Clip* clip, int64_t t) { return clip_source_time_at(clip, t); }

// Takes the first effect of the kind in the clip's own order, passing over handles that effect_get
// does not resolve. Later effects of the same kind are not looked at.
bool clip_effect_evaluate(const Document_View* view, const Clip* clip, Effect_Kind kind, int64_t t,
                          Effect_Variant* out) {
  for (int64_t i = 0; i < clip->effect_count; i++) {
    View_Effect e;
    if (!effect_get(view, clip->effects[i], &e) || e.params.kind != kind) continue;
    _evaluate_effect(view, clip, &e, clip_effect_source_time(clip, t), out);
    if (kind == effect_transform) {
      // The transition multiplies the evaluated opacity, so a fade scales a keyed opacity instead
      // of replacing it. The factor is asked for in the clip's track time: with track_begin_ts
      // 1000 and timeline_start 400, t = 450 becomes 1050.
      out->transform.opacity *=
          transition_factor_at(view, clip, clip->track_begin_ts + (t - clip->timeline_start), false);
    }
    return true;
  }
  // Clears the record on a miss as well as returning false, because _typed copies a member out of
  // it without looking at the result.
  std::memset((void*)out, 0, sizeof *out);
  return false;
}

// Evaluates into a full variant and copies out the one member the caller wants. `out` is written
// on a miss too, with zeros; `kind` and `member` must belong together.
template <typename R>
static bool _typed(const Document_View* view, const Clip* clip, Effect_Kind kind, int64_t t,
                   R Effect_Variant::*member, R* out) {
  Effect_Variant v;
  bool ok = clip_effect_evaluate(view, clip, kind, t, &v);
  *out = v.*member;
  return ok;
}

bool clip_transform_evaluate(const Document_View* view, const Clip* clip, int64_t t, Effect_Transform* out) {
  return _typed(view, clip, effect_transform, t, &Effect_Variant::transform, out);
}

bool clip_audio_intrinsics_evaluate(const Document_View* view, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Audio* out) {
  return _typed(view, clip, effect_intrinsic_audio, t, &Effect_Variant::intrinsic_audio, out);
}

bool clip_text_intrinsics_evaluate(const Document_View* view, const Clip* clip, int64_t t,
                                   Effect_Intrinsic_Text* out) {
  return _typed(view, clip, effect_intrinsic_text, t, &Effect_Variant::intrinsic_text, out);
}

bool clip_color_intrinsics_evaluate(const Document_View* view, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Color* out) {
  return _typed(view, clip, effect_intrinsic_color, t, &Effect_Variant::intrinsic_color, out);
}

// Unresolved handles take up no slot, so out[n] need not match clip->effects[n]; use the kind in
// each record to tell them apart.
int64_t clip_effects_evaluate_all(const Document_View* view, const Clip* clip, int64_t t, Effect_Variant* out,
                                  int64_t capacity) {
  int64_t t_src = clip_effect_source_time(clip, t);
  int64_t n = 0;
  for (int64_t i = 0; i < clip->effect_count && n < capacity; i++) {
    View_Effect e;
    if (!effect_get(view, clip->effects[i], &e)) continue;
    _evaluate_effect(view, clip, &e, t_src, &out[n]);
    if (e.params.kind == effect_transform) {
      // The same transition factor as in clip_effect_evaluate; the two must stay alike, or a
      // Transform read here would show a different opacity during a transition.
      out[n].transform.opacity *=
          transition_factor_at(view, clip, clip->track_begin_ts + (t - clip->timeline_start), false);
    }
    n++;
  }
  return n;
}

// Packs the colour description into one word: bits 0-2 matrix, 3 full range, 4-8 transfer, 9-12
// gamut, then the custom white and log flags. Color Space and Tone Mapping are read as stored, not
// evaluated at a time, and if a kind occurs twice the later one decides.
Clip_Color_Descriptor clip_color_descriptor(const Document_View* view, const Clip* clip,
                                            const Clip_Color_Source* stream) {
  Color_Transfer transfer = Color_Transfer::auto_;
  Color_Gamut gamut = Color_Gamut::auto_;
  bool custom_white = false;
  float white = 12.126f;  // 2^3.6, the white of 3 stops
  for (int64_t i = 0; i < clip->effect_count; i++) {
    View_Effect e;
    if (!effect_get(view, clip->effects[i], &e)) continue;
    if (e.params.kind == effect_color_space) {
      transfer = e.params.color_space.transfer;
      gamut = e.params.color_space.gamut;
    } else if (e.params.kind == effect_tone_map) {
      custom_white = e.params.tone_map.operator_ == Tone_Map_Operator::reinhard;
      // Three stops give 2^3.6 = 12.126, the same as the default white; four stops give 2^4.8,
      // about 27.9.
      if (custom_white) white = std::exp2(1.2f * e.params.tone_map.white_stops);
      else white = 12.126f;
    }
  }
  uint32_t matrix = 0;
  bool full_range = false;
  if (stream && stream->is_video) {
    switch (stream->color_space) {
      case AVCOL_SPC_BT709: matrix = 0; break;
      case AVCOL_SPC_FCC: matrix = 3; break;
      case AVCOL_SPC_BT470BG:
      case AVCOL_SPC_SMPTE170M: matrix = 1; break;
      case AVCOL_SPC_SMPTE240M: matrix = 4; break;
      case AVCOL_SPC_BT2020_CL:
      case AVCOL_SPC_BT2020_NCL: matrix = 2; break;
      // Streams with another or no stated matrix are judged by size: 720x576 takes 1, the BT.601
      // code, while 1280x720 takes 0, the BT.709 code. Both limits must hold, so a 640x640 picture
      // also takes 0.
      default: matrix = (stream->width < 1280 && stream->height < 577) ? 1 : 0; break;
    }
    full_range = stream->color_range == AVCOL_RANGE_JPEG;
    // The stream's tags only fill in what the clip's effect left on auto; an explicit choice wins.
    // Tags not listed here leave the value on auto.
    if (transfer == Color_Transfer::auto_) {
      if (stream->color_trc == AVCOL_TRC_LINEAR) transfer = Color_Transfer::linear;
      else if (stream->color_trc == AVCOL_TRC_ARIB_STD_B67) transfer = Color_Transfer::hlg;
    }
    if (gamut == Color_Gamut::auto_) {
      switch (stream->color_primaries) {
        case AVCOL_PRI_BT2020: gamut = Color_Gamut::rec2020; break;
        case AVCOL_PRI_SMPTE431:
        case AVCOL_PRI_SMPTE432: gamut = Color_Gamut::p3d65; break;
        case AVCOL_PRI_SMPTE170M:
        case AVCOL_PRI_SMPTE240M: gamut = Color_Gamut::smpte_c; break;
        case AVCOL_PRI_BT470BG: gamut = Color_Gamut::ebu; break;
        default: break;
      }
    }
  }
  uint32_t bits = matrix & 7;
  if (full_range) bits |= COLOR_CONVERSION_FULL_RANGE;
  uint32_t tv = (uint32_t)transfer, gv = (uint32_t)gamut;
  // Values 0 and 1 both leave the bits at zero and higher ones are stored less one, so 3 is stored
  // as 2 and sets 0x20. The masks keep transfer to five bits and gamut to four, clear of the flags
  // above.
  if (tv > 1) bits |= ((tv - 1) & 31) << 4;
  if (gv > 1) bits |= ((gv - 1) & 15) << 9;
  // Depends on the order of Color_Transfer: every value after hlg is treated as log. For the
  // others a custom white from Tone Mapping has no effect, so a new transfer must be placed on the
  // right side of hlg.
  if (transfer <= Color_Transfer::hlg) return {bits, 12.126f};
  bits |= COLOR_CONVERSION_LOG;
  if (custom_white) return {bits | COLOR_CONVERSION_CUSTOM_WHITE, white};
  return {bits, 12.126f};
}

// Writes the layer's records as the half-open range [effect_start, effect_end) of the shared list.
// Each clip effect adds at most one record and the fixed steps at most five, so room for
// effect_count + 5 is enough for one layer.
void composite_effects_append(const Document_View* view, const Clip* clip, int64_t t, uint32_t color_conversion,
                              float tone_map_white, uint32_t fill_type, float opacity, Composite_Effect_List* list,
                              uint32_t* effect_start, uint32_t* effect_end) {
  using T = GFX_Composite_Effect_Type;
  *effect_start = (uint32_t)list->count;
  _push(list, T::decode_source, {});
  int64_t t_src = clip_effect_source_time(clip, t);
  for (int64_t i = 0; i < clip->effect_count; i++) {
    View_Effect e;
    if (!effect_get(view, clip->effects[i], &e)) continue;
    const Effect_Schema* s = effect_schema(e.params.kind);
    // Skipped before evaluation: kinds that are not stackable add no record here.
    if (!s || !(s->flags & effect_schema_stackable)) continue;
    Effect_Variant v;
    _evaluate_effect(view, clip, &e, t_src, &v);
    switch (v.kind) {
      case effect_exposure: _push(list, T::exposure, {v.exposure.exposure}); break;
      // Degrees to radians: 180 becomes about 3.1416.
      case effect_hue: _push(list, T::hue, {v.hue.hue * 0.017453292f}); break;
      // The field is an offset from neutral: 0 is sent as 1 and -1 as 0. Contrast below is shifted
      // the same way.
      case effect_saturation: _push(list, T::saturation, {v.saturation.saturation + 1}); break;
      case effect_vibrance: _push(list, T::vibrance, {v.vibrance.vibrance}); break;
      case effect_contrast: {
        int32_t type = (int32_t)v.contrast.contrast_type;
        float type_bits;
        // The type travels as raw bits in a float slot, so the reader must reinterpret the bits,
        // not convert the number: type 1 is the bit pattern 0x00000001, not 1.0f.
        std::memcpy(&type_bits, &type, sizeof type);
        _push(list, T::contrast, {v.contrast.contrast + 1, _srgb_to_linear(v.contrast.contrast_midpoint), type_bits});
        break;
      }
      case effect_brightness: _push(list, T::brightness, {v.brightness.brightness}); break;
      case effect_gamma: _push(list, T::gamma, {std::max(v.gamma.gamma, MIN_DIVISOR)}); break;
      case effect_white_balance: _push(list, T::white_balance, {v.white_balance.temperature, v.white_balance.tint}); break;
      case effect_levels:
        _push(list, T::levels,
              {v.levels.black_point, v.levels.white_point, std::max(v.levels.grey_point, MIN_DIVISOR)});
        break;
      case effect_invert: _push(list, T::invert, {v.invert.amount}); break;
      case effect_black_white: _push(list, T::black_white, {v.black_white.red, v.black_white.green, v.black_white.blue}); break;
      case effect_sepia: _push(list, T::sepia, {v.sepia.amount}); break;
      case effect_threshold: _push(list, T::threshold, {v.threshold.threshold}); break;
      case effect_posterize: _push(list, T::posterize, {v.posterize.levels}); break;
      case effect_vignette: _push(list, T::vignette, {v.vignette.amount, v.vignette.softness}); break;
      case effect_rounded_corners: _push(list, T::rounded_corners, {v.rounded_corners.radius}); break;
      case effect_chromatic_aberration:
        if (fill_type == 0) _push(list, T::chromatic_aberration, {v.chromatic_aberration.amount});
        break;
      case effect_sharpen:
        if (fill_type == 0) _push(list, T::sharpen, {v.sharpen.amount});
        break;
      case effect_chroma_key: {
        const Effect_Chroma_Key& k = v.chroma_key;
        // Fills all six slots; a further value would need a larger record, which the size
        // assertion in the header and the GPU layout fix at 28 bytes.
        _push(list, T::chroma_key, {k.key_color[0], k.key_color[1], k.key_color[2], k.tolerance, k.softness, k.despill});
        break;
      }
      default: break;
    }
  }
  // The custom white flag is looked at only for log material, matching clip_color_descriptor,
  // which sets it only together with the log flag.
  if (color_conversion & COLOR_CONVERSION_LOG) {
    _push(list, T::system_gamma, {1.2f});
    if (color_conversion & COLOR_CONVERSION_CUSTOM_WHITE) _push(list, T::tone_map, {tone_map_white});
  }
  _push(list, T::clamp_color, {});
  _push(list, T::opacity, {opacity});
  *effect_end = (uint32_t)list->count;
}

namespace {

// Shifts the components in from the first on, so c[0] ends in the top byte. Adding 0.5 rounds to
// nearest: {1, 0.5, 0, 1} gives 0xFF8000FF.
uint32_t _pack_color(const float c[4]) {
  uint32_t out = 0;
  for (int i = 0; i < 4; i++) out = out << 8 | (uint32_t)(std::clamp(c[i], 0.0f, 1.0f) * 255 + 0.5f);
  return out;
}

}  // namespace

// Relies on `layer` being zeroed: zoom, rotation, crop, colour and fill are written only when they
// apply, and zero stands for "none" in the rest.
void composite_layer_apply_clip_effects(const Document_View* view, Composite_Layer_Params* layer,
                                        Composite_Effect_List* effects, const Clip* clip, int64_t t,
                                        Clip_Fit_Fn fit_rect, void* fit_user, const Clip_Color_Source* stream) {
  Effect_Transform tr;
  // Without a Transform the layer is a centred, fitted picture at 100 %. The transition factor
  // must be applied here by hand, since the evaluator multiplies it in only when it finds the
  // effect.
  if (!clip_transform_evaluate(view, clip, t, &tr)) {
    tr = {};
    tr.scale[0] = tr.scale[1] = 100;
    tr.anchor[0] = tr.anchor[1] = 50;
    tr.base_scale = Base_Scale_Mode::fit;
    tr.opacity = transition_factor_at(view, clip, clip->track_begin_ts + (t - clip->timeline_start), false);
  }
  // With no callback the geometry stays zero, which gives a layer of size 0 and no source
  // rotation.
  Clip_Fit fit = {};
  if (fit_rect) fit = fit_rect(fit_user, clip, &tr, t);
  layer->opacity = tr.opacity;
  for (int i = 0; i < 2; i++) {
    layer->mirror[i] = fit.mirror[i];
    layer->position[i] = fit.position[i];
    layer->size[i] = fit.size[i];
    // The sign of the scale is dropped, so -50 gives 0.5; mirroring reaches the layer through
    // fit.mirror.
    layer->text_scale[i] = std::fabs(tr.scale[i]) / 100;
  }
  // Without a Text Reveal effect the whole text shows; the zeroed 0..0 would be an empty range.
  layer->text_reveal[0] = 0;
  layer->text_reveal[1] = 100;
  Effect_Variant v;
  if (clip_effect_evaluate(view, clip, effect_text_reveal, t, &v)) {
    layer->text_reveal_unit = v.text_reveal.unit;
    layer->text_reveal[0] = v.text_reveal.reveal_from;
    layer->text_reveal[1] = v.text_reveal.reveal_to;
  }
  int32_t rot = fit.source_rotation;
  if (tr.zoom > 100) {
    float x = tr.zoom_target[0] / 100, y = tr.zoom_target[1] / 100;
    layer->zoom = tr.zoom / 100;
    // The target is given on the picture as displayed, while the layer is in the picture's own
    // orientation, so the point is turned back. With a source rotation of 90, a target of (25, 10)
    // becomes the centre (0.9, 0.25).
    float cx = x, cy = y;
    if (rot == 90) cx = 1 - y, cy = x;
    else if (rot == 180) cx = 1 - x, cy = 1 - y;
    else if (rot == 270) cx = y, cy = 1 - x;
    layer->zoom_center[0] = cx;
    layer->zoom_center[1] = cy;
  }
  // Other clip types keep a zero color_conversion, so no log steps are appended for them.
  if (clip->type == Clip_Type::video || clip->type == Clip_Type::image) {
    Clip_Color_Descriptor d = clip_color_descriptor(view, clip, stream);
    layer->color_conversion = d.color_conversion;
    layer->tone_map_white = d.tone_map_white;
  }
  Effect_Intrinsic_Color color;
  if (clip_color_intrinsics_evaluate(view, clip, t, &color)) {
    // The gradient enum's order must follow the fill type numbers from 2 on. A clip without this
    // effect keeps 0, a texture.
    layer->fill_type = color.fill == Color_Clip_Fill::solid ? 1 : 2 + (uint32_t)color.gradient;
    layer->fill_color_start = _pack_color(color.color_start);
    layer->fill_color_end = _pack_color(color.color_end);
  }
  if (tr.rotation != 0 || rot != 0) {
    // Transform rotation is in turns and the source rotation in degrees: an unrotated clip with a
    // 90 degree source gets -0.25. The pivot matters only when something turns, so it is set here
    // alone.
    layer->rotation_turns = tr.rotation - (float)rot / 360;
    layer->anchor_x = fit.anchor_offset[0];
    layer->anchor_y = fit.anchor_offset[1];
  }
  if (clip_effect_evaluate(view, clip, effect_crop, t, &v)) {
    // Crop amounts are in displayed source pixels: a source 1920 wide shown at 960 turns a left
    // crop of 100 into 50. A zero source size uses a ratio of 1 and avoids dividing by zero.
    float sx = fit.source_size[0] != 0 ? fit.display_size[0] / fit.source_size[0] : 1;
    float sy = fit.source_size[1] != 0 ? fit.display_size[1] / fit.source_size[1] : 1;
    float top = v.crop.top * sy, bottom = v.crop.bottom * sy, left = v.crop.left * sx, right = v.crop.right * sx;
    float* out[4] = {&layer->crop_top, &layer->crop_bottom, &layer->crop_left, &layer->crop_right};
    // Each row lists which displayed edge supplies the layer's top, bottom, left and right, in the
    // order of `out`. At 90 the layer's top takes the displayed left and its right the displayed
    // top, in agreement with the zoom centre mapping above.
    float by_rotation[4][4] = {
        {top, bottom, left, right},  // 0
        {left, right, bottom, top},  // 90
        {bottom, top, right, left},  // 180
        {right, left, top, bottom},  // 270
    };
    int row = rot == 90 ? 1 : rot == 180 ? 2 : rot == 270 ? 3 : 0;
    for (int i = 0; i < 4; i++) *out[i] = by_rotation[row][i];
    // Comes after the rotation table because mirror[] refers to the layer's own axes; swapping
    // first would exchange the wrong pair at 90 and 270.
    if (layer->mirror[0]) std::swap(layer->crop_left, layer->crop_right);
    if (layer->mirror[1]) std::swap(layer->crop_top, layer->crop_bottom);
  }
  // Has to stay last: it reads the opacity, colour conversion, white and fill type set above, and
  // would otherwise record the caller's zeros.
  composite_effects_append(view, clip, t, layer->color_conversion, layer->tone_map_white, layer->fill_type,
                           layer->opacity, effects, &layer->effect_start, &layer->effect_end);
}

// The live document's entry points read through its view, so they and a
// snapshot's readers share one evaluator.

bool clip_effect_evaluate(const Timeline_Document* doc, const Clip* clip, Effect_Kind kind, int64_t t,
                          Effect_Variant* out) {
  // A view is built for each call; code evaluating many effects can build one itself and call the
  // view forms directly.
  Document_View view = document_view(doc);
  return clip_effect_evaluate(&view, clip, kind, t, out);
}

bool clip_transform_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t, Effect_Transform* out) {
  Document_View view = document_view(doc);
  return clip_transform_evaluate(&view, clip, t, out);
}

bool clip_audio_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Audio* out) {
  Document_View view = document_view(doc);
  return clip_audio_intrinsics_evaluate(&view, clip, t, out);
}

bool clip_text_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                   Effect_Intrinsic_Text* out) {
  Document_View view = document_view(doc);
  return clip_text_intrinsics_evaluate(&view, clip, t, out);
}

bool clip_color_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Color* out) {
  Document_View view = document_view(doc);
  return clip_color_intrinsics_evaluate(&view, clip, t, out);
}

int64_t clip_effects_evaluate_all(const Timeline_Document* doc, const Clip* clip, int64_t t, Effect_Variant* out,
                                  int64_t capacity) {
  Document_View view = document_view(doc);
  return clip_effects_evaluate_all(&view, clip, t, out, capacity);
}

Clip_Color_Descriptor clip_color_descriptor(const Timeline_Document* doc, const Clip* clip,
                                            const Clip_Color_Source* stream) {
  Document_View view = document_view(doc);
  return clip_color_descriptor(&view, clip, stream);
}

void composite_effects_append(const Timeline_Document* doc, const Clip* clip, int64_t t, uint32_t color_conversion,
                              float tone_map_white, uint32_t fill_type, float opacity, Composite_Effect_List* list,
                              uint32_t* effect_start, uint32_t* effect_end) {
  Document_View view = document_view(doc);
  composite_effects_append(&view, clip, t, color_conversion, tone_map_white, fill_type, opacity, list, effect_start,
                           effect_end);
}

void composite_layer_apply_clip_effects(const Timeline_Document* doc, Composite_Layer_Params* layer,
                                        Composite_Effect_List* effects, const Clip* clip, int64_t t,
                                        Clip_Fit_Fn fit_rect, void* fit_user, const Clip_Color_Source* stream) {
  // One view serves the whole layer, so its geometry, colour, crop and effect records are all read
  // through the same one.
  Document_View view = document_view(doc);
  composite_layer_apply_clip_effects(&view, layer, effects, clip, t, fit_rect, fit_user, stream);
}
