#pragma once
// The application's half of the asset registry: the four procedures that
// make media and font records, load them, release a record a reload
// replaced and publish a loaded asset to the project.
//
// Loader threads never touch the project: what a load adds to the project
// media list or the font list is queued here and applied by the frame, and a
// replaced media is handed to the removal step, which frees it on the
// application thread once nothing uses it.

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "lib/asset/asset.h"
#include "lib/text/font.h"
#include "src/dynamic/media/media.h"

struct Timeline_Document;

constexpr int32_t FONT_FILE_FACES_MAX = 32;
// Font files larger than this are refused before anything is read.
constexpr int64_t FONT_FILE_BYTES_MAX = 256ll << 20;

struct Font_Face {
  int32_t face_index;     // the face's index in the file's collection
  std::string_view name;  // full name, else family name (registry arena)
  Font font;              // parsed over the file's `data`
};

// A font asset's payload (zeroed by `asset_make`): the whole file and the
// faces that loaded, in collection order. The faces read `data`, so they
// are unusable once it is freed.
struct Loaded_Font_File {
  uint8_t* data;  // malloc'd; freed by `font_asset_free` and the finalizer
  int64_t size;
  Font_Face faces[FONT_FILE_FACES_MAX];
  int32_t face_count;
};

struct Asset_Loaded_Note {
  Asset* record;  // applied only while still the registered record
  Asset_Hash hash;
  bool add_to_project;
  bool font;
  std::string_view path;  // the registry's copy (never freed)
};

// The cache's `user`: what the procedures read and where they leave work
// for the application thread.
struct Media_Registry_Context {
  // Read by `asset_make` on the registering thread (the application thread
  // or a caller it waits for): the sequence frame-rate table and the rate.
  Project_Document* document = nullptr;
  const Timeline_Document* timeline = nullptr;
  std::atomic<bool>* waveform_changed = nullptr;
  std::atomic<bool>* video_gradient_changed = nullptr;
  void (*request_redraw)(void* user) = nullptr;
  void* redraw_user = nullptr;
  const Logger* logger = nullptr;  // for the loaders
  // Frees what the program made for a media beyond its load (decoders,
  // frame caches, textures) before the record goes; may be null.
  void (*media_release)(void* user, Media_File* media) = nullptr;
  void* media_release_user = nullptr;
  std::mutex lock;  // over the two lists below
  std::vector<Asset_Loaded_Note> loaded;
  std::vector<Asset*> replaced;  // media records a reload replaced
};

Asset* asset_make(Asset_Cache* cache, std::string_view path, Asset_Hash hash, const Asset_Load_Params& params);
bool asset_load_execute(Asset_Cache* cache, Asset* asset);
void asset_release_replaced(Asset_Cache* cache, Asset* asset);
void asset_on_loaded(Asset_Cache* cache, Asset* asset, bool add_to_project);
// End of the process: what a record's payload still holds.
void asset_finalize(Asset_Cache* cache, Asset* asset);
// The four procedures and the finalizer, with `context` as their user.
Asset_Procedures media_asset_procedures(Media_Registry_Context* context);

// The media record of `hash`; null for fonts, unknown hashes and 0.
Media_File* asset_get_media(Asset_Cache* cache, Asset_Hash hash);
Loaded_Font_File* asset_get_font(Asset_Cache* cache, Asset_Hash hash);
// Whether the registry knows `hash` as a font file.
bool asset_is_font(Asset_Cache* cache, Asset_Hash hash);

// The font loader (a loader thread): reads the file at `path` and parses its
// faces; false, with nothing held and a warning logged, when no face loads.
bool font_load_execute(Loaded_Font_File* font, std::string_view path, Asset_Cache* cache, const Logger* logger);
// Releases the faces and frees the file bytes; the payload keeps no data.
void font_asset_free(Loaded_Font_File* font);
// Fills `out` with the faces a text clip of font `hash` uses: every face
// for a negative `face_index`, else the face with that index. Empty unless
// the asset is a loaded font. The pointers are good for this frame only.
void font_resolve_chain(Asset_Cache* cache, Asset_Hash hash, int32_t face_index, std::vector<const Font*>* out);
// Takes a font asset out of the registry and frees its bytes (application
// thread). False when `hash` names no font asset.
bool font_asset_remove(Asset_Cache* cache, Asset_Hash hash);
inline bool asset_in_flight(const Asset* asset) {
  return asset && asset->state.load(std::memory_order_acquire) == (int64_t)Asset_State::loading;
}

// Appends (hash, bin) unless the hash is listed or the list is full.
void project_media_list_add(Project_Document* document, Asset_Hash hash, Bin_ID bin);
// Frame step: the loaders' additions to the project media list, and the
// font files for `font_add` (may be null). A note whose record is no longer
// registered (a teardown came in between) is dropped.
void media_registry_apply_loaded(Asset_Cache* cache, Project_Document* document,
                                 void (*font_add)(void* user, std::string_view path, Asset_Hash hash),
                                 void* font_user);
// Takes the replaced media records the loaders handed over.
void media_registry_take_replaced(Media_Registry_Context* context, std::vector<Asset*>* out);
