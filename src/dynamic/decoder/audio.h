#pragma once
// The audio decoder: a reading cursor over one audio stream of one media
// file that answers "N frames from source position P", as interleaved
// stereo float at its user's rate. Positions count frames at `out_rate`
// from source time 0. It serves consecutive requests without seeking (a
// jitter of up to 100 ms is read through, gaps up to a second are decoded
// across) and reads at speeds other than 1 four ways: direct, varispeed
// (linear interpolation, pitch follows speed), speech (its own sonic
// stream) and spectral (its own stretch context).
//
// One thread at a time uses a decoder (the timeline update thread, the
// export thread, a monitor player); it takes no locks. The file is read
// through the media's shared descriptor at this decoder's own position.
// A stream that cannot be opened or converted yields nothing, which its
// user plays as silence; such failures are logged at most once a second.

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "lib/asset/asset.h"
#include "lib/audio_stretch/stretch.h"
#include "lib/ffmpeg/io.h"
#include "src/dynamic/timeline/clip.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct Logger;
struct Media_File;

// Decoded samples not consumed yet: interleaved floats from `head` on.
struct Audio_Stash {
  std::vector<float> data;
  int64_t head;
};

struct Media_Audio_Decoder {
  AVFormatContext* fmt_ctx;
  AVCodecContext* dec_ctx;
  SwrContext* swr_ctx;  // null when the stream cannot be converted: nothing comes out
  int32_t stream_idx;
  AVRational stream_time_base;
  AVFrame* frame;
  AVPacket* pkt;
  Audio_Stash stash;
  std::vector<float> scratch;  // resampler output
  int64_t cursor_sample;       // position of the first frame in `stash`
  bool first_frame_seen;       // since the open or the last seek
  bool synced;                 // the next read may continue where the last ended; callers clear it
  bool eof;                    // input exhausted and the resampler drained
  int32_t out_rate;
  double speed;     // source frames per output frame
  bool varispeed;   // read at `speed` by interpolation
  bool speech_mode; // read at `speed` through `speech`
  double resample_position;
  Lib_Context stretcher;  // spectral
  Stretcher speech;
  Clip_Handle last_clip;       // the playback pool's bookkeeping
  int64_t last_clip_mapping;   // ns
  Media_Input file_data;       // this decoder's position over the media's descriptor
  // What the resampler was set up for; a frame of another shape sets it up again.
  int32_t in_channels, in_format, in_rate;
  bool convertible;  // the resampler could be set up at open; without it reads yield nothing
  const Logger* logger;
  const char* file_name;  // the media's; for log lines
  int64_t seeks;          // for tests and figures
};

// Opens a decoder for the clip's stream (only `src` and `stream_index` are
// read) at `out_rate`; null when the media is not loaded, has no such
// stream, or the stream cannot be opened.
Media_Audio_Decoder* media_audio_decoder_open(Asset_Cache* registry, const Clip* clip, int32_t out_rate,
                                              const Logger* logger);
// The same for a media file the caller holds (loaded) and a file stream index.
Media_Audio_Decoder* media_audio_decoder_open_media(const Media_File* media, int32_t stream_index,
                                                    int32_t out_rate, const Logger* logger);
void media_audio_decoder_close(Media_Audio_Decoder* decoder);  // null is ignored

// Seeks a second before `position` (frames); false when the demuxer or the
// resampler failed.
bool media_audio_decoder_seek(Media_Audio_Decoder* decoder, int64_t position);
// Moves `frames` frames from the stash into the spectral stretcher, decoding
// as needed; past the end of input the rest is silence.
void media_audio_decoder_feed_stretcher(Media_Audio_Decoder* decoder, int64_t frames);
// Writes at most `count` frames from source position `position` into
// `destination` (frames beyond the result are left as they were). Returns
// the frames written, 0 when nothing is available, -1 when a seek failed
// (the owner then closes the decoder). The mode follows `speed`,
// `varispeed` and `speech_mode`; callers clear `synced` when they change.
int32_t media_audio_decoder_read(Media_Audio_Decoder* decoder, int64_t position, float* destination, int32_t count);
int32_t media_audio_decoder_read_speech(Media_Audio_Decoder* decoder, int64_t position, float* destination,
                                        int32_t count);

// One unit of decoding work: a frame received and converted, a packet read,
// or the end of input reached.
void _media_audio_decoder_step(Media_Audio_Decoder* decoder);
