#pragma once
// The timeline's sections drawn on the headless harness with a real font: a
// document with tracks and clips, media records standing in for the asset
// registry, and the drawing context filled by hand (rows of 45 points).
// Shared by the clip-drawing tests and the benchmark.

#include <map>
#include <memory>
#include <string>

#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/section.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/ui_widget_fixture.h"

struct Timeline_Draw_Fixture {
  static constexpr UI_ID PANEL = 0x7a11;
  static constexpr float WIDTH = 1600, SECTION_HEIGHT = 300, SIDEBAR = 0.125f;  // a 200-point header column
  float width;
  UI_Widget_Fixture f;
  Timeline_Document* doc = timeline_document_create();
  Panel_State_Timeline panel{};
  Timeline_Draw_Context ctx{};
  std::map<Asset_Hash, std::unique_ptr<Media_File>> media;
  UI_Block* overlays[2] = {};

  explicit Timeline_Draw_Fixture(float window_width = WIDTH) : width(window_width) {
    f.h.windows[0].width = width;
    f.h.windows[0].height = 2 * SECTION_HEIGHT;
    // Clip colours all different, so a block's fill tells which rule chose it.
    UI_Theme_Palette palette = f.w.theme.palette;
    palette.color_clip_video = 0x3050A0FF;
    palette.color_clip_video_miss = 0x803030FF;
    palette.color_clip_video_light = 0x4070C0FF;
    palette.color_clip_audio = 0x30A050FF;
    palette.color_clip_audio_miss = 0x806030FF;
    palette.color_clip_audio_light = 0x40C070FF;
    palette.color_clip_hover_frame = 0xF0F0F0FF;
    palette.color_clip_drag = 0x606060FF;
    palette.color_accent = 0xFF8800FF;
    ui_widget_theme_set_palette(&f.w.theme, palette);
    panel.zoom = 100;  // 100 points a second
    panel.sidebar_fract = SIDEBAR;
    panel.section_viewport_h_video = panel.section_viewport_h_audio = SECTION_HEIGHT;
    panel.range_cursor_ns = -1;
    ctx.widgets = &f.w;
    ctx.doc = doc;
    ctx.media_user = this;
    ctx.media_get = [](void* user, Asset_Hash hash) -> Media_File* {
      auto& m = ((Timeline_Draw_Fixture*)user)->media;
      auto it = m.find(hash);
      return it == m.end() ? nullptr : it->second.get();
    };
    ctx.window_width = width;
    ctx.dpi = 1;
    ctx.sequence_fps = 25;
    ctx.track_cursor.section = -1;
  }
  ~Timeline_Draw_Fixture() { timeline_document_destroy(doc); }
  Timeline_Draw_Fixture(const Timeline_Draw_Fixture&) = delete;
  Timeline_Draw_Fixture& operator=(const Timeline_Draw_Fixture&) = delete;

  Track_Handle video_track(int64_t i = 0) const { return doc->video_tracks[i]; }
  Track_Handle audio_track(int64_t i = 0) const { return doc->audio_tracks[i]; }

  // A loaded media file with one stream of `kind` (index 0).
  Asset_Hash add_media(Asset_Hash hash, const char* name, Media_Stream_Kind kind, int64_t duration_us,
                       Media_Load_State state = Media_Load_State::done) {
    auto m = std::make_unique<Media_File>();
    m->load_state.store(state);
    m->file_name = name;
    m->full_path = std::string("/media/") + name;
    m->duration_us = duration_us;
    m->stream_count = 1;
    m->streams[0].kind = kind;
    m->streams[0].index = 0;
    media[hash] = std::move(m);
    return hash;
  }

  // A clip of `length` ns at `start` on the track, playing media `src`.
  Clip* add_clip(Track_Handle track, int64_t start, int64_t length, Asset_Hash src = 0,
                 Clip_Type type = Clip_Type::video) {
    Clip* c = clip_take_slot(doc, type);
    if (!c) return nullptr;
    c->track = track;
    c->src = src;
    c->timeline_start = start;
    c->track_begin_ts = 0;
    c->track_end_ts = length;
    c->speed = 1;
    doc->timeline_revision++;
    return c;
  }

  // Rows of 45 points: video rows stacked upwards under a 24-point band and
  // bottom-aligned in the section, audio rows from the top.
  void layout_rows() {
    for (int k = 0; k < 2; k++) {
      bool video = k == 0;
      int64_t n = video ? doc->video_track_count : doc->audio_track_count;
      Timeline_Section_Rows& rows = ctx.rows[k];
      rows.top.assign((size_t)n, 0);
      rows.height.assign((size_t)n, 45);
      float sum = 45.0f * (float)n;
      float top = video ? std::max(24.0f, SECTION_HEIGHT - sum) : 0;
      for (int64_t i = 0; i < n; i++) rows.top[i] = video ? top + 45.0f * (float)(n - 1 - i) : 45.0f * (float)i;
      rows.content_height = sum + (video ? 24 : 15);
    }
  }

  // Both sections in one frame, video above audio.
  void frame() {
    layout_rows();
    timeline_draw_context_begin_frame(&ctx);
    f.frame([&] {
      UI_Context* ui = &f.h.ui;
      UI_Block_Layout l = {};
      l.size[0] = l.size[1] = tl_fill();
      l.layout_direction = UI_Layout_Direction::vertical;
      ui_parent_push(ui, ui_block(ui, l, UI_Block_Style{}));
      for (int k = 0; k < 2; k++) {
        UI_Block_Layout s = {};
        s.size[0] = tl_fill();
        s.size[1] = tl_px(SECTION_HEIGHT);
        ui_parent_push(ui, ui_block(ui, s, UI_Block_Style{}));
        Timeline_Section_Type kind = k == 0 ? Timeline_Section_Type::video : Timeline_Section_Type::audio;
        overlays[k] = timeline_draw_section(&ctx, &panel, kind, timeline_any_solo(doc, k == 0), false, PANEL,
                                            (float)(ctx.playhead_ns / 1e9 * panel.zoom - panel.scroll_x));
        ui_parent_pop(ui);
      }
      ui_parent_pop(ui);
    });
  }

  UI_Block* block(UI_ID id) { return f.block(id); }
  UI_Block* clip_block(const Clip* c) { return block(timeline_clip_block_id(PANEL, c->handle)); }
  UI_Block* area(bool video) { return block(timeline_track_area_id(PANEL, video)); }
  // The text a block holds.
  static std::string text_of(const UI_Block* b) {
    return b && b->text ? std::string(b->text, (size_t)b->text_length) : std::string();
  }
};
