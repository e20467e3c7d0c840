// Media, bin and proxy commands: the project's media files, their bins, their
// audio levels and their proxies. Loading, removal and proxy work run in the
// background; replies give the state of the moment and clients poll
// media.get for the outcome.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <limits.h>
#include <sys/stat.h>

#include "src/dynamic/media/asset.h"
#include "lib/hash/hash.h"
#include "src/dynamic/media/import.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/media/waveform.h"
#include "lib/container/half.h"
#include "src/dynamic/project/bins.h"
#include "src/dynamic/scripting/commands_common.h"
#include "src/dynamic/scripting/commands_media.h"
#include "src/dynamic/translate.h"

namespace {

// The value_count in each type below is written by hand, so a name added here needs the count
// raised with it.
const char* const LOAD_STATE_NAMES[] = {"none", "working", "success", "fail", "done"};
const char* const PROXY_ROLE_NAMES[] = {"none", "source", "proxy"};

// The width comes from sizeof, so it follows the C++ enumeration if its underlying type changes.
const Script_Type LOAD_STATE_TYPE{.kind = Script_Type_Kind::enumeration,
                                  .name = "Media_Load_State",
                                  .width = sizeof(Media_Load_State),
                                  .values = LOAD_STATE_NAMES,
                                  .value_count = 5};
const Script_Type PROXY_ROLE_TYPE{.kind = Script_Type_Kind::enumeration,
                                  .name = "Proxy_Role",
                                  .width = sizeof(Proxy_Role),
                                  .values = PROXY_ROLE_NAMES,
                                  .value_count = 3};

// The macro uses one name for both the reply key and the member offset, so the two cannot drift
// apart. The type is still chosen by hand and must match the member's C++ type.
#define STREAM_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Stream, name)}
const Script_Field STREAM_FIELDS[] = {
    STREAM_FIELD(index, &SCRIPT_TYPE_I32),       STREAM_FIELD(type, &SCRIPT_TYPE_CLIP_TYPE),
    STREAM_FIELD(width, &SCRIPT_TYPE_I32),       STREAM_FIELD(height, &SCRIPT_TYPE_I32),
    STREAM_FIELD(frame_rate, &SCRIPT_TYPE_F64),  STREAM_FIELD(sample_rate, &SCRIPT_TYPE_I32),
    STREAM_FIELD(channels, &SCRIPT_TYPE_I32),
};
#undef STREAM_FIELD
// The field_count must equal the rows of STREAM_FIELDS, here 7. A row added without raising it
// would lie outside the count.
const Script_Type STREAM_TYPE{.kind = Script_Type_Kind::record,
                              .name = "Script_Reply_Stream",
                              .fields = STREAM_FIELDS,
                              .field_count = 7};
// The list type refers to its element type by address, and the media fields below refer to this
// list the same way, so the descriptors build up from the innermost record outwards.
const Script_Type STREAM_LIST = script_list_type<std::vector<Script_Reply_Stream>>(&STREAM_TYPE);

#define MEDIA_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Media, name)}
const Script_Field MEDIA_FIELDS[] = {
    MEDIA_FIELD(hash, &SCRIPT_TYPE_STRING),
    MEDIA_FIELD(path, &SCRIPT_TYPE_STRING),
    MEDIA_FIELD(load_state, &LOAD_STATE_TYPE),
    MEDIA_FIELD(duration_ns, &SCRIPT_TYPE_I64),
    MEDIA_FIELD(streams, &STREAM_LIST),
    MEDIA_FIELD(proxy_role, &PROXY_ROLE_TYPE),
    MEDIA_FIELD(proxy, &SCRIPT_TYPE_STRING),
    MEDIA_FIELD(use_proxy, &SCRIPT_TYPE_BOOL),
    MEDIA_FIELD(sequence_frame_count, &SCRIPT_TYPE_I32),
    MEDIA_FIELD(sequence_frame_rate, &SCRIPT_TYPE_I32),
    MEDIA_FIELD(bin, &SCRIPT_TYPE_I32),
};
#undef MEDIA_FIELD

// The offsets are into Script_Reply_Bin, which is filled from a Media_Bin. The document's own
// struct can change its layout without touching this table.
const Script_Field BIN_FIELDS[] = {
    {"id", nullptr, &SCRIPT_TYPE_I32, offsetof(Script_Reply_Bin, id)},
    {"parent", nullptr, &SCRIPT_TYPE_I32, offsetof(Script_Reply_Bin, parent)},
    {"name", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Bin, name)},
};

const Script_Type F32_LIST = script_list_type<std::vector<float>>(&SCRIPT_TYPE_F32);
const Script_Field LEVELS_FIELDS[] = {
    {"from_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Levels, from_ns)},
    {"to_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Levels, to_ns)},
    {"peak", nullptr, &F32_LIST, offsetof(Script_Reply_Levels, peak)},
    {"rms", nullptr, &F32_LIST, offsetof(Script_Reply_Levels, rms)},
};

}  // namespace

// A const object at namespace scope is local to its file unless it is declared extern, so use from
// other files depends on such a declaration coming before this one.
const Script_Type SCRIPT_TYPE_MEDIA{.kind = Script_Type_Kind::record,
                                    .name = "Script_Reply_Media",
                                    .fields = MEDIA_FIELDS,
                                    .field_count = 11};
const Script_Type SCRIPT_TYPE_MEDIA_LIST =
    script_list_type<std::vector<Script_Reply_Media>>(&SCRIPT_TYPE_MEDIA);
const Script_Type SCRIPT_TYPE_BIN{.kind = Script_Type_Kind::record,
                                  .name = "Script_Reply_Bin",
                                  .fields = BIN_FIELDS,
                                  .field_count = 3};
const Script_Type SCRIPT_TYPE_BIN_LIST =
    script_list_type<std::vector<Script_Reply_Bin>>(&SCRIPT_TYPE_BIN);
const Script_Type SCRIPT_TYPE_LEVELS{.kind = Script_Type_Kind::record,
                                     .name = "Script_Reply_Levels",
                                     .fields = LEVELS_FIELDS,
                                     .field_count = 4};

std::string script_hash_text(Asset_Hash hash) {
  // Sixteen hex digits and the terminating zero. The format pads with zeros, so 255 becomes
  // "00000000000000ff" and each hash text has the same length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", (unsigned long long)(uint64_t)hash);
  return text;
}

// Reads hex digits in either case after an optional plus sign, skips underscores and stops at the
// first other character, keeping what it has: "1F_g" gives 31. The result is written to *out even
// when the function returns false.
bool script_hash_parse(std::string_view text, Asset_Hash* out) {
  uint64_t value = 0;
  size_t i = 0;
  if (i < text.size() && text[i] == '+') i++;
  for (; i < text.size(); i++) {
    char c = text[i];
    if (c == '_') continue;
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    // Reading stops before a digit that would not fit in 64 bits.
    if (value > (UINT64_MAX >> 4)) break;
    // Each digit moves the value up by four bits: for "ff" it goes from 15 to 15 * 16 + 15 = 255.
    value = (value << 4) | (uint64_t)digit;
  }
  *out = (Asset_Hash)value;
  // Zero means no media throughout these commands, so empty text, text without a leading digit and
  // "0" all fail here.
  return value != 0;
}

// Reduces a range of level samples to at most a given number of points, keeping the largest sample
// of each. For 100 samples over 1,000,000 us, one sample spans 10,000,000 ns. A from_ns of
// 250,000,000 and a to_ns of 755,000,000 select samples 25 up to but not including 76, and the
// reply states 250,000,000 to 760,000,000.
Script_Reply_Levels script_levels_make(std::span<const float> peak, std::span<const float> rms,
                                       int64_t duration_us, std::optional<int64_t> from_ns,
                                       std::optional<int64_t> to_ns, std::optional<int64_t> points) {
  Script_Reply_Levels r{};
  // Only indexes present in both lists are used, so one loop can read peak and rms together.
  int64_t n = (int64_t)std::min(peak.size(), rms.size());
  // An empty list returns the empty reply, which also keeps the next line from dividing by zero.
  if (n <= 0) return r;
  double f = (double)duration_us * 1000.0 / (double)n;
  // Bounds are clamped as floats: a huge from or to must not overflow the
  // conversion to an index.
  double s_f = from_ns ? std::trunc((double)*from_ns / f) : 0.0;
  // The comparison of s_f with itself is false only for NaN, which starts the range at 0. A start
  // past the end becomes n, which leaves an empty range.
  int64_t s = s_f <= 0 || !(s_f == s_f) ? 0 : s_f >= (double)n ? n : (int64_t)s_f;
  int64_t e = n;
  if (to_ns) {
    double e_f = std::ceil((double)*to_ns / f);
    // The end is rounded up where the start is rounded down, so a sample partly inside the range
    // is included. An end before the start is raised to s, so e - s is never negative.
    e = !(e_f == e_f) || e_f <= (double)s ? s : e_f >= (double)n ? n : (int64_t)e_f;
  }
  int64_t count = points ? *points : 1000;
  count = std::max<int64_t>(count, 1);
  // The order of these limits matters. The floor of 1 comes first, so points of 0 still gives one
  // point on a range with samples, while this cap then brings an empty range down to zero points.
  // There are never more points than samples.
  count = std::min<int64_t>(count, e - s);
  count = std::min<int64_t>(count, 10000);
  r.peak.assign((size_t)count, 0.0f);
  r.rms.assign((size_t)count, 0.0f);
  for (int64_t j = s; j < e && count > 0; j++) {
    // The samples are spread evenly over the points by integer division. With 51 samples and 10
    // points, sample 6 of the range goes to 60 / 51 = 1 and the last, 50, to 500 / 51 = 9, so the
    // slot stays below count.
    int64_t slot = (j - s) * count / (e - s);
    // A NaN value never replaces a number: the comparison is false for it.
    if (peak[(size_t)j] > r.peak[(size_t)slot]) r.peak[(size_t)slot] = peak[(size_t)j];
    // The point keeps the largest rms of its samples, not their mean, so a short loud part stays
    // visible when many samples share a point.
    if (rms[(size_t)j] > r.rms[(size_t)slot]) r.rms[(size_t)slot] = rms[(size_t)j];
  }
  // The reply gives the bounds of the samples used, not those asked for, so a client can place the
  // points correctly after the rounding and clamping.
  r.from_ns = (int64_t)(f * (double)s);
  r.to_ns = (int64_t)(f * (double)e);
  return r;
}

namespace {

// The app pointer is followed without a test, so callers need a context with an app.
Project_Document* _document(Script_Context* ctx) { return &ctx->app->project.document; }

Script_Error _no_media() { return script_error("not_found", "The media does not exist"); }

}  // namespace

Script_Error script_cmd_bins_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  const Project_Document* d = _document(ctx);
  std::vector<Script_Reply_Bin> bins;
  for (int64_t i = 0; i < d->bin_count; i++) {
    const Media_Bin& b = d->bins[i];
    // The name is built from pointer and length, so it does not depend on a terminating zero in
    // the bin.
    bins.push_back({b.id, b.parent, std::string(b.name, (size_t)b.name_length)});
  }
  script_write_value(out, &SCRIPT_TYPE_BIN_LIST, &bins);
  return {};
}

Script_Error script_cmd_bins_create(Script_Context* ctx, const Script_Params& params,
                                    Script_Text* out) {
  Project_Document* d = _document(ctx);
  if (d->bin_count >= BINS_MAX) {
    return script_error("not_allowed", "The project has the maximum number of bins");
  }
  int64_t parent = script_param_int(params, "parent").value_or(0);
  // The range is tested before the cast because the ID is narrower than the parameter: 4294967297
  // cut to 32 bits would be 1 and could match a bin the client did not name. Parent 0 is the top
  // level and needs no lookup.
  if (parent != 0 && (parent < 0 || parent > INT32_MAX || !bin_find(d, (Bin_ID)parent))) {
    return script_error("not_found", "The parent bin does not exist");
  }
  std::string name = script_param_string(params, "name").value_or("");
  Bin_ID id = bin_create(d, (Bin_ID)parent, name);
  if (id == 0) return script_error("not_allowed", "The project has the maximum number of bins");
  script_checkpoint(ctx, "Bin created");
  // The reply is read back from the stored bin, so it shows the name and parent the document
  // really holds.
  const Media_Bin* b = bin_find(d, id);
  Script_Reply_Bin reply{b->id, b->parent, std::string(b->name, (size_t)b->name_length)};
  script_write_value(out, &SCRIPT_TYPE_BIN, &reply);
  return {};
}

Script_Error script_cmd_bins_move(Script_Context* ctx, const Script_Params& params,
                                  Script_Text* out) {
  Project_Document* d = _document(ctx);
  int64_t to = script_param_int(params, "to").value_or(0);
  if (to != 0 && (to < 0 || to > INT32_MAX || !bin_find(d, (Bin_ID)to))) {
    return script_error("not_found", "The target bin does not exist");
  }
  // When both "media" and "bin" are given, the media is moved and the bin is ignored.
  if (params.contains("media")) {
    Script_Error e{};
    Asset_Hash hash = 0;
    if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
    media_move_to_bin(d, hash, (Bin_ID)to);
  } else if (auto bin = script_param_int(params, "bin")) {
    // Unlike the target, the bin to move cannot be 0, since 0 is the top level and not a bin.
    if (*bin <= 0 || *bin > INT32_MAX || !bin_find(d, (Bin_ID)*bin)) {
      return script_error("not_found", "The bin does not exist");
    }
    // This must precede the write to parent. A bin placed inside one of its own bins would form a
    // loop of parents that no longer leads to the top level.
    if (!bin_move_allowed(d, (Bin_ID)*bin, (Bin_ID)to)) {
      return script_error("not_allowed", "A bin cannot move into itself or into one of its bins");
    }
    bin_find(d, (Bin_ID)*bin)->parent = (Bin_ID)to;
    // The parent is written directly here, so the revision of the media list has to be raised by
    // hand.
    d->media_list_revision++;
  } else {
    return script_error("bad_params", "Give media or bin");
  }
  script_checkpoint(ctx, "Moved to bin");
  out->append("true");
  return {};
}

Media_File* script_media_get(Script_Context* ctx, Asset_Hash hash) {
  // A zero hash, a missing app and a missing registry all give nullptr, so callers have one result
  // to test.
  if (hash == 0 || !ctx->app || !ctx->app->asset_registry) return nullptr;
  return asset_get_media(ctx->app->asset_registry, hash);
}

// Returns true only when the text parses and the registry has a record for it. The commands rely
// on this and use the result of their next script_media_get without a null test. Malformed text
// and an unknown hash give the client the same error, and *hash may be written even on failure.
bool script_media_from_params(Script_Context* ctx, const Script_Params& params, const char* name,
                              Asset_Hash* hash, Script_Error* error) {
  std::string text = script_param_string(params, name).value_or("");
  if (!script_hash_parse(text, hash) || !script_media_get(ctx, *hash)) {
    *error = _no_media();
    return false;
  }
  return true;
}

namespace {

Script_Reply_Stream _stream_reply(const Media_Stream& s) {
  Script_Reply_Stream r{};
  r.index = s.index;
  // Only the members that suit the stream's kind are filled, and the rest keep the values from the
  // initialization above. A picture, for example, gets a size but no frame rate.
  switch (s.kind) {
    case Media_Stream_Kind::audio:
      r.type = Clip_Type::audio;
      r.sample_rate = s.sample_rate;
      r.channels = s.channels;
      break;
    case Media_Stream_Kind::picture:
      r.type = Clip_Type::image;
      r.width = s.coded_width;
      r.height = s.coded_height;
      break;
    case Media_Stream_Kind::video:
      r.type = Clip_Type::video;
      r.width = s.coded_width;
      r.height = s.coded_height;
      // The rate is a fraction, such as 30000 / 1001 for about 29.97. A zero denominator gives 0
      // instead of a division by zero.
      r.frame_rate = s.avg_frame_rate_den == 0
                         ? 0.0
                         : (double)s.avg_frame_rate_num / (double)s.avg_frame_rate_den;
      break;
    case Media_Stream_Kind::none:
      r.type = Clip_Type::video;
      break;
  }
  return r;
}

}  // namespace

Script_Reply_Media script_reply_media_make(const Project_Document* d, Asset_Hash hash,
                                           const Media_File* media) {
  Script_Reply_Media r{};
  r.hash = script_hash_text(hash);
  r.path = media->full_path;
  // The state is read once, so the state in the reply and the decision to list streams agree even
  // if loading ends in between. The acquire order makes data written before a matching release
  // store visible here.
  r.load_state = media->load_state.load(std::memory_order_acquire);
  r.duration_ns = media->duration_us * 1000;
  if (r.load_state == Media_Load_State::success || r.load_state == Media_Load_State::done) {
    // The loop is bounded by the array size as well as by the stored count, so it cannot read past
    // the streams.
    for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
      r.streams.push_back(_stream_reply(media->streams[i]));
    }
  }
  r.proxy_role = media->proxy_role;
  // A missing proxy is sent as empty text, because the hash of 0 would otherwise appear as sixteen
  // zeros and look like an ID.
  r.proxy = media->proxy == 0 ? std::string() : script_hash_text(media->proxy);
  r.use_proxy = media->use_proxy;
  r.sequence_frame_count = media->sequence.frame_count;
  r.sequence_frame_rate = media->sequence.frame_rate;
  // The project's table holds a changed rate before the frame hands it to a
  // loaded record.
  for (int64_t i = 0; i < d->sequence_rate_count && r.sequence_frame_count > 0; i++) {
    // A rate in the project's table replaces the one copied from the record just above, so a
    // client that has changed the rate reads the new one at once.
    if (d->sequence_rates[i].media == hash) r.sequence_frame_rate = d->sequence_rates[i].frame_rate;
  }
  // Media that is not in the active list keeps the initial bin value of the reply, so a record can
  // still be described when the document does not list it.
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (d->active_media[i].hash != hash) continue;
    r.bin = d->active_media[i].bin;
    break;
  }
  return r;
}

namespace {

void _write_media(Script_Context* ctx, Script_Text* out, Asset_Hash hash, const Media_File* media) {
  Script_Reply_Media reply = script_reply_media_make(_document(ctx), hash, media);
  script_write_value(out, &SCRIPT_TYPE_MEDIA, &reply);
}

}  // namespace

Script_Error script_cmd_media_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  const Project_Document* d = _document(ctx);
  std::vector<Script_Reply_Media> list;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Asset_Hash hash = d->active_media[i].hash;
    // Listed media without a registry record is left out, so the reply can be shorter than the
    // project's list.
    if (const Media_File* m = script_media_get(ctx, hash)) {
      list.push_back(script_reply_media_make(d, hash, m));
    }
  }
  script_write_value(out, &SCRIPT_TYPE_MEDIA_LIST, &list);
  return {};
}

Script_Error script_cmd_media_get(Script_Context* ctx, const Script_Params& params,
                                  Script_Text* out) {
  Script_Error e{};
  Asset_Hash hash = 0;
  if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
  _write_media(ctx, out, hash, script_media_get(ctx, hash));
  return {};
}

namespace {

Media_Jobs* _jobs(Script_Context* ctx) { return &ctx->app->media_jobs; }

// The path made absolute and canonical (links resolved); it must name a
// regular file.
bool _resolve_file(const Script_Params& params, std::string* out, Script_Error* error) {
  std::string path = script_param_string(params, "path").value_or("");
  // PATH_MAX is the size realpath requires of a buffer the caller supplies.
  char resolved[PATH_MAX];
  struct stat st{};
  // The order matters: resolved holds a path only after realpath has succeeded, and st is filled
  // only after stat has. A folder passes both and is refused by the last test.
  if (path.empty() || !realpath(path.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = script_error("not_found", "The file does not exist");
    return false;
  }
  *out = resolved;
  return true;
}

Script_Error _no_proxy() { return script_error("not_allowed", "The media has no proxy"); }

}  // namespace

Script_Error script_cmd_media_import(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  std::string path;
  if (!_resolve_file(params, &path, &e)) return e;
  if (asset_is_font_path(path)) return script_error("not_allowed", "This command does not import fonts");
  // The count is taken before the import so that the checkpoint below is made only when the list
  // grew. Importing a file that is already listed then adds no checkpoint.
  int64_t listed = _document(ctx)->active_media_count;
  Asset_Hash hash = media_add_path(_jobs(ctx), path, 0);
  refresh_media_display_paths(&ctx->app->project_files);
  if (_document(ctx)->active_media_count > listed) script_checkpoint(ctx, "Media imported");
  const Media_File* media = script_media_get(ctx, hash);
  if (!media) return script_error("failed", "Tarno cannot use this file as media");
  _write_media(ctx, out, hash, media);
  return {};
}

Script_Error script_cmd_media_remove(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Asset_Hash hash = 0;
  if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
  // The "true" in the reply means that the removal was scheduled, not that it is complete.
  media_schedule_remove(_jobs(ctx), hash, true);
  out->append("true");
  return {};
}

Script_Error script_cmd_media_relink(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Asset_Hash hash = 0;
  if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
  std::string path;
  if (!_resolve_file(params, &path, &e)) return e;
  media_relink(&ctx->app->project_files, hash, path);
  script_checkpoint(ctx, "Media relinked");
  // The hash is computed from the path, so relinking gives the media a new one. It has to use the
  // same resolved path that went to media_relink, and the client must continue with the hash in
  // the reply.
  Asset_Hash relinked = (Asset_Hash)hash_fnv1a64(path);
  const Media_File* media = script_media_get(ctx, relinked);
  if (!media) return script_error("failed", "Tarno cannot use this file as media");
  _write_media(ctx, out, relinked, media);
  return {};
}

Script_Error script_cmd_media_import_sequence(Script_Context* ctx, const Script_Params& params,
                                              Script_Text* out) {
  Script_Error e{};
  std::string path;
  if (!_resolve_file(params, &path, &e)) return e;
  Media_Jobs* jobs = _jobs(ctx);
  Import_Scan* scan = &jobs->import;
  // The scan is a single object shared through the jobs, so it may be filled only while idle.
  // Otherwise this command would overwrite the paths and results of another import.
  if (scan->state.load(std::memory_order_acquire) != IMPORT_IDLE) {
    return script_error("not_ready", "An import is in progress. Try again in a moment");
  }
  scan->paths = {path};
  scan->sequence_mode = true;
  scan->frame_rate = ctx->app->project.timeline->sequence_timebase;
  scan->bin = 0;
  scan->logger = jobs->logger;
  // The settings are written before this release store, so a thread that sees the scanning state
  // through an acquire load also sees them.
  scan->state.store(IMPORT_SCANNING, std::memory_order_release);
  media_import_scan_run(scan);
  // The run holding the chosen file is the reply, whatever else the scan
  // recorded; the caller asked for a sequence, so the run becomes one even
  // where a folder import would have proposed single images.
  const Import_Sequence* chosen = nullptr;
  for (Import_Sequence& s : scan->sequences) {
    // Skipped runs and runs of fewer than two frames are passed over, and the first that remains
    // is taken.
    if (s.action == Import_Run_Action::skip || s.sequence.frame_count < 2) continue;
    s.action = Import_Run_Action::sequence;
    chosen = &s;
    break;
  }
  if (!chosen) {
    // From the moment the state leaves IMPORT_IDLE, each way out has to go through the reset or
    // the finish call, or the idle test above would refuse the next import.
    media_import_scan_reset(jobs);
    return script_error("not_allowed",
                        "The file is not a frame of an image sequence. A sequence has two or more "
                        "files with numbers in sequence");
  }
  // The hash is taken from the run's pattern, not from the chosen file's path. It is computed
  // before the finish call because chosen points into the scan's own list, which may not survive
  // it.
  Asset_Hash hash = (Asset_Hash)hash_fnv1a64(chosen->pattern);
  media_import_finish(jobs);
  const Media_File* media = script_media_get(ctx, hash);
  if (!media) return script_error("failed", "Tarno cannot use these files as an image sequence");
  _write_media(ctx, out, hash, media);
  return {};
}

Script_Error script_cmd_media_set(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Asset_Hash hash = 0;
  if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
  const Media_File* media = script_media_get(ctx, hash);
  // A frame count of 0 marks media that is not an image sequence. The pointer needs no test, as
  // the lookup above has just found the record.
  if (media->sequence.frame_count == 0) return script_error("not_allowed", "The media is not an image sequence");
  int64_t rate = script_param_int(params, "sequence_frame_rate").value_or(0);
  // A missing rate is read as 0 and is refused here. The range test also makes the cast to 32 bits
  // below lossless.
  if (rate < 1 || rate > 240) return script_error("bad_params", "The frame rate must be from 1 to 240");
  media_sequence_set_frame_rate(&ctx->app->project, hash, (int32_t)rate, true);
  _write_media(ctx, out, hash, media);
  return {};
}

Script_Error script_cmd_proxy_link(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Asset_Hash a = 0, b = 0;
  if (!script_media_from_params(ctx, params, "media", &a, &e)) return e;
  if (!script_media_from_params(ctx, params, "other", &b, &e)) return e;
  if (a == b) return script_error("bad_params", "Give two different media files");
  Asset_Hash source = 0, proxy = 0;
  std::string message;
  // The validation fills in which of the two is the source and which the proxy, so the roles do
  // not come from the parameter names. Note the order of arguments: source first here, proxy first
  // in proxy_link_apply.
  if (!proxy_link_validate(_jobs(ctx), a, b, &source, &proxy, &message)) {
    return script_error("not_allowed", message);
  }
  proxy_link_apply(_jobs(ctx), proxy, source);
  script_checkpoint(ctx, "Proxy linked");
  // The reply describes the source, which may be the file given as "other".
  _write_media(ctx, out, source, script_media_get(ctx, source));
  return {};
}

Script_Error script_cmd_proxy_unlink(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Asset_Hash hash = 0;
  if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
  Media_File* media = script_media_get(ctx, hash);
  if (media->proxy == 0) return _no_proxy();
  // The removal must be scheduled before the field is cleared, since the field holds the hash to
  // remove. The other way round would schedule hash 0.
  media_schedule_remove(_jobs(ctx), media->proxy, true);
  media->proxy = 0;
  // The record was changed directly, so the registry is touched afterwards, as in the proxy use
  // command.
  asset_cache_touch(_jobs(ctx)->registry);
  script_checkpoint(ctx, "Proxy unlinked");
  _write_media(ctx, out, hash, media);
  return {};
}

Script_Error script_cmd_proxy_use(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  bool use = script_param_bool(params, "use_proxy").value_or(false);
  std::vector<Media_File*> list;
  if (params.contains("media")) {
    Script_Error e{};
    Asset_Hash hash = 0;
    if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
    Media_File* media = script_media_get(ctx, hash);
    // Media named by the client must have a proxy, or the request fails. Without "media" the
    // command covers the whole project and just passes over files that have none.
    if (media->proxy == 0) return _no_proxy();
    list.push_back(media);
  } else {
    const Project_Document* d = _document(ctx);
    for (int64_t i = 0; i < d->active_media_count; i++) {
      Media_File* media = script_media_get(ctx, d->active_media[i].hash);
      if (media && media->proxy != 0) list.push_back(media);
    }
  }
  // With nothing to switch, no checkpoint is made, but the reply is still "true".
  if (!list.empty()) {
    for (Media_File* media : list) media->use_proxy = use;
    asset_cache_touch(_jobs(ctx)->registry);
    script_checkpoint(ctx, use ? "Proxies in use" : TR_NOOP("Sources in use"));
  }
  out->append("true");
  return {};
}

Script_Error script_cmd_proxy_generate(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Asset_Hash hash = 0;
  if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
  Proxy_Sources sources;
  proxy_sources_collect(_jobs(ctx), &sources);
  if (!proxy_is_eligible(_jobs(ctx), hash, sources)) {
    return script_error("not_allowed", "The media must be loaded, must have video, and must have no proxy");
  }
  // The same queue as the media panel and the proxy action.
  Transcode_Enqueue_Result r = transcode_jobs_enqueue(&ctx->app->transcodes, &hash, 1);
  // One hash is queued, and either outcome counts as success: a new job or a relinked proxy. Only
  // when both counts are 0 did nothing happen.
  if (r.queued == 0 && r.relinked == 0) return script_error("failed", "Tarno could not start the proxy job");
  out->append("true");
  return {};
}

Script_Error script_cmd_media_levels(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Asset_Hash hash = 0;
  if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
  const Media_File* media = script_media_get(ctx, hash);
  Media_Load_State state = media->load_state.load(std::memory_order_acquire);
  if (state != Media_Load_State::success && state != Media_Load_State::done) {
    return script_error("not_ready", "The media is not loaded. media.get returns the load state");
  }
  std::optional<int64_t> index = script_param_int(params, "stream_index");
  const Media_Stream* stream = nullptr;
  // Without an index the first audio stream is used. A given index is compared with the stream's
  // own index, not with its place in this array, so the two may differ when other streams are
  // absent.
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX && !stream; i++) {
    const Media_Stream& s = media->streams[i];
    if (s.kind == Media_Stream_Kind::audio && (!index || s.index == *index)) stream = &s;
  }
  if (!stream) return script_error("not_found", "The media has no audio stream with this index");
  const Audio_Waveform* w = stream->waveform;
  // The ready flag is read with acquire order before the levels are touched, so the peak list is
  // not examined while it may still be being filled.
  if (!w || !w->waveform_ready.load(std::memory_order_acquire) || w->waveform.peak.empty()) {
    return script_error("not_ready",
                        "Tarno does not have the levels of this media. Put the media on the timeline, "
                        "then try again in a moment");
  }
  // A duration of 0 would make the time per sample 0 in script_levels_make, which divides by it.
  if (media->duration_us <= 0) {
    return script_error("not_ready",
                        "Tarno does not have the levels of this media. Put the media on the timeline, "
                        "then try again in a moment");
  }
  // The stored levels are half-precision, while script_levels_make takes 32-bit floats, so both
  // lists are expanded first. They may differ in length, as that function uses the shorter.
  std::vector<float> peak(w->waveform.peak.size()), rms(w->waveform.rms.size());
  for (size_t i = 0; i < peak.size(); i++) peak[i] = half_to_float(w->waveform.peak[i]);
  for (size_t i = 0; i < rms.size(); i++) rms[i] = half_to_float(w->waveform.rms[i]);
  // The range and point count go on as optionals, so an absent to_ns means the end of the media
  // while an explicit 0 gives an empty range.
  Script_Reply_Levels reply =
      script_levels_make(peak, rms, media->duration_us, script_param_int(params, "from_ns"),
                         script_param_int(params, "to_ns"), script_param_int(params, "points"));
  script_write_value(out, &SCRIPT_TYPE_LEVELS, &reply);
  return {};
}
