#pragma once
// Probing a media file on a loader thread: its streams, rotation, colour
// tags, duration, and still pictures decoded at once into RGBA. The
// registry's execute procedure calls `media_load_file` once per record.

#include <cstdint>

#include "lib/ffmpeg/io.h"
#include "src/dynamic/media/media.h"

struct AVFormatContext;
struct Logger;

// Waveform points are one per this many samples.
constexpr int64_t MEDIA_WAVEFORM_SAMPLES_PER_POINT = 400;
// Nothing is sized for more of a file than a day, whatever it claims.
constexpr int64_t MEDIA_SIZING_DURATION_MAX_US = 24LL * 3600 * 1000000;
// Durations are handed on in nanoseconds through doubles (script replies):
// a file claiming more than 2^53 ns (about 104 days) is not believed.
constexpr int64_t MEDIA_DURATION_MAX_US = (1LL << 53) / 1000;

struct Media_Load_Context {
  const Logger* logger;
  void* user;
  // Fills a recorded stream's analyses from valid cache files; null until
  // the cache files exist. Called for every audio and video stream.
  void (*stream_caches_load)(void* user, Media_File* media, int32_t stream_slot);
};

// Probes the file and stores `load_state` success or fail (release order,
// after every other field). False on fail; a failure is logged.
bool media_load_file(Media_File* media, const Media_Load_Context* context);
// Closes the file's descriptor and frees the decoded pictures; the record,
// its paths and its streams' descriptions stay.
void media_load_release(Media_File* media);

// Opens the media for one reader: a sequence by its pattern, a plain file
// through `*out`, which must outlive the context. Null on failure (logged).
AVFormatContext* media_format_open(const Media_File* media, Media_Input* out, const Logger* logger);

// AVCodecID values of still-picture codecs.
bool media_codec_is_image(int32_t codec_id);
// A display matrix's angle (degrees, counter-clockwise) as the picture's
// rotation: the nearest multiple of 90 (halves away from zero) in 0..270.
int32_t media_rotation_from_angle(double degrees);
// 8-bit sRGB of a linear 16-bit channel: the table of 4,096 entries.
uint8_t media_linear16_to_srgb8(uint16_t value);
// 0xRRGGBBFF colour summarising packed RGBA rows; 0 when nothing is opaque.
uint32_t media_prominent_color(const uint8_t* rgba, int32_t width, int32_t height, int32_t linesize);
