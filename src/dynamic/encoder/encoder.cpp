/*
 * Runs a video export on a pool thread while the editor's frame loop composes its pictures, and
 * settles the folder, file name and last frame. Starting an export fills the shared Export_State,
 * marks the job as running and queues the task, which makes the GPU targets and runs the job.
 * Frames to compose pass between the two threads through a ring whose counters tell what was
 * queued, taken and drawn. The job's stage guards the record: a start is refused unless it is
 * idle, and the result is read once it is idle again. The encoder probe is a separate task that
 * publishes its table through a done flag.
 */
#include "src/dynamic/encoder/encoder.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "lib/platform/folders.h"
#include "lib/platform/pool.h"
#include "lib/platform/ffmpeg_log.h"
#include "lib/platform/log.h"
#include "lib/platform/platform.h"
#include "src/dynamic/common.h"
#include "src/dynamic/playback/snapshot.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/settings/settings.h"
#include "src/dynamic/translate.h"

void encoder_thread_probe_support(Pool_Task* task) {
  Export_State* e = (Export_State*)task->data;
  // Without an Export_State neither probe flag is set, so the support stays not ready.
  if (!e) return;
  e->encoder_probe_started.store(true, std::memory_order_release);
  int64_t started = clock_monotonic_ns();
  ffmpeg_log_quiet(true);
  // A quit stops it between encoder opens, so the quit's wait for workers is one open long.
  encoder_probe_all(&e->support, e->logger, &e->quitting);
  ffmpeg_log_quiet(false);
  if (!avcodec_find_encoder_by_name("aac")) LOG_ERRORF(e->logger, "[Encoder] the aac encoder is missing");
  LOG_INFOF(e->logger, "[Encoder] probe finished in %.2fs", (double)(clock_monotonic_ns() - started) / 1e9);
  // Stored last and with release: a reader that sees true also sees the finished rows. It is set
  // as well when a quit cut the probe short.
  e->encoder_probe_done.store(true, std::memory_order_release);
}

Encoder_Support encoder_support_of(const Export_State* e) {
  Encoder_Support s = {};
  s.ready = e->encoder_probe_done.load(std::memory_order_acquire);
  // The probe may still be writing the rows until the flag is seen, so before that the caller gets
  // an empty table with `ready` false.
  if (s.ready) std::copy(std::begin(e->support.rows), std::end(e->support.rows), s.rows);
  return s;
}

// Works on a copy, so `stored` keeps the user's choice. The answer can change between calls, since
// the probe may finish in between.
Render_Settings encoder_effective_settings(const Export_State* e, const Render_Settings& stored) {
  Encoder_Support s = encoder_support_of(e);
  Render_Settings r = stored;
  encoder_validate_selection(&s, &r);
  return r;
}

bool encoder_composite_ring_push(Encoder_Composite_Ring* ring, const Encoder_Composite_Entry& e,
                                 uint64_t* position) {
  uint64_t w = ring->write.load(std::memory_order_relaxed);
  // The counters only grow and are reduced modulo the ring size just for indexing, so their
  // difference is the number of entries waiting. With `read` at 10 and `write` at 266 the
  // difference is 256 and the ring is full. The acquire pairs with the release in
  // encoder_composite_ring_take, so a place is not overwritten before its entry was copied out.
  if (w - ring->read.load(std::memory_order_acquire) >= (uint64_t)ENCODER_COMPOSITE_RING_SIZE) {
    return false;
  }
  ring->entries[w % ENCODER_COMPOSITE_RING_SIZE] = e;
  if (position) *position = w;
  // The entry has to be complete before `write` moves past it, because the frame loop reads it as
  // soon as it sees the new value.
  ring->write.store(w + 1, std::memory_order_release);
  return true;
}

int64_t encoder_composite_ring_take(Encoder_Composite_Ring* ring, GFX_Composite_Request* out,
                                    int64_t max) {
  uint64_t r = ring->read.load(std::memory_order_relaxed);
  uint64_t w = ring->write.load(std::memory_order_acquire);
  int64_t n = 0;
  for (; r != w && n < max; r++, n++) {
    const Encoder_Composite_Entry& e = ring->entries[r % ENCODER_COMPOSITE_RING_SIZE];
    // Cleared first, so request fields that an entry does not carry hold their defaults and
    // nothing from an earlier use of `out`.
    out[n] = {};
    out[n].target = e.target;
    out[n].layers = e.layers;
    out[n].layer_count = e.layer_count;
    out[n].effects = e.effects;
    out[n].effect_count = e.effect_count;
    out[n].readback = e.readback;
    out[n].apply_srgb = e.apply_srgb;
    out[n].planar_target = e.planar_target;
    out[n].copy_source = e.copy_source;
  }
  // This frees the ring places only. The layers, effects and readback record are still pointed to
  // by `out` and must live until `rendered` passes the entry.
  ring->read.store(r, std::memory_order_release);
  return n;
}

void encoder_composite_ring_rendered(Encoder_Composite_Ring* ring) {
  // Runs on the thread that takes entries, which is why a relaxed load of `read` is enough. The
  // release lets the export thread, once it sees its position passed, also see what was written to
  // the readback record.
  ring->rendered.store(ring->read.load(std::memory_order_relaxed), std::memory_order_release);
}

Script_Render_State export_script_state(const Export_State* e) {
  switch (e->job.stage.load(std::memory_order_acquire)) {
    case Render_Stage::video_empty:
    case Render_Stage::video_waiting:
    case Render_Stage::video_ready: return Script_Render_State::video;
    case Render_Stage::audio: return Script_Render_State::audio;
    case Render_Stage::muxing: return Script_Render_State::muxing;
    case Render_Stage::idle: break;
  }
  // Reached only with the stage idle, when no export task is writing the result.
  const Render_Result& r = e->job.result;
  if (!r.has_result) return Script_Render_State::idle;
  return r.failure == Encoder_Failure::none ? Script_Render_State::done : Script_Render_State::failed;
}

namespace {

// Ends the frames before the audio, because the frames' view points into the snapshot held by the
// audio source. It serves both as the job's `sources_end` and as the cleanup when the frame
// targets could not be made.
void _end_sources(void* user) {
  Export_State* e = (Export_State*)user;
  render_gpu_frames_end(&e->frames);
  render_timeline_audio_end(&e->audio);
}

// The export task: the sources around one run of the job.
void _export_thread(Pool_Task* task) {
  Export_State* e = (Export_State*)task->data;
  Render_Job* job = &e->job;
  // Taken now: once the job is idle, the next export may set up the frames.
  Platform_State* platform = e->frames.platform;
  if (!render_gpu_frames_begin(&e->frames)) {
    const Render_Config& c = job->config;
    encoder_fail(job, Encoder_Failure::out_of_memory,
                 "GPU frame targets " + std::to_string(c.width) + "x" + std::to_string(c.height) + " RGBA8_UNORM");
    // The job never runs on this path, so its closing steps are done here. The sources must be
    // gone before the stage turns idle, since from then on encoder_export_start may fill the same
    // frames and audio again.
    _end_sources(e);
    job->cancel.store(0, std::memory_order_release);
    job->pause.store(0, std::memory_order_release);
    job->stage.store(Render_Stage::idle, std::memory_order_release);
    if (platform) platform_request_redraw(platform);
    return;
  }
  // The frames' layout is known once the targets are made.
  job->frames = render_gpu_frames_source(&e->frames);
  // The job lets its sources go before it goes idle (`sources_end`).
  render_job_run(job);
  // An editor gone idle during the audio pass or the mux shows the outcome
  // (and a failure's message and popup) without waiting for input.
  if (platform) platform_request_redraw(platform);
}

}  // namespace

bool encoder_export_start(Export_State* e, const Export_Start& start) {
  Render_Job* job = &e->job;
  if (job->stage.load(std::memory_order_acquire) != Render_Stage::idle) return false;
  // This is the last step that can refuse the start, so it comes before the job and its last
  // result are touched.
  if (!render_timeline_audio_begin(&e->audio, start.snapshots, start.registry, e->logger)) {
    LOG_WARNF(e->logger, "[Encoder] no document snapshot is published yet; the export did not start");
    return false;
  }
  job->config = start.config;
  job->logger = e->logger;
  job->result = Render_Result{};
  // The last export's notes are not this one's, not even before its task runs.
  job->notes.store(0, std::memory_order_release);
  job->notes_status_pending.store(0, std::memory_order_release);
  job->failure_status_pending.store(false, std::memory_order_release);
  job->failure_popup_pending.store(false, std::memory_order_release);
  job->cancel.store(0, std::memory_order_release);
  job->pause.store(0, std::memory_order_release);
  job->rewind_requested.store(0, std::memory_order_release);
  job->read_idx.store(start.config.begin_frame, std::memory_order_release);
  job->notify = {start.platform, [](void* user) {
                   if (user) platform_request_redraw((Platform_State*)user);
                 }};
  job->audio = render_timeline_audio_source(&e->audio);
  job->sources_end = {e, _end_sources};

  Render_GPU_Frames* f = &e->frames;
  f->gfx = start.gfx;
  f->ring = start.ring;
  f->platform = start.platform;
  // Valid only after render_timeline_audio_begin succeeded, which provides the snapshot.
  f->view = &e->audio.snapshot->view;
  f->quitting = &e->quitting;
  // Copied member by member: `requests` also holds the `exports` decode queue, which these
  // assignments leave alone.
  f->requests.decoder = start.requests->decoder;
  f->requests.media = start.requests->media;
  f->requests.services = start.requests->services;
  f->requests.logger = start.requests->logger;
  f->width = start.config.width;
  f->height = start.config.height;
  f->frame_rate = start.config.frame_rate;
  // Inclusive: a range from 0 to 29 renders 30 frames.
  f->last_frame = start.config.end_frame;
  // Ten bits and ProRes's 4:2:2 keep the RGBA readback's precision.
  const Render_Settings& settings = start.config.settings;
  // Only a wish at this point. render_gpu_frames_begin turns it off when the GPU cannot convert, a
  // side is odd or a planar target cannot be made, and the frames then come back as RGBA.
  f->planar = settings.bit_depth == Encoder_Bit_Depth::eight && settings.codec != Encoder_Codec::prores;

  // A status read right after the start already sees the export.
  job->stage.store(Render_Stage::video_empty, std::memory_order_release);
  // Queued after the stage is set. The other way round, a task that ended quickly could have its
  // idle stage overwritten, and the export would seem to run forever.
  pool_add_task(start.pool, nullptr, _export_thread, e, 0);
  return true;
}

void encoder_export_quit(Export_State* e) {
  // Set even when no export runs, because the encoder probe watches the same flag. It comes before
  // the cancel so that waits on the frame loop give up too.
  e->quitting.store(true, std::memory_order_release);
  if (export_running(e)) render_cancel(&e->job);
}

bool render_timeline_has_clips(const Timeline_Document* doc) {
  // Slots count from 1 and `highest_index` is included; freed slots in between are skipped.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i)) return true;
  }
  return false;
}

std::string encoder_strip_extension(std::string_view path) {
  // Looks at the last dot of the last path component only: "a.mp4.mov" becomes "a.mp4", while
  // "take.1" and "dir.mov/take" stay whole.
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') break;
    if (path[i] != '.') continue;
    std::string_view ext = path.substr(i);
    if (i + 4 == path.size() && (ext == ".mov" || ext == ".mp4" || ext == ".MOV" || ext == ".MP4")) {
      return std::string(path.substr(0, i));
    }
    break;
  }
  return std::string(path);
}

void encoder_output_path_set(Project_Files* files, const std::string& path) {
  files->render_filename.clear();
  files->render_dir.clear();
  if (path.empty()) {
    // assign(1, '.'): GCC 12 at -O3 warns falsely (-Wrestrict) on = ".".
    files->render_filename.assign(1, '.');
    files->render_dir.assign(1, '.');
    return;
  }
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  files->render_filename = encoder_strip_extension(name);
  // A file directly under the root keeps "/" as its folder: "/out.mp4" gives "out" and "/". A bare
  // name leaves the folder empty, so encoder_compute_target_dir picks one.
  if (slash != std::string::npos) files->render_dir = path.substr(0, slash == 0 ? 1 : slash);
}

namespace {

// Joins the non-empty parts with "/" and resolves "." and ".." lexically.
std::string _join_clean(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  if (joined.empty()) return joined;
  bool absolute = joined[0] == '/';
  std::vector<std::string_view> kept;
  // The kept parts are views into `joined`, which must not change from here on.
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it, so "/p/film" with "../out" gives "/p/out". At the root
      // of an absolute path it is dropped; in a relative path with nothing left to remove it is
      // kept, so "../../a" survives.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); i++) {
    if (i) out += '/';
    out += kept[i];
  }
  // A relative path that cancels out, such as "a/..", becomes "."; only a call with no non-empty
  // part returns an empty string.
  return out.empty() ? "." : out;
}

}  // namespace

std::string encoder_compute_target_dir(const Project_Files* files, const App_Config* config,
                                       const Platform_Folders* folders) {
  if (!files->render_dir.empty()) return files->render_dir;
  const std::string& project = files->state ? files->state->project_path : std::string();
  if (!project.empty()) {
    size_t slash = project.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : project.substr(0, slash == 0 ? 1 : slash);
    return _join_clean({folder, config ? std::string_view(config->default_relative_output_dir) : ""});
  }
  if (config && !config->default_output_dir.empty()) return config->default_output_dir;
  std::string documents;
  if (folders) documents = app_get_user_documents_dir(*folders).value_or("");
  time_t seconds = (time_t)(time_now_local_ns() / 1000000000);
  struct tm t = {};
  // gmtime_r applies no time zone, as the seconds already come from the local clock; localtime_r
  // would shift them twice.
  gmtime_r(&seconds, &t);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return _join_clean({documents, "exports", date});
}

std::string encoder_resolve_target_path(const std::string& folder, const std::string& name, const char* extension,
                                        bool overwrite) {
  std::error_code ec;
  // A folder that cannot be made shows up as the export's write failure.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::string stem = encoder_strip_extension(name);
  // A lone "." is what encoder_output_path_set stores for an empty path, so it counts as no name.
  if (stem.empty() || stem == ".") stem = "untitled_output";
  std::string prefix = folder.empty() ? std::string() : folder + (folder.back() == '/' ? "" : "/");
  std::string path = prefix + stem + extension;
  // symlink_status does not follow links, so a dangling link also counts as a taken name. With
  // "clip.mp4" and "clip (1).mp4" present, the result is "clip (2).mp4".
  for (int64_t n = 1; !overwrite && std::filesystem::exists(std::filesystem::symlink_status(path, ec)); n++) {
    path = prefix + stem + " (" + std::to_string(n) + ")" + extension;
  }
  return path;
}

uint32_t encoder_range_end_frame(bool end_set, uint32_t end_frame, int64_t timeline_end_ns, int64_t fps) {
  if (end_set) return end_frame;
  if (fps < 1 || timeline_end_ns <= 0) return 0;
  // Rounds up to the number of frames that start before the end; the last one is one less. At 30
  // fps an end of 1 s gives 30 frames and frame 29, and one nanosecond more gives frame 30. The
  // product is taken in 128 bits because nanoseconds times the rate can exceed 64.
  __int128 frames = ((__int128)timeline_end_ns * fps + 999'999'999) / 1'000'000'000;
  // Capped at the largest uint32_t, so a huge timeline does not wrap to a small frame number.
  return (uint32_t)std::min<__int128>(frames - 1, 4294967295);
}
