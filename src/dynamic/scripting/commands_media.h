#pragma once
// Media, bin and proxy commands. Media are addressed by their asset hash,
// written as 16 lower-case hexadecimal digits; bins by their numeric id.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/dynamic/media/media.h"
#include "src/dynamic/scripting/scripting.h"

struct Script_Reply_Stream {
  int32_t index;
  Clip_Type type;
  int32_t width;
  int32_t height;
  double frame_rate;
  int32_t sample_rate;
  int32_t channels;
};

struct Script_Reply_Media {
  std::string hash;
  std::string path;
  Media_Load_State load_state;
  int64_t duration_ns;
  std::vector<Script_Reply_Stream> streams;  // only once the streams are known
  Proxy_Role proxy_role;
  std::string proxy;  // "" without a proxy
  bool use_proxy;
  int32_t sequence_frame_count;
  int32_t sequence_frame_rate;
  Bin_ID bin;
};

struct Script_Reply_Bin {
  Bin_ID id;
  Bin_ID parent;
  std::string name;
};

struct Script_Reply_Levels {
  int64_t from_ns;
  int64_t to_ns;
  std::vector<float> peak;
  std::vector<float> rms;
};

extern const Script_Type SCRIPT_TYPE_MEDIA;
extern const Script_Type SCRIPT_TYPE_MEDIA_LIST;
extern const Script_Type SCRIPT_TYPE_BIN;
extern const Script_Type SCRIPT_TYPE_BIN_LIST;
extern const Script_Type SCRIPT_TYPE_LEVELS;

// "%016x".
std::string script_hash_text(Asset_Hash hash);
// A hash written in hexadecimal: an optional leading "+", underscores
// skipped, either case; reading stops at the first other character and
// before a digit that would not fit in 64 bits. False for 0.
bool script_hash_parse(std::string_view text, Asset_Hash* out);

// The registry's media file of `hash`, in the project or not; null for 0,
// an unknown hash or a font.
Media_File* script_media_get(Script_Context* ctx, Asset_Hash hash);
// The media named by the string parameter `name`, or "not_found" "The media
// does not exist".
bool script_media_from_params(Script_Context* ctx, const Script_Params& params, const char* name,
                              Asset_Hash* hash, Script_Error* error);
Script_Reply_Media script_reply_media_make(const Project_Document* d, Asset_Hash hash,
                                           const Media_File* media);

// The levels of a waveform of N values over `duration_us`, between from_ns
// and to_ns (absent: the whole file) in `points` parts (absent: 1000; 1 at
// least, 10,000 at most, never more than the values in range); each part
// holds the highest value of its values.
Script_Reply_Levels script_levels_make(std::span<const float> peak, std::span<const float> rms,
                                       int64_t duration_us, std::optional<int64_t> from_ns,
                                       std::optional<int64_t> to_ns, std::optional<int64_t> points);

#define SCRIPT_HANDLER(name) \
  Script_Error name(Script_Context* ctx, const Script_Params& params, Script_Text* out)
SCRIPT_HANDLER(script_cmd_media_list);
SCRIPT_HANDLER(script_cmd_media_get);
SCRIPT_HANDLER(script_cmd_media_import);
SCRIPT_HANDLER(script_cmd_media_remove);
SCRIPT_HANDLER(script_cmd_media_relink);
SCRIPT_HANDLER(script_cmd_media_import_sequence);
SCRIPT_HANDLER(script_cmd_media_set);
SCRIPT_HANDLER(script_cmd_media_levels);
SCRIPT_HANDLER(script_cmd_proxy_link);
SCRIPT_HANDLER(script_cmd_proxy_unlink);
SCRIPT_HANDLER(script_cmd_proxy_use);
SCRIPT_HANDLER(script_cmd_proxy_generate);
SCRIPT_HANDLER(script_cmd_bins_list);
SCRIPT_HANDLER(script_cmd_bins_create);
SCRIPT_HANDLER(script_cmd_bins_move);
#undef SCRIPT_HANDLER
