// Generator items of an xmeml document: colour mattes and text.

#include <algorithm>
#include <cstring>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/xmeml/import.h"

namespace {

// Collects the parameters of one generator in a single pass, so the decision between colour and
// text can wait until all of them are read. The defaults are what a missing parameter leaves
// behind: opaque white, alignment 0, and size 0, which later means "keep the default size".
struct Generator_Values {
  std::string text, font;
  float size = 0;
  int64_t rgba[4] = {255, 255, 255, 255};
  int64_t alignment = 0;
  bool str_seen = false, fill_seen = false;
};

// A channel that is missing or does not read becomes 255, so a colour without alpha is opaque.
// Values that do read are clamped: 300 gives 255 and -5 gives 0.
void _read_colour(pugi::xml_node value, int64_t rgba[4]) {
  static const char* const NAMES[4] = {"red", "green", "blue", "alpha"};
  for (int i = 0; i < 4; i++) {
    std::optional<int64_t> v = xmeml_int(value.child(NAMES[i]));
    rgba[i] = v ? std::clamp<int64_t>(*v, 0, 255) : 255;
  }
}

std::string _trimmed(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && blank(s[i])) i++;
  return s.substr(i);
}

// Returns the effect stored in the document, not a copy, so callers can change the clip's
// parameters through it after effect_add. Null when the clip has no effect of that kind.
Effect* _first_effect_of(Timeline_Document* t, Clip* c, Effect_Kind kind) {
  for (int64_t i = 0; i < std::min<int64_t>(c->effect_count, CLIP_MAX_EFFECTS); i++) {
    Effect* fx = effect_get(t, c->effects[i]);
    if (fx && fx->params.kind == kind) return fx;
  }
  return nullptr;
}

}  // namespace

// Builds a colour or a text clip, or returns null for an item it cannot use. Every rejection comes
// before clip_take_slot, so a null result has used up no clip slot.
Clip* xmeml_import_generator(Xmeml_Import* im, const Xmeml_Item& item, Track_Handle track) {
  Timeline_Document* t = im->t;
  pugi::xml_node effect = item.element.child("effect");
  if (!effect) return nullptr;
  Generator_Values g;
  for (pugi::xml_node p = effect.child("parameter"); p; p = p.next_sibling("parameter")) {
    pugi::xml_node value = p.child("value");
    std::string id = xmeml_text(p.child("parameterid"));
    if (id == "str") {
      // Set even when the value is missing: a text generator with an empty string still counts as
      // text and later gets the placeholder.
      g.str_seen = true;
      if (value) g.text = xmeml_text(value);
    } else if (!value) {
      if (id == "fillcolor") g.fill_seen = true;
    } else if (id == "fontname") {
      g.font = _trimmed(xmeml_text(value));
    } else if (id == "fontsize") {
      std::optional<double> v = xmeml_parse_number(xmeml_text(value));
      g.size = v ? (float)std::clamp(*v, 0.0, 1000.0) : 0.0f;
    } else if (id == "fontcolor" || id == "fillcolor") {
      // Both ids write the same colour, so whichever comes later in the element wins. Only
      // fillcolor counts as a sign of a colour matte.
      _read_colour(value, g.rgba);
      g.fill_seen = g.fill_seen || id == "fillcolor";
    } else if (id == "alignment") {
      std::optional<double> v = xmeml_parse_number(xmeml_text(value));
      // Clamped while still a double, because converting an out-of-range double to an integer is
      // undefined. Anything but 1 or 2 then falls back to 0.
      int64_t a = v ? (int64_t)std::clamp(*v, -10.0, 10.0) : 0;
      g.alignment = a == 1 || a == 2 ? a : 0;
    }
  }
  std::string effect_id = xmeml_text(effect.child("effectid"));
  bool color;
  // The effect id "Color" decides alone. Otherwise a fill colour without a text parameter means a
  // matte, while a fill colour together with "str" means text.
  if (effect_id == "Color" || (g.fill_seen && !g.str_seen)) color = true;
  else if (g.fill_seen || g.str_seen || effect_id == "Text" || effect_id == "Outline Text") color = false;
  else return nullptr;

  Xmeml_Rate rate = xmeml_read_rate(item.element, im->rate);
  constexpr int64_t LIMIT = int64_t(1) << 50;
  int64_t in = std::clamp<int64_t>(xmeml_int(item.element.child("in")).value_or(0), -LIMIT, LIMIT);
  int64_t out = std::clamp<int64_t>(xmeml_int(item.element.child("out")).value_or(0), -LIMIT, LIMIT);
  // An edge inside a transition was moved to the cut, so the source range shrinks by the same
  // time. With a transition over frames 100 to 120 cut at 110, the following item starts 10 frames
  // later in its source.
  int64_t in_ns = xmeml_ns_held(in, rate) + item.fade_in_ns;
  int64_t out_ns = xmeml_ns_held(out, rate) - item.fade_out_ns;
  if (in_ns >= out_ns || in_ns < 0 || out_ns > TIMELINE_TIME_MAX) return nullptr;
  if (t->clips.free_count <= 0) return nullptr;
  Clip* c = clip_take_slot(t, color ? Clip_Type::color : Clip_Type::text);
  c->speed = 1;
  c->track = track;
  c->timeline_start = xmeml_ns_held(item.start, im->rate);
  c->track_begin_ts = in_ns;
  c->track_end_ts = out_ns;

  Effect_Variant v;
  std::memset((void*)&v, 0, sizeof v);
  float centre[2] = {0, 0};
  if (color) {
    v.kind = effect_intrinsic_color;
    v.intrinsic_color.size[0] = im->frame_size[0];
    v.intrinsic_color.size[1] = im->frame_size[1];
    for (int i = 0; i < 4; i++) v.intrinsic_color.color_start[i] = (float)g.rgba[i] / 255.0f;
    for (float& ch : v.intrinsic_color.color_end) ch = 1;
    v.intrinsic_color.fill = Color_Clip_Fill::solid;
    v.intrinsic_color.gradient = Color_Clip_Gradient::horizontal;
    effect_add(t, c, v, false);
    // Cleared before reuse so that nothing of the colour effect is carried into the transform.
    std::memset((void*)&v, 0, sizeof v);
    v.kind = effect_transform;
    v.transform.anchor[0] = v.transform.anchor[1] = 50;
    v.transform.base_scale = Base_Scale_Mode::stretch;
    v.transform.scale_linked = true;
    effect_add(t, c, v, false);
    // Needs the transform added just above, since the motion is written into it. False means only
    // that no centre was given; scale and rotation may still have been applied.
    if (xmeml_import_motion(im, item.element, c, centre)) {
      if (Effect* fx = _first_effect_of(t, c, effect_transform)) {
        // The centre is a fraction of the frame: 0.25 on a frame 1920 wide gives 480.
        fx->params.transform.pos[0] = im->frame_size[0] * centre[0];
        fx->params.transform.pos[1] = im->frame_size[1] * centre[1];
      }
    }
    return c;
  }

  Xml_State* xml = im->xml;
  std::string font_path;
  int32_t face = -1;
  // The named font is used only if the lookup finds a face and a loader exists; otherwise the
  // default font is asked for. Without either, the clip keeps source 0 and stream -1.
  if (!g.font.empty() && xml->services.font_face_by_name &&
      xml->services.font_face_by_name(xml->services.user, g.font, &font_path, &face) && xml->services.asset_load) {
    c->src = xml->services.asset_load(xml->services.user, font_path);
    c->stream_index = face;
  } else if (t->services.text_default_font) {
    c->src = t->services.text_default_font(t->services.user, &face);
    c->stream_index = c->src ? face : -1;
  } else {
    c->src = 0;
    c->stream_index = -1;
  }
  c->text_align = (uint8_t)g.alignment;
  clip_text_set(t, c, g.text.empty() ? std::string_view("your text here") : std::string_view(g.text));

  v.kind = effect_intrinsic_text;
  // A twelfth of the video height, but at least 24: 1080 gives 90, and 240 would give 20 and is
  // raised to 24.
  v.intrinsic_text.size = std::max((float)t->master_video_size_y / 12.0f, 24.0f);
  for (float& ch : v.intrinsic_text.color) ch = 1;
  v.intrinsic_text.line_spacing = 1;
  v.intrinsic_text.outline_color[3] = 1;
  effect_add(t, c, v, false);
  if (Effect* fx = _first_effect_of(t, c, effect_intrinsic_text)) {
    // A size that was missing, unreadable or below 1 leaves the default from above in place.
    if (g.size >= 1) fx->params.intrinsic_text.size = g.size;
    for (int i = 0; i < 4; i++) fx->params.intrinsic_text.color[i] = (float)g.rgba[i] / 255.0f;
  }
  std::memset((void*)&v, 0, sizeof v);
  v.kind = effect_transform;
  effect_add(t, c, v, false);
  bool found = xmeml_import_motion(im, item.element, c, centre);
  if (Effect* fx = _first_effect_of(t, c, effect_transform)) {
    fx->params.transform.anchor[0] = fx->params.transform.anchor[1] = 0;
    fx->params.transform.pos[0] = found ? im->frame_size[0] * centre[0] : 0;
    fx->params.transform.pos[1] = found ? im->frame_size[1] * centre[1] : 0;
  }
  // Queued for each text clip, with centre 0, 0 when the file gave none, because the final
  // placement needs the measured text and so the loaded font.
  xml->fixups.texts.push_back({c->handle, {centre[0], centre[1]}});
  return c;
}
