// The collapsible "Advanced encoding settings" block of the Render panel.
// Its rows follow the capabilities of the encoder the export would use, so
// only options that encoder honours are offered.

#include <algorithm>
#include <vector>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/encoder/configuration.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/frontend_panels/render_rows.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// Callers store the new value first, so the checkpoint is taken with the setting already changed.
void _adv_checkpoint(App_State* app, bool running) {
  if (!running) action_checkpoint(app, true, "Encoder setting changed");
}

// A half-width row: label and an integer field clamped to min..max.
void _adv_number(App_State* app, Render_Row_Context& r, UI_Text_Edit_Context* c, const char* name, const char* label,
                 int32_t* value, int32_t min, int32_t max) {
  // Takes half of a row the caller has already opened, which is how two settings come to share one
  // line; the caller closes that outer row.
  render_row_begin(app, 0.5f);
  render_label_column(app, label, 1);
  UI_Text_Edit_Args a = {};
  a.id = render_control_id(r.panel, name);
  a.kind = UI_Text_Field_Kind::integer;
  a.style = ui_field_style_number_box;
  a.flags = r.running ? ui_field_disabled : 0u;
  a.font = app->ui_style->fonts[(int)UI_Font_Style::mono];
  a.font_size = RENDER_TEXT_SMALL;
  a.min = min;
  a.max = max;
  a.drag_speed = 1;
  a.drag_format = "%.2f";
  a.width = 25;
  a.height = RENDER_ROW_HEIGHT + 4;
  a.tab_navigation = r.tab;
  // The field edits a copy, so the document keeps its value while a render runs, whatever the
  // field reports.
  int32_t v = *value;
  bool changed = ui_number_field_i32(&app->widgets, c, &v, a);
  render_row_end(app);
  // The field gets the same limits, and the clamp holds the stored value to them regardless: 40
  // entered for a range of 1 to 30 is stored as 30.
  if (changed && !r.running) *value = std::clamp(v, min, max);
  // A drag changes the value many times, so the checkpoint waits for the release and one drag
  // leaves one entry. A change without a drag is recorded at once.
  if (((changed && !c->drag_active) || c->drag_release_checkpoint) && !r.running) _adv_checkpoint(app, false);
  // Cleared even when a render runs, otherwise a release seen during the render would cause a
  // checkpoint after it.
  c->drag_release_checkpoint = false;
}

// A half-width row: label and a check box on a copy, written back only
// while no render runs.
void _adv_check(App_State* app, Render_Row_Context& r, const char* name, const char* label, bool* value) {
  render_row_begin(app, 0.5f);
  render_label_column(app, label, 1);
  render_gap(app, 5);
  bool copy = *value;
  ui_checkbox(&app->widgets, render_control_id(r.panel, name), (int32_t)RENDER_TEXT_SMALL, &copy, nullptr);
  render_gap(app, 5);
  render_row_end(app);
  // Comparing the copy with the stored value is what detects the click; the check box's own result
  // is not used.
  if (copy != *value && !r.running) {
    *value = copy;
    _adv_checkpoint(app, false);
  }
}

// Fills the left half when its option is not offered, so that the setting after it keeps its place
// on the right.
void _adv_empty_half(App_State* app) {
  render_row_begin(app, 0.5f);
  render_row_end(app);
}

// One segment button: the text shown, the name its control id is made from, and the tooltip.
// Family labels are translated where they are drawn, method labels are shown as they stand, and
// the hints of both are translated.
struct Rate_Button {
  const char* label;
  const char* name;
  const char* hint;
};

}  // namespace

// Draws the block and edits the project's render settings in place. The rows follow the features
// of `resolved`, which the caller must have worked out for the current settings. Leaving a row out
// writes nothing, so a setting the present encoder lacks keeps its value and shows again with an
// encoder that has it.
void render_advanced_block(App_State* app, Render_Row_Context& r, Panel_State_Render* s,
                           const Encoder_Resolved& resolved, Render_Fields* f) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Render_Settings& rs = app->project.document.render_settings;
  uint32_t features = resolved.features;

  // The header: a triangle and the title; a click toggles the block.
  UI_Button_Args h = {};
  h.id = render_control_id(r.panel, "advanced_header");
  h.label = tr("Advanced encoding settings");
  h.flat = true;
  h.glyph = s->advanced_expanded ? UI_Button_Glyph::triangle_down : UI_Button_Glyph::triangle_right;
  h.width = -1;
  h.height = RENDER_ROW_HEIGHT;
  h.font_size = RENDER_TEXT_SMALL;
  h.text_color = th.text_dimmed[1];
  for (float& c : h.corners) c = -1;
  // The triangle was chosen before the click is known, so it turns on the next call, while the
  // body below follows the click at once.
  if (ui_button_standard(&app->widgets, h)) s->advanced_expanded = !s->advanced_expanded;
  if (!s->advanced_expanded) return;

  render_gap_v(app, 10);
  UI_Block* box = ui_widget_block(ui, 0, render_fill(), render_children(), 0, UI_Layout_Direction::vertical,
                                  th.palette.color_background_0);
  box->layout.margin[0] = box->layout.margin[1] = 5;
  for (int c = 0; c < 4; c++) box->style.corner_roundness[c] = 6;
  ui_parent_push(ui, box);

  // Encoder: Auto (with what it resolves to), then the codec's candidates
  // that open here (all before the probe finished), and the chosen one.
  Encoder_Support support = encoder_support_of(&app->export_state);
  // These two lists run in parallel: entry i of the combo box shows texts[i] and selects kinds[i],
  // so they must always be pushed together.
  std::vector<std::string> texts;
  std::vector<Encoder_Kind> kinds;
  // Resolves the automatic choice for this codec whatever is selected now, so the Auto entry can
  // name its encoder. Without a candidate row it reads plain "Auto".
  Encoder_Resolved automatic = encoder_resolved_support(&support, rs.codec, Encoder_Kind::auto_);
  texts.push_back(automatic.row >= 0 && automatic.kind != Encoder_Kind::auto_
                      ? std::string(tr("Auto")) + " (" + ENCODER_CANDIDATES[automatic.row].display_name + ")"
                      : std::string(tr("Auto")));
  kinds.push_back(Encoder_Kind::auto_);
  for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
    const Encoder_Candidate& c = ENCODER_CANDIDATES[i];
    if (c.codec != rs.codec || std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end()) continue;
    if (encoder_candidate_row(&support, c.codec, c.kind) != i) continue;  // the kind's first row stands for it
    bool opens = !support.ready || encoder_has(support.rows[i], encoder_feature_opens);
    // An encoder that does not open stays listed while it is the chosen one; otherwise the box
    // would show Auto although the document says something else.
    if (!opens && rs.encoder != c.kind) continue;
    texts.push_back(c.display_name);
    kinds.push_back(c.kind);
  }
  // Collected only once `texts` is complete: a further push_back could move the strings and leave
  // these pointers dangling.
  std::vector<const char*> items;
  for (const std::string& t : texts) items.push_back(t.c_str());
  // A kind that is not listed gives an index equal to the size, for instance 3 in a list of three,
  // and is shown as entry 0, Auto. The stored setting is not changed by that.
  int64_t current = std::find(kinds.begin(), kinds.end(), rs.encoder) - kinds.begin();
  if (current >= (int64_t)kinds.size()) current = 0;
  int64_t chosen = render_combo_row(app, r, tr("Encoder:"), "encoder", items.data(), (int64_t)items.size(), current,
                                    r.running);
  if (chosen != current && !r.running) {
    rs.encoder = kinds[(size_t)chosen];
    _adv_checkpoint(app, false);
  }

  if (rs.codec == Encoder_Codec::prores) {
    render_row_begin(app);
    render_text(app, UI_Font_Style::regular, th.text_dimmed[1], tr("ProRes does not expose finer advanced options."),
                RENDER_TEXT_SMALL);
    render_row_end(app);
  } else {
    using M = Encoder_Rate_Method;
    // The method in force may differ from the stored one when the encoder lacks it. Highlights and
    // dependent rows follow this value, and the stored method stays until a button is clicked.
    Encoder_Rate_Method effective = encoder_pick_supported_option(rs.rate_method, features);
    Rate_Family family = render_rate_family(effective);
    auto supports = [&](M m) { return encoder_has(features, encoder_rate_method_feature(m)); };
    static const Rate_Button FAMILIES[] = {
        {TR_NOOP("Bitrate"), "rc_b_bitrate", TR_NOOP("Target a data rate and file size. Quality varies with the footage.")},
        {TR_NOOP("Hybrid"), "rc_b_hybrid", TR_NOOP("Hold a quality, but never exceed a maximum bitrate. Both fields apply.")},
        {TR_NOOP("Quality"), "rc_b_quality", TR_NOOP("Hold a quality level. File size varies with the footage.")},
    };
    static const Rate_Family FAMILY_OF[] = {Rate_Family::bitrate, Rate_Family::hybrid, Rate_Family::quality};
    // Shares its index with FAMILIES, FAMILY_OF and PREFERRED: 0 is bitrate, 1 hybrid, 2 quality.
    // A change of order must be made in all of them. The inner order is that of the method
    // buttons.
    static const M FAMILY_METHODS[3][2] = {{M::cbr, M::abr}, {M::capped_crf, M::qvbr}, {M::cqp, M::crf}};
    render_row_begin(app);
    render_label_column(app, tr("Rate control:"), 0.5f);
    for (int i = 0; i < 3; i++) {
      bool enabled = supports(FAMILY_METHODS[i][0]) || supports(FAMILY_METHODS[i][1]);
      // The three segments split the half of the row beside the label. A click on the family
      // already in force is ignored, so it does not replace a chosen CBR by the preferred ABR.
      if (render_segment_button(app, r, FAMILIES[i].name, tr(FAMILIES[i].label), family == FAMILY_OF[i],
                                r.running || !enabled, tr(FAMILIES[i].hint), i, 3, 0.5f / 3) &&
          family != FAMILY_OF[i]) {
        // The family's preferred method this encoder has.
        static const M PREFERRED[3][2] = {{M::abr, M::cbr}, {M::capped_crf, M::qvbr}, {M::crf, M::cqp}};
        // The fallback needs no test of its own: the button is enabled just when one of the two
        // methods is supported, so if the first is not, the second is.
        rs.rate_method = supports(PREFERRED[i][0]) ? PREFERRED[i][0] : PREFERRED[i][1];
        action_checkpoint(app, true, "Rate control changed");
      }
    }
    render_row_end(app);

    // Indexed by the numeric value of Encoder_Rate_Method, so the entries must stay in the order
    // of that enum.
    static const Rate_Button METHODS[] = {
        {"CQP", "rc_l_cqp",
         TR_NOOP("(Constant Quantization Parameter) Fixes the quantizer, every frame the same, simple and predictable but "
         "wasteful.")},
        {"CRF", "rc_l_crf",
         TR_NOOP("(Constant Rate Factor) Holds a perceptual quality and adapts the quantizer per frame for better quality "
         "per byte.")},
        {"Capped CRF", "rc_l_capped",
         TR_NOOP("(Constant Rate Factor with a bitrate cap) Aims at a quality, but never exceeds the maximum bitrate.")},
        {"QVBR", "rc_l_qvbr",
         TR_NOOP("(Quality-defined Variable Bitrate) Aims at a quality level, shaped toward the maximum bitrate.")},
        {"CBR", "rc_l_cbr",
         TR_NOOP("(Constant Bitrate) A flat data rate, predictable file size, useful for strict bandwidth limits.")},
        {"ABR", "rc_l_abr", TR_NOOP("(Average Bitrate) Aims for an average over the whole file, varies within a peak.")},
    };
    render_row_begin(app);
    render_label_column(app, tr("Method:"), 0.5f);
    // The family was worked out before the buttons above were handled, so after a click the pair
    // of methods changes on the next call.
    const M* pair = FAMILY_METHODS[family == Rate_Family::bitrate ? 0 : family == Rate_Family::hybrid ? 1 : 2];
    for (int i = 0; i < 2; i++) {
      const Rate_Button& b = METHODS[(int)pair[i]];
      if (render_segment_button(app, r, b.name, b.label, effective == pair[i], r.running || !supports(pair[i]),
                                tr(b.hint), i, 2, 0.25f)) {
        rs.rate_method = pair[i];
        action_checkpoint(app, true, "Rate control changed");
      }
    }
    render_row_end(app);

    // Hybrid methods combine a quality with a cap, so the quality field is shown for them as well
    // as for the quality family; its upper limit depends on the codec.
    if (family != Rate_Family::bitrate) {
      render_row_begin(app);
      _adv_number(app, r, &f->qp, "quality_qp", tr("Quality (QP), lower = better:"), &rs.quality_qp, 1,
                  encoder_qp_max(rs.codec));
      render_row_end(app);
    }
    // Tested against the method in force, not the stored one, so the option also appears when ABR
    // is merely what the stored method was replaced by.
    if (effective == M::abr && encoder_has(features, encoder_feature_two_pass)) {
      render_row_begin(app);
      _adv_check(app, r, "two_pass", tr("Two-pass (accurate size):"), &rs.two_pass);
      render_row_end(app);
    }
  }
  render_gap_v(app, 6);

  Encoder_Advanced& a = rs.advanced;
  if (encoder_has(features, encoder_feature_multipass)) {
    // The combo index is cast to and from Encoder_Multipass, so the order here must match the
    // enum's values 0 to 2.
    const char* passes[] = {tr("Off"), tr("Quarter resolution"), tr("Full resolution")};
    int64_t m = render_combo_row(app, r, tr("Multipass:"), "multipass", passes, 3, (int64_t)a.multipass, r.running);
    if (m != (int64_t)a.multipass && !r.running) {
      a.multipass = (Encoder_Multipass)m;
      _adv_checkpoint(app, false);
    }
  }
  if (rs.codec != Encoder_Codec::prores) {
    render_row_begin(app);
    _adv_number(app, r, &f->keyframe, "keyframe_seconds", tr("Keyframe interval (s):"), &a.keyframe_seconds, 1, 30);
    if (encoder_has(features, encoder_feature_scene_cut_keyframes)) {
      _adv_check(app, r, "scene_cut", tr("Keyframes at scene cuts:"), &a.scene_cut_keyframes);
    }
    render_row_end(app);
  }
  if (encoder_has(features, encoder_feature_b_frames)) {
    render_row_begin(app);
    _adv_number(app, r, &f->bframes, "b_frames", tr("B frames:"), &a.b_frame_count, 0, 4);
    if (encoder_has(features, encoder_feature_b_frames_as_refs)) {
      _adv_check(app, r, "b_refs", tr("B frames as references:"), &a.b_frames_as_refs);
    }
    render_row_end(app);
  }
  // Two rows are shared by three features: lookahead sits beside spatial AQ, and the AQ strength,
  // which depends on spatial AQ, beside temporal AQ. With temporal AQ alone the first row is left
  // out and the second has an empty left half.
  bool lookahead = encoder_has(features, encoder_feature_lookahead);
  bool spatial = encoder_has(features, encoder_feature_spatial_aq);
  bool temporal = encoder_has(features, encoder_feature_temporal_aq);
  if (lookahead || spatial) {
    render_row_begin(app);
    if (lookahead) {
      _adv_number(app, r, &f->lookahead, "lookahead", tr("Lookahead (frames):"), &a.lookahead_frames, 0, 64);
    } else {
      _adv_empty_half(app);
    }
    if (spatial) _adv_check(app, r, "spatial_aq", tr("Spatial AQ:"), &a.spatial_aq);
    render_row_end(app);
  }
  if (spatial || temporal) {
    render_row_begin(app);
    if (spatial) {
      _adv_number(app, r, &f->aq_strength, "aq_strength", tr("AQ strength:"), &a.aq_strength, 1, 15);
    } else {
      _adv_empty_half(app);
    }
    if (temporal) _adv_check(app, r, "temporal_aq", tr("Temporal AQ:"), &a.temporal_aq);
    render_row_end(app);
  }
  // Paired like the rows above: a missing left option is replaced by an empty half, a missing
  // right one needs nothing.
  bool weighted = encoder_has(features, encoder_feature_weighted_prediction);
  bool nonref = encoder_has(features, encoder_feature_nonref_p_frames);
  if (weighted || nonref) {
    render_row_begin(app);
    if (weighted) {
      _adv_check(app, r, "weighted_prediction", tr("Weighted prediction:"), &a.weighted_prediction);
    } else {
      _adv_empty_half(app);
    }
    if (nonref) _adv_check(app, r, "nonref_p", tr("Non-reference P frames:"), &a.nonref_p_frames);
    render_row_end(app);
  }
  // Matches the push of the box; the return for a collapsed block comes before that push, so the
  // two stay balanced.
  ui_parent_pop(ui);
}
