/*
 * Copies media files into a folder and then points the project at the copies.
 * media_copy_to_project_start turns the chosen hashes into sources, lets gather_plan fill the job
 * list, and hands that list to gather_run, on the pool or inline. gather_run passes the jobs to
 * _copy_job, which relies on gather_copy_file for every single file or frame, and ends by storing
 * GATHER_COPIED. A later call of media_threadsync_copy_to_project sees that state, swaps the
 * hashes, deletes originals if asked, and returns the state to GATHER_IDLE, without which no new
 * copy can start.
 */
#include "src/dynamic/media/gather.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "lib/hash/hash.h"
#include "lib/platform/log.h"
#include "lib/platform/pool.h"
#include "src/dynamic/common.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/translate.h"

namespace {

// Names tried before a plan gives up on one media.
constexpr int32_t GATHER_RENAME_MAX = 10000;

// Turns a doubled percent sign into one, reading from the left: "a%%b" gives "a%b", and "%%%"
// gives "%%" because the third sign has no partner. A single percent sign passes through
// unchanged.
std::string _unescape_percent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') i++;
  }
  return out;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char holds for bytes above 127.
std::string _lower(std::string text) {
  for (char& c : text) c = (char)std::tolower((unsigned char)c);
  return text;
}

// The folder's real path; empty when it cannot be resolved. Folders are
// the same only when their real paths are, letter case included.
std::string _real(const std::string& path) {
  // With a null buffer realpath allocates the result itself, so it has to be released with free
  // once it has been copied.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

// Uses lstat, so a dangling symbolic link counts as existing. An error other than ENOENT, such as
// a denied permission, also counts as existing: a name that cannot be checked is treated as taken.
bool _exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Syncing a file does not by itself make its directory entry durable, so the folder is synced
// through a descriptor of its own.
bool _fsync_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// The rest of `in` from `*at` by plain reads, for file systems that do not
// copy ranges (or claim a file is shorter than it reads).
bool _copy_by_reads(int in, int out, off_t* at, std::string* error) {
  char buffer[1 << 16];
  for (;;) {
    // pread and pwrite take explicit offsets, so the descriptors' own file positions do not matter
    // and the loop can carry on from wherever copy_file_range stopped.
    ssize_t n = pread(in, buffer, sizeof buffer, *at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    // pwrite may take fewer bytes than it was given. The inner loop writes the rest at the
    // matching offset, and *at moves on only after the whole block is out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(out, buffer + done, (size_t)(n - done), *at + done);
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes is treated as a failure, since retrying it could loop forever.
      if (w <= 0) {
        *error = w < 0 ? std::strerror(errno) : "nothing written";
        return false;
      }
      done += w;
    }
    *at += n;
  }
}

// Lets the kernel copy up to 1 GiB per call and finishes with plain reads. in_at and out_at start
// at zero and advance together, so in_at alone tells _copy_by_reads where to go on in both files.
// *copied is set from the final offset even when the reads fail, but not when this returns early
// on a hard error.
bool _copy_bytes(int in, int out, off_t* copied, std::string* error) {
  off_t in_at = 0, out_at = 0;
  for (;;) {
    ssize_t n = copy_file_range(in, &in_at, out, &out_at, (size_t)1 << 30, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // The listed errors mean that the range copy does not work for this pair of files, which the
    // reads below can still handle. Others, such as a full disk, end the copy here.
    if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
      *error = std::strerror(errno);
      return false;
    }
    break;
  }
  // copy_file_range reports the end where some file systems only think the
  // file ends (procfs, some network file systems); reads tell the truth.
  bool ok = _copy_by_reads(in, out, &in_at, error);
  *copied = in_at;
  return ok;
}

// Gives the finished temporary file its name without ever replacing a file.
bool _link_in(const std::string& temp, const std::string& target, std::string* error) {
  // RENAME_NOREPLACE makes the kernel check and rename in one step, so a file that appeared after
  // the earlier existence check is not overwritten. Only the three "not supported" errors lead on
  // to the link below.
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    *error = errno == EEXIST ? "the target exists" : std::strerror(errno);
    return false;
  }
  // File systems without a no-replace rename still refuse a link over a name.
  if (link(temp.c_str(), target.c_str()) != 0) {
    *error = errno == EEXIST ? "the target exists" : std::strerror(errno);
    return false;
  }
  // After the link both names refer to the same file, so removing the temporary one leaves the
  // data under the target name.
  unlink(temp.c_str());
  return true;
}

// Whether the copy is there with the size of the original, so the original
// may go.
bool _copy_matches(const std::string& original, const std::string& copy) {
  // The original is looked at through symbolic links, the copy is not: a link lying at the copy's
  // path does not pass as a regular file. Only type and size are compared, not the content.
  struct stat a {}, b {};
  if (stat(original.c_str(), &a) != 0 || lstat(copy.c_str(), &b) != 0) return false;
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_size == b.st_size;
}

// Runs one job and leaves the outcome in job->ok. A job without frames is a single file. A
// sequence first gets its folder and is then copied in frame order, stopping at the first failure;
// frames copied before that stay where they are.
void _copy_job(Gather_Job* job, const Logger* logger) {
  std::string error;
  if (job->sequence.frame_count <= 0) {
    job->ok = gather_copy_file(job->source, job->target, &error);
    if (job->ok) LOG_INFOF(logger, "[media] copy success: %s -> %s", job->source.c_str(), job->target.c_str());
    else LOG_ERRORF(logger, "[media] copy %s: %s -> %s", error.c_str(), job->source.c_str(), job->target.c_str());
    return;
  }
  const Media_Sequence& s = job->sequence;
  // Source and target are patterns, not paths, so the folder has to be taken from an expanded
  // frame path, here the one of the first frame.
  std::string folder = path_folder(media_sequence_frame_path(job->target, s.digit_count, s.start_number));
  struct stat st {};
  // A folder that is already there is accepted, but a file of the same name is not. mkdir makes
  // just the last level, so the parent must exist; gather_plan creates it.
  job->ok = mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && stat(folder.c_str(), &st) == 0 &&
                                                   S_ISDIR(st.st_mode));
  if (!job->ok) {
    LOG_ERRORF(logger, "[media] copy %s: cannot create %s", std::strerror(errno), folder.c_str());
    return;
  }
  for (int64_t k = 0; k < s.frame_count && job->ok; k++) {
    // Frame numbers run from start_number without gaps: start 5 with 3 frames copies 5, 6 and 7.
    int32_t number = (int32_t)(s.start_number + k);
    std::string from = media_sequence_frame_path(job->source, s.digit_count, number);
    std::string to = media_sequence_frame_path(job->target, s.digit_count, number);
    job->ok = gather_copy_file(from, to, &error);
    if (!job->ok) LOG_ERRORF(logger, "[media] copy %s: %s -> %s", error.c_str(), from.c_str(), to.c_str());
  }
  if (job->ok) {
    LOG_INFOF(logger, "[media] copy success: %d frames %s -> %s", (int)s.frame_count, job->source.c_str(),
              job->target.c_str());
  }
}

}  // namespace

bool gather_copy_file(const std::string& source, const std::string& target, std::string* error) {
  // O_NONBLOCK: a FIFO under the source's name must not hold the copy up.
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // The size, mode and times taken here, before any byte is copied, are the reference for
  // everything below. Checking the open descriptor instead of the path means that the file tested
  // is the file read.
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? "the source is a folder" : "the source is not a regular file";
    close(in);
    return false;
  }
  // An early check that gives a clear message before any copying. It does not replace the one in
  // _link_in, since the target may still appear while the bytes are being copied.
  if (_exists(target)) {
    struct stat t {};
    *error = stat(target.c_str(), &t) == 0 && S_ISDIR(t.st_mode) ? "the target is a folder" : "the target exists";
    close(in);
    return false;
  }
  // The temporary file lies in the target's own folder, because a rename or a hard link cannot
  // cross file systems. For "clip.mov" the template is ".clip.mov.XXXXXX.part".
  std::string hidden = ".";
  hidden += path_name(target);
  hidden += ".XXXXXX.part";
  std::string temp = path_join(path_folder(target), hidden);
  // The 5 is the length of ".part", the suffix after the six characters that mkostemps replaces.
  // The call creates the file exclusively, so two copies cannot share a temporary name.
  int out = mkostemps(temp.data(), 5, O_CLOEXEC);
  if (out < 0) {
    *error = std::strerror(errno);
    close(in);
    return false;
  }
  off_t copied = 0;
  bool ok = _copy_bytes(in, out, &copied, error);
  struct stat now {}, written {};
  // Three sizes must agree with the first fstat: the bytes copied, the source as it is now, and
  // the file written. A source that grew or shrank during the copy fails here.
  if (ok && (fstat(in, &now) != 0 || fstat(out, &written) != 0 || copied != st.st_size || now.st_size != st.st_size ||
             written.st_size != copied)) {
    char text[160];
    std::snprintf(text, sizeof text, "size check failed: copied %lld of %lld bytes", (long long)copied,
                  (long long)st.st_size);
    *error = text;
    ok = false;
  }
  if (ok && fchmod(out, st.st_mode & 07777) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  // The times are set after the last write, which would otherwise move the modification time on,
  // and before the fsync, so that they are synced together with the data.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (ok && futimens(out, times) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (ok && fsync(out) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  // close can report a write error that came late, so it counts as a failure too. An error found
  // earlier keeps its own text.
  if (close(out) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  close(in);
  if (ok) ok = _link_in(temp, target, error);
  // Reached by every failure after the temporary file was made, so no partial copy stays behind.
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // The result is not used: the file already has its name at this point, and the copy counts as
  // done.
  _fsync_folder(path_folder(target));
  return true;
}

// Decides names only; no media byte is copied here, though the target folder is created. Sources
// with an empty path are skipped without a word, and the order of the rest becomes the job order.
Gather_Plan_Result gather_plan(Gather_State* g, const std::vector<Gather_Source>& sources, const std::string& folder,
                               bool rename_on_collision) {
  g->jobs.clear();
  g->collisions.clear();
  struct stat st {};
  if (mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    LOG_ERRORF(g->logger, "[media] copy media: cannot create %s: %s", folder.c_str(),
               errno == EEXIST ? "not a folder" : std::strerror(errno));
    return Gather_Plan_Result::folder_failed;
  }
  // Sequence targets are patterns in which a percent sign has a meaning, so the folder is escaped
  // for them. Single files use the plain path.
  std::string escaped = path_escape_percent(folder);
  std::string real_folder = _real(folder);
  std::set<std::string> planned;
  for (const Gather_Source& src : sources) {
    if (src.full_path.empty()) continue;
    bool sequence = src.sequence.frame_count > 0;
    std::string file_name(path_name(src.full_path));
    std::string name, source_folder;
    if (!sequence) {
      name = file_name;
      source_folder = path_folder(src.full_path);
    } else {
      std::string prefix, suffix;
      media_sequence_split_name(file_name, src.sequence.digit_count, &prefix, &suffix);
      // A sequence's folder is named after the part before the number, with separators at its end
      // removed: "shot_" becomes "shot". If nothing is left, the name of the folder holding the
      // frames is used.
      name = _unescape_percent(prefix);
      while (!name.empty() && std::strchr("._- ", name.back())) name.pop_back();
      std::string frames = path_folder(
          media_sequence_frame_path(src.full_path, src.sequence.digit_count, src.sequence.start_number));
      if (name.empty()) name = path_name(frames);
      // A gathered sequence lies in a folder of its own inside the target.
      source_folder = path_folder(frames);
    }
    std::string real_source = _real(source_folder);
    // When the source folder cannot be resolved the media is still planned, so the trouble shows
    // up as a failed copy rather than as a silent skip.
    if (!real_source.empty() && real_source == real_folder) continue;
    std::string stem = name, ext;
    size_t dot = name.rfind('.');
    // Only the last extension is split off, so "a.tar.gz" becomes "a.tar (1).gz". A sequence's
    // name is a folder name and stays whole: "shot.v2" becomes "shot.v2 (1)".
    if (!sequence && dot != std::string::npos) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
    bool done = false;
    // Round 0 tries the name itself, later rounds add the number. With renaming off the loop ends
    // after round 0.
    for (int32_t n = 0; n <= GATHER_RENAME_MAX && !done; n++) {
      std::string candidate = name;
      if (n > 0) candidate = stem + " (" + std::to_string(n) + ")" + ext;
      std::string check = path_join(folder, candidate);
      // A name must be free on disk and not promised to an earlier job of this plan, whose file
      // does not exist yet. Planned names are compared in lower case, so "A.mov" and "a.mov" do
      // not meet on a file system that ignores case.
      if (!_exists(check) && !planned.count(_lower(candidate))) {
        planned.insert(_lower(candidate));
        // file_name is already a pattern and goes in unescaped, while the new folder's name is
        // plain text and has to be escaped.
        std::string target = sequence ? path_join(path_join(escaped, path_escape_percent(candidate)), file_name) : check;
        g->jobs.push_back({src.media, src.full_path, target, src.sequence, false});
        done = true;
      } else if (!rename_on_collision) {
        break;
      }
    }
    if (!done) {
      LOG_WARNF(g->logger, "[media] copy name collision in %s: %s", folder.c_str(), name.c_str());
      g->collisions.push_back(src.media);
    }
  }
  if (!g->jobs.empty()) return Gather_Plan_Result::planned;
  return g->collisions.empty() ? Gather_Plan_Result::nothing_to_copy : Gather_Plan_Result::only_collisions;
}

// Failed jobs do not stop the others. The release store comes last, so a thread that reads
// GATHER_COPIED with acquire also sees the final ok flags.
void gather_run(Gather_State* g) {
  for (Gather_Job& job : g->jobs) _copy_job(&job, g->logger);
  g->state.store(GATHER_COPIED, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The application's side.

namespace {

// Moves every use of one hash to another: sequence rates, the media list, and the clips. The
// revision rises even when nothing matched.
void _replace_hash(Media_Jobs* jobs, Asset_Hash from, Asset_Hash to) {
  Project_Document* d = &jobs->project->document;
  for (int64_t i = 0; i < d->sequence_rate_count; i++) {
    if (d->sequence_rates[i].media == from) d->sequence_rates[i].media = to;
  }
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (d->active_media[i].hash == from) d->active_media[i].hash = to;
  }
  d->media_list_revision++;
  Timeline_Document* t = jobs->project->timeline;
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    Clip& c = t->clips.records[i];
    // a text clip's src names its font
    if (c.type != Clip_Type::text && c.src == from) c.src = to;
  }
}

// Must run after the project has been switched to the copy. For a sequence each frame is judged
// alone, so one bad frame keeps its own original while the others go; the log line shows the
// difference.
void _delete_original(Media_Jobs* jobs, const Gather_Job& job) {
  const Media_Sequence& s = job.sequence;
  if (s.frame_count <= 0) {
    if (!_copy_matches(job.source, job.target)) {
      LOG_WARNF(jobs->logger, "[media] delete failed %s: %s", "the copy does not match the original",
                job.source.c_str());
    } else if (unlink(job.source.c_str()) == 0) {
      LOG_INFOF(jobs->logger, "[media] delete success: %s", job.source.c_str());
    } else {
      LOG_WARNF(jobs->logger, "[media] delete failed %s: %s", std::strerror(errno), job.source.c_str());
    }
    return;
  }
  int32_t removed = 0;
  for (int64_t k = 0; k < s.frame_count; k++) {
    int32_t number = (int32_t)(s.start_number + k);
    std::string from = media_sequence_frame_path(job.source, s.digit_count, number);
    std::string to = media_sequence_frame_path(job.target, s.digit_count, number);
    if (_copy_matches(from, to) && unlink(from.c_str()) == 0) removed++;
  }
  LOG_INFOF(jobs->logger, "[media] delete %d of %d frames: %s", (int)removed, (int)s.frame_count,
            job.source.c_str());
}

}  // namespace

void media_thread_copy_to_project(Pool_Task* task) {
  auto* jobs = (Media_Jobs*)task->data;
  gather_run(&jobs->gather);
  // Counted down after gather_run has stored GATHER_COPIED, so whoever sees the count fall can
  // already find the finished state.
  if (jobs->pending_jobs) jobs->pending_jobs->fetch_sub(1, std::memory_order_acq_rel);
}

void media_copy_to_project_start(Media_Jobs* jobs, const std::vector<Asset_Hash>& media, const std::string& folder,
                                 bool delete_originals, bool rename_on_collision) {
  Gather_State* g = &jobs->gather;
  const Project_Document* d = &jobs->project->document;
  // The acquire load pairs with the release store of GATHER_IDLE at the end of the frame step.
  // While it reads otherwise, the job list belongs to the copy and must not be planned anew.
  if (jobs->project->project_path.empty() || d->active_media_count == 0 ||
      g->state.load(std::memory_order_acquire) != GATHER_IDLE) {
    return;
  }
  std::vector<Asset_Hash> hashes = media;
  if (hashes.empty()) {
    for (int64_t i = 0; i < d->active_media_count; i++) hashes.push_back(d->active_media[i].hash);
  }
  std::vector<Gather_Source> sources;
  for (Asset_Hash hash : hashes) {
    const Media_File* m = media_lookup(&jobs->services, hash);
    if (m && !m->full_path.empty()) sources.push_back({hash, m->full_path, m->sequence});
  }
  g->logger = jobs->logger;
  g->delete_originals = delete_originals;
  char text[512];
  // The outcomes that return here leave the state at GATHER_IDLE, so the next attempt is not
  // blocked. Collisions are not reported in the status line; they stay in g->collisions.
  switch (gather_plan(g, sources, folder, rename_on_collision)) {
    case Gather_Plan_Result::folder_failed:
      // Said where the user looks too: a log line alone leaves them waiting.
      std::snprintf(text, sizeof text, tr("Copy media: cannot create %s"), folder.c_str());
      media_status(jobs, text);
      return;
    case Gather_Plan_Result::nothing_to_copy: media_status(jobs, tr("Copy media: nothing to copy")); return;
    case Gather_Plan_Result::only_collisions: return;
    case Gather_Plan_Result::planned: break;
  }
  media_status(jobs, tr("Copying project media files..."));
  g->state.store(GATHER_COPYING, std::memory_order_release);
  // Without a pool the copies run right here and block the caller. The switch to them still waits
  // for the next frame step.
  if (!jobs->pool) {
    gather_run(g);
    return;
  }
  // Counted up before the task is queued, since the worker might otherwise finish and count down
  // first.
  if (jobs->pending_jobs) jobs->pending_jobs->fetch_add(1, std::memory_order_acq_rel);
  pool_add_task(jobs->pool, nullptr, media_thread_copy_to_project, jobs, 0);
}

void media_threadsync_copy_to_project(Media_Jobs* jobs) {
  Gather_State* g = &jobs->gather;
  if (g->state.load(std::memory_order_acquire) != GATHER_COPIED) return;
  const Media_Services& s = jobs->services;
  int copied = 0, failed = 0;
  bool switched = false;
  for (const Gather_Job& job : g->jobs) {
    if (!job.ok) {
      failed++;
      continue;
    }
    copied++;
    // The hash is made from the target path, so a copy at a new path gets a new identity. An equal
    // hash means there is nothing to switch, and the original is then not deleted either.
    Asset_Hash new_hash = hash_fnv1a64(job.target);
    if (new_hash == job.media) continue;
    // The copy is loaded before any reference is moved to its hash, and the original is deleted
    // last, when the project no longer refers to it.
    if (s.asset_load) s.asset_load(s.user, job.target, job.sequence.frame_count > 0 ? &job.sequence : nullptr);
    _replace_hash(jobs, job.media, new_hash);
    if (Media_File* m = media_lookup(&s, new_hash)) m->stream_tasks_wanted.store(true, std::memory_order_release);
    if (s.proxy_link_transfer) s.proxy_link_transfer(s.user, job.media, new_hash);
    switched = true;
    if (g->delete_originals) _delete_original(jobs, job);
  }
  if (switched) {
    if (s.refresh_media_display_paths) s.refresh_media_display_paths(s.user);
    timeline_checkpoint(jobs->project->timeline, true, tr("Copy media to project folder"));
  }
  char text[256];
  std::snprintf(text, sizeof text, tr("Copy media: %d copied, %d failed"), copied, failed);
  media_status(jobs, text);
  // The list is cleared before the state goes back to idle, because an idle state allows a new
  // plan to fill it.
  g->jobs.clear();
  g->state.store(GATHER_IDLE, std::memory_order_release);
}
