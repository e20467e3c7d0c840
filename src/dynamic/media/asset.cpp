/*
 * Builds, loads, replaces and frees the media and font records of an asset cache, through a table
 * of procedures that the cache calls. A record is made first and loaded afterwards, and a finished
 * load leaves a note in the shared registry context. Notes and replaced media wait there under the
 * context's lock until media_registry_apply_loaded and media_registry_take_replaced collect them,
 * so a load does not change the project's media list itself. Font faces point into the file bytes
 * their record owns, so a font has to be released as a whole.
 */
#include "src/dynamic/media/asset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/platform/file_write.h"
#include "lib/text/font_names.h"
#include "src/dynamic/media/load.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/media/stream_tasks.h"
#include "src/dynamic/timeline/document.h"

namespace {

// Valid only for a cache whose procedures came from media_asset_procedures, which stores its
// context as the user.
Media_Registry_Context* _context(Asset_Cache* cache) { return (Media_Registry_Context*)cache->procedures.user; }

std::string_view _file_name(std::string_view path) {
  // An empty path gives "." and a path without a slash is returned whole. "/clips/a.mov" gives
  // "a.mov" as a view into the path, so the path must outlive the result.
  if (path.empty()) return ".";
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The spare byte keeps the request above zero for an empty text and is not part of the returned
// view. A failed allocation gives an empty view, which asset_make tests for.
std::string_view _arena_text(Asset_Cache* cache, const std::string& text) {
  char* copy = (char*)asset_cache_alloc(cache, text.size() + 1, 1);
  if (!copy) return {};
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

// The rate recorded for the sequence, else the timeline's (recorded while
// the table has room).
int32_t _sequence_rate(Media_Registry_Context* context, Asset_Hash hash) {
  Project_Document* d = context ? context->document : nullptr;
  if (!d) return 0;
  for (int64_t i = 0; i < d->sequence_rate_count; i++) {
    if (d->sequence_rates[i].media == hash) return d->sequence_rates[i].frame_rate;
  }
  int32_t rate = context->timeline ? (int32_t)context->timeline->sequence_timebase : 0;
  // Recording the rate pins it for later loads. A sequence first loaded with a timebase of 24
  // still gets 24 after the timeline changes to 30; once the table is full, a new sequence follows
  // the current timebase at each load.
  if (d->sequence_rate_count < SEQUENCE_RATES_MAX) d->sequence_rates[d->sequence_rate_count++] = {hash, rate};
  return rate;
}

std::string _sequence_display_name(std::string_view file_name, const Media_Sequence& s) {
  std::string prefix, suffix;
  media_sequence_split_name(file_name, s.digit_count, &prefix, &suffix);
  std::string out = prefix;
  media_sequence_write_number(&out, s.start_number, s.digit_count);
  out += "-";
  // The last number is inclusive, hence the minus one: a start of 5 with 10 frames ends at 14, not
  // 15.
  media_sequence_write_number(&out, s.start_number + s.frame_count - 1, s.digit_count);
  out += suffix;
  return out;
}

// The one call into media loading.
bool _load_media(Asset_Cache* cache, Media_File* media) {
  Media_Load_Context context = {};
  context.logger = _context(cache)->logger;
  return media_load_file(media, &context);
}

// Faces in the file: a collection's count, else one (an empty or short file
// is "one face" that then fails to load).
int64_t _font_face_count(const uint8_t* data, size_t size) {
  if (size < 12 || std::memcmp(data, "ttcf", 4) != 0) return 1;
  // The count is stored big-endian in bytes 8 to 11, which is why fewer than 12 bytes are not
  // read: 00 00 00 03 gives 3. Widening before the shift keeps a high top byte from making it
  // negative.
  int64_t n = ((int64_t)data[8] << 24) | ((int64_t)data[9] << 16) | ((int64_t)data[10] << 8) | data[11];
  return n < 1 ? 1 : n;
}

}  // namespace

// Null means that not even the record could be allocated. If only the payload allocation fails,
// the record is returned without it, and the failure shows when the load is executed.
Asset* asset_make(Asset_Cache* cache, std::string_view path, Asset_Hash hash, const Asset_Load_Params& params) {
  Asset* a = asset_new(cache);
  if (!a) return nullptr;
  if (asset_is_font_path(path)) {
    auto* font = (Loaded_Font_File*)asset_cache_alloc(cache, sizeof(Loaded_Font_File), alignof(Loaded_Font_File));
    if (font) a->variant = {Asset_Variant_Tag::font, font};
    return a;
  }
  void* memory = asset_cache_alloc(cache, sizeof(Media_File), 64);
  if (!memory) return a;
  // The object is constructed in memory from the cache, so it must not be deleted. asset_finalize
  // calls its destructor by hand.
  auto* media = new (memory) Media_File();
  media->full_path = std::string(path);
  media->display_path = media->full_path;
  media->file_name = _file_name(path);
  media->stream_tasks_deferred = true;
  media->load_state.store(Media_Load_State::working, std::memory_order_release);
  media->quick_start = params.quick_start;
  media->sequence = params.sequence;
  // A reload keeps its proxy link, and a sequence reloaded by its pattern
  // path keeps its description.
  if (const Media_File* old = asset_get_media(cache, hash)) {
    media->proxy_role = old->proxy_role;
    media->proxy = old->proxy;
    media->use_proxy = old->use_proxy;
    // A description given in the params wins; the old one fills in only when none was given.
    if (media->sequence.frame_count == 0) media->sequence = old->sequence;
  }
  if (media->sequence.frame_count > 0) {
    // Done after the old description may have been taken over, so a given and an inherited
    // sequence both get their rate. If the display name cannot be built, the full path set above
    // stays.
    media->sequence.frame_rate = _sequence_rate(_context(cache), hash);
    std::string_view name = _arena_text(cache, _sequence_display_name(media->file_name, media->sequence));
    if (!name.empty()) media->display_path = std::string(name);
  }
  a->variant = {Asset_Variant_Tag::media, media};
  return a;
}

bool asset_load_execute(Asset_Cache* cache, Asset* asset) {
  switch (asset->variant.tag) {
    case Asset_Variant_Tag::media: return _load_media(cache, (Media_File*)asset->variant.data);
    case Asset_Variant_Tag::font:
      return asset->variant.data && font_load_execute((Loaded_Font_File*)asset->variant.data, asset->path, cache,
                                                      _context(cache) ? _context(cache)->logger : nullptr);
    default: return false;
  }
}

void asset_release_replaced(Asset_Cache* cache, Asset* asset) {
  if (asset->variant.tag != Asset_Variant_Tag::media) return;
  // Decoders, caches and the audio engine may still read it through an
  // older pointer: the removal step frees it on the application thread once
  // it is idle, with the audio paused.
  Media_Registry_Context* context = _context(cache);
  if (!context) return;
  std::lock_guard<std::mutex> hold(context->lock);
  context->replaced.push_back(asset);
}

void asset_on_loaded(Asset_Cache* cache, Asset* asset, bool add_to_project) {
  Media_Registry_Context* context = _context(cache);
  if (!context) return;
  bool font = asset->variant.tag == Asset_Variant_Tag::font;
  // Fonts are noted even when they are not added to the project, because the font list has to
  // learn of them. A media loaded without add_to_project leaves no note.
  if (font || add_to_project) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->loaded.push_back({asset, asset->hash, add_to_project, font, asset->path});
  }
  if (font) return;
  if (context->waveform_changed) context->waveform_changed->store(true, std::memory_order_release);
  if (context->video_gradient_changed) context->video_gradient_changed->store(true, std::memory_order_release);
  // The redraw is requested after both flags are raised, so the frame it causes can already see
  // them.
  if (context->request_redraw) context->request_redraw(context->redraw_user);
}

void asset_finalize(Asset_Cache* cache, Asset* asset) {
  if (asset->variant.tag == Asset_Variant_Tag::font && asset->variant.data) {
    font_asset_free((Loaded_Font_File*)asset->variant.data);
    return;
  }
  if (asset->variant.tag != Asset_Variant_Tag::media) return;
  auto* media = (Media_File*)asset->variant.data;
  Media_Registry_Context* context = _context(cache);
  // The decoders and textures are released while the media is still whole; its load data, analyses
  // and object go after that. Clearing the variant at the end makes a second call return early.
  if (context && context->media_release) context->media_release(context->media_release_user, media);
  media_load_release(media);
  media_stream_analyses_free(media);
  media->~Media_File();
  asset->variant = {};
}

Asset_Procedures media_asset_procedures(Media_Registry_Context* context) {
  Asset_Procedures p = {};
  p.make = asset_make;
  p.execute = asset_load_execute;
  p.release_replaced = asset_release_replaced;
  p.on_loaded = asset_on_loaded;
  p.finalize = asset_finalize;
  p.user = context;
  return p;
}

// A non-null result only says that the record is a media, not that its load has finished;
// _media_loaded asks for that separately.
Media_File* asset_get_media(Asset_Cache* cache, Asset_Hash hash) {
  Asset* a = asset_get(cache, hash);
  return a && a->variant.tag == Asset_Variant_Tag::media ? (Media_File*)a->variant.data : nullptr;
}

Loaded_Font_File* asset_get_font(Asset_Cache* cache, Asset_Hash hash) {
  Asset* a = asset_get(cache, hash);
  return a && a->variant.tag == Asset_Variant_Tag::font ? (Loaded_Font_File*)a->variant.data : nullptr;
}

bool asset_is_font(Asset_Cache* cache, Asset_Hash hash) { return asset_get_font(cache, hash) != nullptr; }

bool font_load_execute(Loaded_Font_File* font, std::string_view path, Asset_Cache* cache, const Logger* logger) {
  std::string p(path), bytes, error;
  // Regular files only and bounded: a FIFO or a device would block or never end.
  if (!file_read_all(p, FONT_FILE_BYTES_MAX, &bytes, &error)) {
    LOG_WARNF(logger, "[font.load] '%s': file read failed (%s)", p.c_str(), error.c_str());
    return false;
  }
  // The faces keep reading these bytes, so they need a copy that outlives the local string. At
  // least one byte is requested because malloc(0) may return null, which would look like a lack of
  // memory.
  auto* data = (uint8_t*)std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!data) {
    LOG_WARNF(logger, "[font.load] '%s': file read failed (out of memory)", p.c_str());
    return false;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  size_t size = bytes.size();
  int64_t count = _font_face_count(data, size);
  font->face_count = 0;
  for (int64_t i = 0; i < count; i++) {
    // The limit counts loaded faces, not file positions, so skipped faces use up no room.
    if (font->face_count == FONT_FILE_FACES_MAX) {
      LOG_WARNF(logger, "[font.load] '%s': face table full at %d, ignoring the remaining %lld", p.c_str(),
                FONT_FILE_FACES_MAX, (long long)(count - i));
      break;
    }
    std::string name;
    if (!font_name(data, size, (int32_t)i, 4, &name) || name.empty()) {
      // A face without the first name falls back on the second; with neither it is skipped without
      // failing the file.
      if (!font_name(data, size, (int32_t)i, 1, &name) || name.empty()) continue;
    }
    Font_Face* face = &font->faces[font->face_count];
    const char* why = nullptr;
    if (!font_load_from_memory(&face->font, data, size, (int32_t)i, &why)) {
      LOG_WARNF(logger, "[font.load] '%s' face=%d: stbtt InitFont failed (%s)", p.c_str(), (int)i, why ? why : "");
      continue;
    }
    // Slots and face numbers drift apart once a face is skipped: if face 1 of 0, 1 and 2 fails,
    // slot 1 holds face 2. Lookups must therefore compare face_index, as font_resolve_chain does.
    face->face_index = (int32_t)i;
    face->name = _arena_text(cache, name);
    font->face_count++;
  }
  if (font->face_count == 0) {
    LOG_WARNF(logger, "[font.load] '%s': no face loaded", p.c_str());
    std::free(data);
    return false;
  }
  // The font takes ownership only now that at least one face uses the bytes. On the failure paths
  // above they are freed here and the font never sees them.
  font->data = data;
  font->size = (int64_t)size;
  return true;
}

void font_asset_free(Loaded_Font_File* font) {
  // The faces are released before the bytes they point into. With the count at 0 and the pointer
  // null afterwards, a second call does nothing.
  for (int32_t i = 0; i < font->face_count; i++) font_release(&font->faces[i].font);
  font->face_count = 0;
  std::free(font->data);
  font->data = nullptr;
  font->size = 0;
}

void font_resolve_chain(Asset_Cache* cache, Asset_Hash hash, int32_t face_index, std::vector<const Font*>* out) {
  if (!out) return;
  out->clear();
  Asset* a = asset_get(cache, hash);
  if (!a || a->variant.tag != Asset_Variant_Tag::font || !a->variant.data) return;
  // Faces are read only once the state says loaded, since the loading code fills the table step by
  // step. Until then the list stays empty.
  if (a->state.load(std::memory_order_acquire) != (int64_t)Asset_State::loaded) return;
  auto* font = (const Loaded_Font_File*)a->variant.data;
  for (int32_t i = 0; i < font->face_count; i++) {
    // A negative face_index selects every face in slot order. With faces 0 and 2 loaded, -1 gives
    // both, 2 gives one and 1 gives none. The pointers lead into the record and end with it.
    if (face_index < 0 || font->faces[i].face_index == face_index) out->push_back(&font->faces[i].font);
  }
}

bool font_asset_remove(Asset_Cache* cache, Asset_Hash hash) {
  Asset* a = asset_get(cache, hash);
  if (!a || a->variant.tag != Asset_Variant_Tag::font || !a->variant.data) return false;
  // A load still running owns the payload until it ends: only a loaded
  // font has bytes to free here.
  if (a->state.load(std::memory_order_acquire) == (int64_t)Asset_State::loaded) {
    font_asset_free((Loaded_Font_File*)a->variant.data);
  }
  asset_cache_remove(cache, hash);
  return true;
}

void project_media_list_add(Project_Document* d, Asset_Hash hash, Bin_ID bin) {
  if (hash == 0) return;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    // A media already listed keeps its bin, and the revision does not move. The same goes for a
    // full table, where the new entry is dropped.
    if (d->active_media[i].hash == hash) return;
  }
  if (d->active_media_count >= ACTIVE_MEDIA_MAX) return;
  d->active_media[d->active_media_count++] = {hash, bin};
  d->media_list_revision++;
}

void media_registry_apply_loaded(Asset_Cache* cache, Project_Document* document,
                                 void (*font_add)(void* user, std::string_view path, Asset_Hash hash),
                                 void* font_user) {
  Media_Registry_Context* context = _context(cache);
  if (!context) return;
  std::vector<Asset_Loaded_Note> notes;
  {
    std::lock_guard<std::mutex> hold(context->lock);
    // The swap keeps the lock short, so font_add and the document work run without it. Notes that
    // arrive meanwhile wait for the next call.
    notes.swap(context->loaded);
  }
  for (const Asset_Loaded_Note& n : notes) {
    // A note counts only if its record is still the current one for the hash. After a quick reload
    // two notes may share a hash, and the older one is dropped here; its pointer is compared but
    // not followed.
    if (asset_get(cache, n.hash) != n.record) continue;
    if (n.font && font_add) font_add(font_user, n.path, n.hash);
    if (n.add_to_project) project_media_list_add(document, n.hash, 0);
  }
}

void media_registry_take_replaced(Media_Registry_Context* context, std::vector<Asset*>* out) {
  std::lock_guard<std::mutex> hold(context->lock);
  // The records are appended to what out already holds, and the queue is emptied under the same
  // lock, so each queued record is handed out once and is then the caller's to free.
  out->insert(out->end(), context->replaced.begin(), context->replaced.end());
  context->replaced.clear();
}
