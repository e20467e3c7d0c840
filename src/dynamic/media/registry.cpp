/*
 * Looks up registered media by hash to answer the undo history and the timeline, and writes proxy
 * links and clip stream choices back. A stream is identified by its recorded index, not its place
 * in the array, and loops over streams stop at MEDIA_STREAMS_MAX. The two functions that rewrite
 * proxy links finish with asset_cache_touch. Image sequence paths are built by splitting a pattern
 * name around its number token and writing the frame number in between.
 */
#include "src/dynamic/media/registry.h"

#include <cstdio>
#include <new>

#include "src/dynamic/media/load.h"
#include "src/dynamic/media/stream_tasks.h"
#include "src/dynamic/timeline/clip.h"

void media_deinit_by_media_file(Media_File* media) {
  // the decoders, frame caches and textures were freed first (media_release)
  media_load_release(media);
  media_stream_analyses_free(media);
  // The record outlives this call; with a count of zero, media_stream_find returns null for it
  // instead of reaching freed stream data.
  media->stream_count = 0;
}

const Media_Stream* media_stream_find(const Media_File* media, int32_t stream_index) {
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    // With streams recorded as 0 and 2, asking for 2 returns the second array element.
    if (media->streams[i].index == stream_index) return &media->streams[i];
  }
  return nullptr;
}

bool media_is_loaded(const Media_File* media) {
  // Acquire makes the stream fields written before a release store of this state visible to the
  // caller.
  Media_Load_State state = media->load_state.load(std::memory_order_acquire);
  return state == Media_Load_State::success || state == Media_Load_State::done;
}

bool media_history_entry(Asset_Cache* registry, Asset_Hash hash, History_Media* out) {
  const Media_File* media = asset_get_media(registry, hash);
  if (!media) return false;
  *out = {};
  out->hash = hash;
  // Borrowed from the record's string, so changing full_path can invalidate the pointer as well.
  out->path = media->full_path.c_str();
  out->path_length = (int64_t)media->full_path.size();
  out->sequence = media->sequence;
  out->proxy_role = media->proxy_role;
  out->proxy = media->proxy;
  out->use_proxy = media->use_proxy;
  return true;
}

void media_history_restore(Asset_Cache* registry, const History_Media* entry) {
  Media_File* media = asset_get_media(registry, entry->hash);
  // An entry without a path cannot be registered again, and the restore then ends without effect.
  if (!media && entry->path && entry->path_length > 0) {
    std::string path(entry->path, (size_t)entry->path_length);
    Asset_Load_Params params = {};
    // A plain file has no frames in its entry and keeps the default parameters.
    if (entry->sequence.frame_count > 0) params.sequence = entry->sequence;
    asset_load_with_hash(registry, path, params, true);
    // Looked up by the entry's own hash: if the load did not register the file under it, the link
    // is not written.
    media = asset_get_media(registry, entry->hash);
  }
  if (!media) return;
  media->proxy_role = entry->proxy_role;
  media->proxy = entry->proxy;
  media->use_proxy = entry->use_proxy;
  asset_cache_touch(registry);
}

namespace {

std::string _number_pattern(int32_t digits) {
  if (digits < 1) return "%d";
  char token[32];
  // The doubled percent prints as one, so 4 digits give the token "%04d".
  std::snprintf(token, sizeof token, "%%0%dd", (int)digits);
  return token;
}

Media_Stream_Kind _kind_of(Clip_Type type) {
  switch (type) {
    case Clip_Type::video: return Media_Stream_Kind::video;
    case Clip_Type::audio: return Media_Stream_Kind::audio;
    case Clip_Type::image: return Media_Stream_Kind::picture;
    // Callers take none as "shows no media stream" and leave such clips alone.
    default: return Media_Stream_Kind::none;
  }
}

}  // namespace

void media_sequence_write_number(std::string* out, int32_t number, int32_t digits) {
  char text[32];
  // The digits are a minimum width: with 4, the number 7 becomes "0007" and 12345 stays whole.
  std::snprintf(text, sizeof text, "%0*d", digits < 1 ? 1 : (int)digits, (int)number);
  *out += text;
}

void media_sequence_split_name(std::string_view name, int32_t digits, std::string* prefix, std::string* suffix) {
  std::string token = _number_pattern(digits);
  // Takes the first exact match: "shot_%04d.png" with 4 digits splits into "shot_" and ".png",
  // while with 3 digits nothing matches and the whole name is the prefix.
  size_t at = name.find(token);
  if (at == std::string_view::npos) {
    *prefix = std::string(name);
    suffix->clear();
    return;
  }
  *prefix = std::string(name.substr(0, at));
  *suffix = std::string(name.substr(at + token.size()));
}

std::string media_sequence_frame_path(const std::string& pattern, int32_t digits, int32_t number) {
  size_t slash = pattern.rfind('/');
  // The token is searched in the name alone, so one in a folder name is not replaced.
  // "/a/shot_%04d.png" with 4 digits and frame 7 gives "/a/shot_0007.png".
  std::string_view name = slash == std::string::npos ? std::string_view(pattern)
                                                      : std::string_view(pattern).substr(slash + 1);
  std::string prefix, suffix;
  media_sequence_split_name(name, digits, &prefix, &suffix);
  std::string path;
  if (slash != std::string::npos) path = slash == 0 ? std::string("/") : pattern.substr(0, slash);
  path += "/";
  path += prefix;
  media_sequence_write_number(&path, number, digits);
  path += suffix;
  std::string out;
  out.reserve(path.size());
  // Unescapes folders and name together, after the number is in place: "100%%" becomes "100%".
  // Skipping the second sign keeps a run of four from shrinking to one.
  for (size_t i = 0; i < path.size(); i++) {
    out += path[i];
    if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == '%') i++;
  }
  return out;
}

void proxy_link_transfer(Asset_Cache* registry, const Project_Document* document, Asset_Hash from,
                         Asset_Hash to) {
  Media_File* old_media = asset_get_media(registry, from);
  Media_File* new_media = asset_get_media(registry, to);
  // Copying the link needs both records, but the pass below runs even when one is gone, so a
  // source can still be pointed at the new hash.
  if (old_media && new_media) {
    new_media->proxy_role = old_media->proxy_role;
    new_media->proxy = old_media->proxy;
    new_media->use_proxy = old_media->use_proxy;
  }
  for (int64_t i = 0; i < document->active_media_count; i++) {
    Media_File* source = asset_get_media(registry, document->active_media[i].hash);
    if (source && source->proxy == from) {
      source->proxy = to;
      // One source is expected per proxy; later media naming the same one are not changed.
      break;
    }
  }
  asset_cache_touch(registry);
}

void clips_resolve_stream_ids(Asset_Cache* registry, Timeline_Document* doc) {
  // Clip slots count from 1, and highest_index itself is a valid slot.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    Clip* clip = &doc->clips.records[i];
    Media_Stream_Kind kind = _kind_of(clip->type);
    if (kind == Media_Stream_Kind::none) continue;
    const Media_File* media = asset_get_media(registry, clip->src);
    // Streams are unknown until the load succeeds; such clips stay as they are and can be fixed by
    // a later call.
    if (!media || !media_is_loaded(media)) continue;
    const Media_Stream* named = media_stream_find(media, clip->stream_index);
    // A fitting choice is kept, so a clip on the second audio stream is not moved to the first.
    if (named && named->kind == kind) continue;
    for (int32_t k = 0; k < media->stream_count && k < MEDIA_STREAMS_MAX; k++) {
      const Media_Stream& s = media->streams[k];
      if (s.kind != kind) continue;
      clip->stream_index = s.index;
      // A video clip carries its own copy of the time base, which must follow the stream it now
      // names.
      if (clip->type == Clip_Type::video) {
        clip->time_base_num = s.time_base_num;
        clip->time_base_den = s.time_base_den;
      }
      break;
    }
  }
}

bool media_info_get(Asset_Cache* registry, Asset_Hash hash, Media_Info* out) {
  const Media_File* media = asset_get_media(registry, hash);
  // Both getters leave `out` untouched when they return false.
  if (!media || !media_is_loaded(media)) return false;
  *out = {};
  out->duration_us = media->duration_us;
  out->proxy = media->proxy;
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    if (media->streams[i].kind == Media_Stream_Kind::picture) out->has_image_stream = true;
  }
  return true;
}

bool media_stream_info_get(Asset_Cache* registry, Asset_Hash hash, int32_t stream_index, Media_Stream_Info* out) {
  const Media_File* media = asset_get_media(registry, hash);
  if (!media || !media_is_loaded(media)) return false;
  const Media_Stream* s = media_stream_find(media, stream_index);
  if (!s) return false;
  *out = {};
  out->is_video = s->kind == Media_Stream_Kind::video;
  out->time_base_num = s->time_base_num;
  out->time_base_den = s->time_base_den;
  out->avg_frame_rate_num = s->avg_frame_rate_num;
  out->avg_frame_rate_den = s->avg_frame_rate_den;
  out->sample_aspect_num = s->sample_aspect_num;
  out->sample_aspect_den = s->sample_aspect_den;
  out->coded_width = s->coded_width;
  out->coded_height = s->coded_height;
  out->rotation = s->rotation;
  return true;
}

bool media_proxy_source(Asset_Cache* registry, const Project_Document* document, Asset_Hash proxy,
                        int32_t stream_index, Asset_Hash* source, int32_t* source_stream) {
  // Unlinked media hold 0 in `proxy`, so a search for 0 would match the first of them.
  if (!proxy) return false;
  const Media_File* proxy_media = asset_get_media(registry, proxy);
  const Media_Stream* proxy_stream = proxy_media ? media_stream_find(proxy_media, stream_index) : nullptr;
  for (int64_t i = 0; i < document->active_media_count; i++) {
    Asset_Hash hash = document->active_media[i].hash;
    const Media_File* media = asset_get_media(registry, hash);
    if (!media || media->proxy != proxy) continue;
    // Checked after the source is found: a proxy that is unregistered or lacks this stream gives
    // false.
    if (!proxy_stream) return false;
    // the stream of the same kind and the same place among streams of that kind
    int32_t ordinal = 0;
    // Counts the streams of that kind ahead of the proxy's. For video, audio, audio and the last
    // one asked, the ordinal is 1, which picks the source's second audio stream.
    for (int32_t k = 0; k < proxy_media->stream_count && k < MEDIA_STREAMS_MAX; k++) {
      if (&proxy_media->streams[k] == proxy_stream) break;
      if (proxy_media->streams[k].kind == proxy_stream->kind) ordinal++;
    }
    for (int32_t k = 0; k < media->stream_count && k < MEDIA_STREAMS_MAX; k++) {
      if (media->streams[k].kind != proxy_stream->kind) continue;
      // Tests before lowering: an ordinal of 1 passes over the first match and stops at the
      // second.
      if (ordinal-- == 0) {
        *source = hash;
        *source_stream = media->streams[k].index;
        return true;
      }
    }
    return false;
  }
  return false;
}
