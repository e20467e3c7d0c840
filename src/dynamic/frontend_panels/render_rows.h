#pragma once
// The row layouts of the Render panel's parts: section boxes, property
// rows, label columns, combos and segmented buttons, and what the parts
// share of one frame (the panel, its tab order, whether a render runs).

#include <cstdint>
#include <string>

#include "lib/ui/ui.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/encoder/candidates.h"
#include "src/dynamic/frontend_panels/panels.h"

struct App_State;
struct Export_State;

constexpr float RENDER_ROW_HEIGHT = 20;
constexpr float RENDER_TEXT_SMALL = 15;
constexpr float RENDER_TEXT_NORMAL = 16;

struct Render_Row_Context {
  UI_ID panel;
  UI_Tab_Navigation_Context* tab;
  bool running;  // a render runs: fields are disabled
};

// The panel's text fields, kept in the widget store for the panel's life.
struct Render_Fields {
  UI_Text_Edit_Context width, height, fps, bpp, bitrate, sample_rate, audio_bitrate, filename;
  UI_Text_Edit_Context qp, keyframe, bframes, lookahead, aq_strength;
};

enum class Rate_Family : uint8_t { quality, hybrid, bitrate };
Rate_Family render_rate_family(Encoder_Rate_Method method);

UI_Size render_fill();
UI_Size render_children();
UI_Size render_px(float v);
void render_gap(App_State* app, float width);
void render_gap_v(App_State* app, float height);
UI_Block* render_text(App_State* app, UI_Font_Style font, UI_Color color, const char* text, float size);

// A section box of rows; closed by render_section_end.
void render_section_begin(App_State* app);
void render_section_end(App_State* app);
// One full-width property row; closed by render_row_end.
UI_Block* render_row_begin(App_State* app, float width_fraction = 1);
void render_row_end(App_State* app);
// A label column of `fraction` of the row: the label (in `colour`, 0 the
// first text colour) and the leader line.
void render_label_column(App_State* app, const char* label, float fraction, UI_Color colour = 0);
// A read-only row: label column, value in the monospaced font.
void render_prop_row(App_State* app, const char* label, const std::string& value, uint32_t colour, float fraction);
// A row whose whole width is the value (the output folder).
void render_prop_row_long(App_State* app, const std::string& value);
// A button of a control row, sharing the row's width with its siblings;
// true when clicked while enabled.
bool render_button(App_State* app, Render_Row_Context& r, const char* name, const char* label, const char* hint,
                   bool disabled, UI_Button_Color_Style style = UI_Button_Color_Style::default_,
                   UI_Icon icon = UI_Icon::none);

// A labelled combo filling the row; returns the item chosen when it differs
// from `current`, else `current`. `closed_label` replaces the current item's
// text; `chosen_any` (may be null) gets any item chosen, the current one too.
int64_t render_combo_row(App_State* app, Render_Row_Context& r, const char* label, const char* name,
                         const char* const* items, int64_t count, int64_t current, bool disabled,
                         const char* closed_label = nullptr, int64_t* chosen_any = nullptr,
                         float label_fraction = 0.5f);
// One button of a segmented row of `count` in a column of 1/count of the
// rest of the row; true when clicked.
bool render_segment_button(App_State* app, Render_Row_Context& r, const char* name, const char* label,
                           bool highlighted, bool disabled, const char* hint, int32_t position, int32_t count,
                           float column_fraction = 0);

// The encoder the settings resolve to on this computer, and the settings an
// export would use (kind and bit depth made to fit; the document keeps the
// user's choice).
Encoder_Resolved render_resolved_encoder(const App_State* app, const Render_Settings& rs);
Render_Settings render_effective_settings(const App_State* app, const Render_Settings& rs);
// The folder of the running export's file.
std::string render_running_folder(const Export_State* e);

// The collapsible advanced encoding block.
void render_advanced_block(App_State* app, Render_Row_Context& r, Panel_State_Render* s,
                           const Encoder_Resolved& resolved, Render_Fields* f);
// Range, render buttons, exported file, rewind, the job lists and the
// information rows.
void render_controls(App_State* app, Render_Row_Context& r);
// The proxy transcode jobs and the screenshots taken, each list only when
// it has entries.
void render_job_lists(App_State* app, Render_Row_Context& r);
