#pragma once
// The interface fonts: the built-in faces of the style's six font slots and
// the system faces chained behind them for the scripts they lack.
//
// A start-up task builds everything into a private record and publishes it
// once; the application thread takes it between frames and only then points
// the style's slots at it. Until then the slots stay -1 and the interface
// draws no text, so no reader ever sees a table that is still growing.
//
// Who owns what: an `Interface_Fonts` owns its font table and the decoded
// bytes of the built-in faces; the embedded WOFF2 bytes are static.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/ui/fonts.h"
#include "lib/ui/icon.h"
#include "lib/ui/theme.h"

struct Logger;
struct Platform_State;
struct Pool_Task;

// One embedded WOFF2 file; the build makes the table.
struct Interface_Font_File {
  const char* name;
  const uint8_t* data;
  size_t size;
};
// In decoding order: regular, semibold, bold, mono, icon.
extern const Interface_Font_File INTERFACE_FONT_FILES[];
extern const int32_t INTERFACE_FONT_FILE_COUNT;

// The embedded file each slot is decoded from, by `UI_Font_Style`; the
// semibold file is decoded twice, for `regular_semibold` and `medium`.
extern const int32_t INTERFACE_SLOT_FILES[UI_FONT_STYLE_COUNT];

// The icon font's code point for every icon, by `UI_Icon` from
// UI_ICON_FIRST: the icon font looks icons up through this table.
extern const uint32_t INTERFACE_ICON_CODEPOINTS[UI_ICON_GLYPH_COUNT];
extern const Font_Codepoint_Map INTERFACE_ICON_MAP;

// A system face chained behind the slots of `slots` (bit N: `UI_Font_Style`
// N; the icon slot's bit is ignored). A file that is not there is skipped.
struct Interface_Font_Fallback {
  const char* path;
  int32_t face;
  uint32_t slots;
};
extern const Interface_Font_Fallback INTERFACE_FONT_FALLBACKS[];
extern const int32_t INTERFACE_FONT_FALLBACK_COUNT;

struct Interface_Fonts {
  UI_Font_Table table;
  int32_t slots[UI_FONT_STYLE_COUNT];  // font indices; -1: that face did not load
  uint8_t* decoded[UI_FONT_STYLE_COUNT];  // each slot's TrueType bytes, 16-byte aligned
};

// Decodes `files` into the slots (a file that does not decode leaves its
// slot at -1) and chains the fallbacks whose files exist. Null only when
// memory runs out.
Interface_Fonts* interface_fonts_build(const Interface_Font_File* files, int32_t file_count,
                                       const Interface_Font_Fallback* fallbacks, int32_t fallback_count,
                                       const Logger* logger);
void interface_fonts_destroy(Interface_Fonts* fonts);  // null is fine

// The one hand-over from the font task to the application thread. It owns
// the published fonts, installed or not.
struct Interface_Fonts_Handoff {
  // Stored once by the task (release), read by the application thread
  // (acquire); the task never touches the record after storing it.
  std::atomic<Interface_Fonts*> ready;
  const Logger* logger;  // may be null
  // May be null; asked for a frame once the fonts are published, so an idle
  // editor installs them and draws its text without waiting for input.
  Platform_State* platform;
};

// The task's side: publishes `fonts`; a second publication is dropped.
void interface_fonts_publish(Interface_Fonts_Handoff* handoff, Interface_Fonts* fonts);
// The application thread's side: once the task has published, points
// `*installed` at the fonts (still the hand-over's) and writes the style's
// slots. True in the call that installed them.
bool interface_fonts_install(Interface_Fonts_Handoff* handoff, Interface_Fonts** installed,
                             UI_Widget_Theme* style);
// Frees what was published, once the task can no longer run.
void interface_fonts_handoff_fini(Interface_Fonts_Handoff* handoff);

// Pool task with the hand-over (`Interface_Fonts_Handoff*`) as data: builds
// the built-in fonts and the fallbacks and publishes them.
void ui_thread_init_fonts(Pool_Task* task);
