#pragma once
// The media side of the asset registry: the `Media_File` record every media
// asset carries, and what the project document, the undo history and the
// timeline ask of the registered media. Everything here takes the registry
// (and the document it must change) directly; the application wires these
// into the services tables of the project, its files and the timeline.
//
// Until media files are probed, a registered media has no streams: it is
// known by its path, sequence description and proxy link, which is what
// saving, loading, undo and relinking need to keep.

#include <string>

#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/timeline/document.h"

// Releases what a media's streams hold; the record and its paths stay.
void media_deinit_by_media_file(Media_File* media);

// Loaded: probed with success (its streams are known).
bool media_is_loaded(const Media_File* media);
// The recorded stream with the file's stream index; null when none.
const Media_Stream* media_stream_find(const Media_File* media, int32_t stream_index);
inline Media_Stream* media_stream_find(Media_File* media, int32_t stream_index) {
  return const_cast<Media_Stream*>(media_stream_find((const Media_File*)media, stream_index));
}

// The undo history's view of one media list entry; false when the hash is
// not a registered media file. The path stays valid while the record lives.
bool media_history_entry(Asset_Cache* registry, Asset_Hash hash, History_Media* out);
// Writes a snapshot's proxy link back; registers the file again under its
// path first when the registry no longer knows it.
void media_history_restore(Asset_Cache* registry, const History_Media* entry);

// Appends `number` zero-padded to `digits` digits (at least one).
void media_sequence_write_number(std::string* out, int32_t number, int32_t digits);
// `prefix` and `suffix` of an image-sequence file name around its number
// pattern ("%04d" for 4 digits, "%d" for none); the whole name as prefix
// when the pattern does not occur.
void media_sequence_split_name(std::string_view name, int32_t digits, std::string* prefix, std::string* suffix);
// The file of frame `number` of the sequence whose pattern path is
// `pattern` ("%%" in the pattern stands for one "%").
std::string media_sequence_frame_path(const std::string& pattern, int32_t digits, int32_t number);

// Relinking: `to` takes over the proxy link of `from`, and a source whose
// proxy was `from` now names `to`.
void proxy_link_transfer(Asset_Cache* registry, const Project_Document* document, Asset_Hash from,
                         Asset_Hash to);

// Points every live clip of a loaded media at a stream of the kind its type
// shows, when the stream it names is missing or of another kind.
void clips_resolve_stream_ids(Asset_Cache* registry, Timeline_Document* doc);

// What the timeline asks of a media: its summary and one stream; false while
// the media is not loaded or has no such stream.
bool media_info_get(Asset_Cache* registry, Asset_Hash hash, Media_Info* out);
bool media_stream_info_get(Asset_Cache* registry, Asset_Hash hash, int32_t stream_index, Media_Stream_Info* out);
// The listed media whose proxy is `proxy`, and its stream of the same kind
// as the proxy's stream `stream_index`.
bool media_proxy_source(Asset_Cache* registry, const Project_Document* document, Asset_Hash proxy,
                        int32_t stream_index, Asset_Hash* source, int32_t* source_stream);
