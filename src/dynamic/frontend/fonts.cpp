#include "src/dynamic/frontend/fonts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <new>

#include "lib/platform/log.h"
#include "lib/platform/platform.h"
#include "lib/platform/pool.h"
#include "lib/text/woff2.h"

namespace {

constexpr uint32_t _slot(UI_Font_Style style) { return 1u << (uint32_t)style; }
constexpr uint32_t TEXT_REGULAR = _slot(UI_Font_Style::regular) | _slot(UI_Font_Style::medium);
constexpr uint32_t TEXT_STRONG = _slot(UI_Font_Style::regular_semibold) | _slot(UI_Font_Style::regular_bold);
constexpr uint32_t MONO = _slot(UI_Font_Style::mono);

constexpr const char* DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* DEJAVU_SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* NOTO_CJK_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
constexpr const char* WQY_MICROHEI = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
// Faces of the Noto Sans CJK collections: each covers all of CJK, with the
// glyph forms of its language.
constexpr int32_t NOTO_CJK_JP = 0, NOTO_CJK_KR = 1, NOTO_CJK_SC = 2;
// WenQuanYi Micro Hei's collection: the proportional face, then the mono.
constexpr int32_t WQY_PROPORTIONAL = 0, WQY_MONO = 1;

bool _exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// The decoded face of one slot, or null; 16-byte aligned, as the loader
// reads tables in place.
uint8_t* _decode(const Interface_Font_File& file, size_t* size) {
  size_t decoded_size = text_woff2_decoded_size(file.data, file.size);
  if (decoded_size == 0) return nullptr;
  size_t capacity = (decoded_size + 15) & ~(size_t)15;
  auto* buffer = (uint8_t*)std::aligned_alloc(16, capacity);
  if (!buffer) return nullptr;
  *size = text_woff2_decode(file.data, file.size, buffer, capacity);
  if (*size == 0) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace

const int32_t INTERFACE_SLOT_FILES[UI_FONT_STYLE_COUNT] = {0, 1, 2, 1, 3, 4};

// Font Awesome 4.7 code points. The keyframe layers of one shape share its
// solid glyph; their outline is the hollow twin where the set has one.
const uint32_t INTERFACE_ICON_CODEPOINTS[UI_ICON_GLYPH_COUNT] = {
    0xF179,  // apple_logo: apple
    0xF008,  // tarno_b: film
    0xF03D,  // tarno_text_logo: video-camera
    0xF017,  // clock: clock-o
    0xF013,  // cogwheel: cog
    0xF0C5,  // copy: files-o
    0xF040,  // edit: pencil
    0xF06E,  // eye: eye
    0xF07B,  // folder: folder
    0xF0D0,  // fx: magic
    0xF085,  // gear: cogs
    0xF03E,  // image: picture-o
    0xF1DE,  // inspector: sliders
    0xF11C,  // keymap_command: keyboard-o (Ctrl)
    0xF0A5,  // keymap_mouse_left: hand-o-left
    0xF0A6,  // keymap_mouse_middle: hand-o-up
    0xF0A4,  // keymap_mouse_right: hand-o-right
    0xF07D,  // keymap_mouse_scroll: arrows-v
    0xF126,  // keymap_option: code-fork (Alt)
    0xF062,  // keymap_shift: arrow-up
    0xF0D8,  // keymap_uparrow: caret-up
    0xF0D9,  // kf_ease_in_0: caret-left
    0xF0D9,  // kf_ease_in_1
    0xF0D9,  // kf_ease_in_background
    0xF191,  // kf_ease_in_outline: caret-square-o-left
    0xF0DA,  // kf_ease_out_0: caret-right
    0xF0DA,  // kf_ease_out_1
    0xF0DA,  // kf_ease_out_background
    0xF152,  // kf_ease_out_outline: caret-square-o-right
    0xF111,  // kf_easy_ease_0: circle
    0xF111,  // kf_easy_ease_1
    0xF111,  // kf_easy_ease_background
    0xF10C,  // kf_easy_ease_outline: circle-o
    0xF0C8,  // kf_hold_0: square
    0xF0C8,  // kf_hold_1
    0xF096,  // kf_hold_outline: square-o
    0xF219,  // kf_linear_0: diamond
    0xF219,  // kf_linear_1
    0xF219,  // kf_linear_outline
    0xF0E7,  // kf_swish_0: bolt
    0xF0E7,  // kf_swish_1
    0xF0E7,  // kf_swish_background
    0xF0E7,  // kf_swish_outline
    0xF0C1,  // link: link
    0xF023,  // lock_closed: lock
    0xF09C,  // lock_open: unlock
    0xF1C8,  // media: file-video-o
    0xF108,  // monitor: desktop
    0xF07C,  // open: folder-open
    0xF1FB,  // picker: eyedropper
    0xF08D,  // pin_off: thumb-tack (the checkbox's colour tells the state)
    0xF08D,  // pin_on: thumb-tack
    0xF021,  // play_and_return: refresh
    0xF178,  // play_and_stop: long-arrow-right
    0xF0E2,  // rotate_ccw: undo
    0xF01E,  // rotate_cw: repeat
    0xF0C7,  // save: floppy-o
    0xF1B2,  // hollisand_logo: cube
    0xF028,  // speaker_active: volume-up
    0xF026,  // speaker_muted: volume-off
    0xF0EC,  // sync: exchange
    0xF127,  // sync_broken: chain-broken
    0xF036,  // timeline: align-left
    0xF1FE,  // wave_peak: area-chart
    0xF201,  // wave_rms: line-chart
    0xF002,  // tovask_1to1: search
    0xF00E,  // tovask_1to1_resize: search-plus
    0xF065,  // tovask_fill: expand
    0xF066,  // tovask_fit: compress
    0xF1C5,  // tovask_logo: file-image-o
};

const Font_Codepoint_Map INTERFACE_ICON_MAP = {(uint32_t)UI_ICON_FIRST, (uint32_t)UI_ICON_GLYPH_COUNT,
                                               INTERFACE_ICON_CODEPOINTS};

// Latin, Greek, Cyrillic, Arabic and Hebrew first, then Japanese, Chinese
// and Korean forms of CJK, then a face most Debian systems have for CJK.
// The icon slot gets none.
const Interface_Font_Fallback INTERFACE_FONT_FALLBACKS[] = {
    {DEJAVU_SANS, 0, TEXT_REGULAR | MONO},
    {DEJAVU_SANS_BOLD, 0, TEXT_STRONG},
    {NOTO_CJK, NOTO_CJK_JP, TEXT_REGULAR | MONO},
    {NOTO_CJK_BOLD, NOTO_CJK_JP, TEXT_STRONG},
    {NOTO_CJK, NOTO_CJK_SC, TEXT_REGULAR | MONO},
    {NOTO_CJK_BOLD, NOTO_CJK_SC, TEXT_STRONG},
    {NOTO_CJK, NOTO_CJK_KR, TEXT_REGULAR | MONO},
    {NOTO_CJK_BOLD, NOTO_CJK_KR, TEXT_STRONG},
    {WQY_MICROHEI, WQY_PROPORTIONAL, TEXT_REGULAR | TEXT_STRONG},
    {WQY_MICROHEI, WQY_MONO, MONO},
};
const int32_t INTERFACE_FONT_FALLBACK_COUNT =
    (int32_t)(sizeof INTERFACE_FONT_FALLBACKS / sizeof INTERFACE_FONT_FALLBACKS[0]);

Interface_Fonts* interface_fonts_build(const Interface_Font_File* files, int32_t file_count,
                                       const Interface_Font_Fallback* fallbacks, int32_t fallback_count,
                                       const Logger* logger) {
  auto* fonts = new (std::nothrow) Interface_Fonts();
  if (!fonts) return nullptr;
  ui_font_table_init(&fonts->table, logger);
  for (int32_t slot = 0; slot < UI_FONT_STYLE_COUNT; slot++) {
    fonts->slots[slot] = -1;
    fonts->decoded[slot] = nullptr;
    int32_t at = INTERFACE_SLOT_FILES[slot];
    if (at < 0 || at >= file_count) continue;
    size_t size = 0;
    uint8_t* bytes = _decode(files[at], &size);
    if (!bytes) {
      if (logger) LOG_WARNF(logger, "[ui] built-in font %s does not decode", files[at].name);
      continue;
    }
    Font font;
    const char* why = nullptr;
    if (!font_load_from_memory(&font, bytes, size, 0, &why)) {
      if (logger) LOG_WARNF(logger, "[ui] built-in font %s does not load: %s", files[at].name, why ? why : "");
      std::free(bytes);
      continue;
    }
    if (slot == (int32_t)UI_Font_Style::icon && !font_set_codepoint_map(&font, &INTERFACE_ICON_MAP) && logger) {
      LOG_WARNF(logger, "[ui] the icon font's code point table could not be installed");
    }
    int32_t index = ui_font_add(&fonts->table, font);
    if (index < 0) {
      font_release(&font);
      std::free(bytes);
      continue;
    }
    fonts->slots[slot] = index;
    fonts->decoded[slot] = bytes;
  }

  for (int32_t i = 0; i < fallback_count; i++) {
    const Interface_Font_Fallback& fallback = fallbacks[i];
    // Which of these faces a system has varies; a missing one is no fault.
    if (!_exists(fallback.path)) continue;
    int32_t targets[UI_FONT_STYLE_COUNT];
    int32_t target_count = 0;
    // An icon the icon font lacks must show as missing, not as a letter.
    uint32_t slots = fallback.slots & ~_slot(UI_Font_Style::icon);
    for (int32_t slot = 0; slot < UI_FONT_STYLE_COUNT; slot++) {
      if ((slots & (1u << slot)) && fonts->slots[slot] >= 0) targets[target_count++] = fonts->slots[slot];
    }
    if (target_count == 0) continue;
    ui_font_push_fallback_from_file(&fonts->table, fallback.path, fallback.face, targets, target_count);
  }
  return fonts;
}

void interface_fonts_destroy(Interface_Fonts* fonts) {
  if (!fonts) return;
  ui_font_table_fini(&fonts->table);
  for (uint8_t* bytes : fonts->decoded) std::free(bytes);
  delete fonts;
}

void interface_fonts_publish(Interface_Fonts_Handoff* handoff, Interface_Fonts* fonts) {
  Interface_Fonts* none = nullptr;
  if (!handoff->ready.compare_exchange_strong(none, fonts, std::memory_order_release, std::memory_order_relaxed)) {
    interface_fonts_destroy(fonts);
  }
}

bool interface_fonts_install(Interface_Fonts_Handoff* handoff, Interface_Fonts** installed, UI_Widget_Theme* style) {
  if (*installed) return false;
  Interface_Fonts* fonts = handoff->ready.load(std::memory_order_acquire);
  if (!fonts) return false;
  *installed = fonts;
  for (int32_t slot = 0; slot < UI_FONT_STYLE_COUNT; slot++) style->fonts[slot] = fonts->slots[slot];
  int32_t loaded = 0;
  for (int32_t index : fonts->slots) loaded += index >= 0;
  if (handoff->logger) {
    LOG_INFOF(handoff->logger, "[ui] interface fonts installed: %d of %d slots, %d fonts with fallbacks", loaded,
              UI_FONT_STYLE_COUNT, fonts->table.count);
  }
  return true;
}

void interface_fonts_handoff_fini(Interface_Fonts_Handoff* handoff) {
  interface_fonts_destroy(handoff->ready.exchange(nullptr, std::memory_order_acquire));
}

void ui_thread_init_fonts(Pool_Task* task) {
  auto* handoff = (Interface_Fonts_Handoff*)task->data;
  Interface_Fonts* fonts = interface_fonts_build(INTERFACE_FONT_FILES, INTERFACE_FONT_FILE_COUNT,
                                                 INTERFACE_FONT_FALLBACKS, INTERFACE_FONT_FALLBACK_COUNT,
                                                 handoff->logger);
  if (!fonts) {
    if (handoff->logger) LOG_ERRORF(handoff->logger, "[ui] no memory for the interface fonts");
    return;
  }
  interface_fonts_publish(handoff, fonts);
  if (handoff->platform) platform_request_redraw(handoff->platform);
}
