/*
 * Turns picked files and folders into project media, grouping numbered images into frame
 * sequences. A request fills one shared scan record and hands it to a pool thread, which lists
 * folders, splits names into prefix, number and suffix, and cuts them into runs without touching
 * the project document. A later poll registers the results and lists them in the project. The
 * record's atomic state goes from idle to scanning to scanned and back, and decides which side may
 * use the record. Separate functions retime clips and loaded streams when a sequence gets another
 * frame rate.
 */
#include "src/dynamic/media/import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#include "lib/hash/hash.h"
#include "lib/platform/log.h"
#include "lib/platform/pool.h"
#include "src/dynamic/common.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/translate.h"

namespace {

// Only names with these extensions are split into prefix, number and suffix. Entries must be
// lowercase and keep their dot, because the comparison folds only the other side.
constexpr const char* SEQUENCE_EXTENSIONS[] = {".exr", ".dpx", ".cin", ".tif",  ".tiff", ".png", ".jpg",
                                               ".jpeg", ".tga", ".bmp", ".sgi",  ".hdr",  ".webp", ".jp2",
                                               ".j2k", ".pfm", ".ppm", ".pgm",  ".pbm",  ".qoi"};

// Together with the sequence extensions and fonts, this decides what a folder walk keeps. A file
// given directly is not tested against it.
constexpr const char* MEDIA_EXTENSIONS[] = {
    ".mp4",  ".mov",  ".m4v", ".mkv",  ".webm", ".avi",  ".mxf", ".mts",  ".m2ts", ".m2t", ".ts",   ".mpg",
    ".mpeg", ".m2v",  ".m1v", ".wmv",  ".asf",  ".flv",  ".f4v", ".3gp",  ".3g2",  ".ogv", ".vob",  ".dv",
    ".gxf",  ".nut",  ".y4m", ".mj2",  ".divx", ".rm",   ".rmvb", ".wav", ".mp3",  ".aac", ".m4a",  ".m4b",
    ".flac", ".ogg",  ".oga", ".opus", ".aiff", ".aif",  ".aifc", ".wma", ".ac3",  ".eac3", ".mka", ".caf",
    ".w64",  ".amr",  ".mp2", ".ape",  ".wv",   ".au",   ".dts", ".tta",  ".gif",  ".apng", ".jfif", ".jpe",
    ".psd",  ".dds",  ".jxl", ".avif", ".pcx",  ".pnm",  ".pam", ".xbm",  ".xpm",  ".ras", ".rgb",  ".rgba",
    ".bw"};
// Adding or removing an extension means changing the count here too.
static_assert(std::size(SEQUENCE_EXTENSIONS) == 20 && std::size(MEDIA_EXTENSIONS) == 73);

// Only `a` is folded, so `lower` must already be lowercase.
bool _equal_lower(std::string_view a, const char* lower) {
  size_t n = std::strlen(lower);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    // The cast matters: tolower is undefined for a negative char, which a UTF-8 byte can be.
    if (std::tolower((unsigned char)a[i]) != lower[i]) return false;
  }
  return true;
}

// From the last "." of the name; empty when it has none.
std::string_view _extension_of(std::string_view name) {
  // A name such as ".png" counts as all extension, and "a.tar.gz" gives ".gz". The result points
  // into the caller's text.
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool _kept_in_walk(std::string_view name) {
  std::string_view ext = _extension_of(name);
  return import_is_sequence_extension(ext) || import_is_media_extension(ext) ||
         asset_is_font_path(std::string(name));
}

// With a null counter the entry is still logged, just not counted.
void _skip_entry(const std::string& path, const char* why, int64_t* skipped, const Logger* logger) {
  LOG_WARNF(logger, "[media] import skipped %s: %s", path.c_str(), why);
  if (skipped) (*skipped)++;
}

// Files can share a run only when all four fields match. The width is part of the key, so
// a_001.exr and a_0001.exr never mix in one pattern.
struct Group_Key {
  std::string folder, prefix, suffix;
  int32_t width;
  bool operator<(const Group_Key& o) const {
    return std::tie(folder, prefix, suffix, width) < std::tie(o.folder, o.prefix, o.suffix, o.width);
  }
};

// Expects a non-empty run of consecutive numbers in ascending order, all from one group. It
// becomes either one sequence entry or plain files.
void _add_run(Import_Scan* scan, const std::vector<const Import_Candidate*>& run, int32_t width,
              const std::set<std::string>& chosen) {
  bool is_chosen = false;
  for (const Import_Candidate* c : run) is_chosen |= chosen.count(c->path) > 0;
  // A lone numbered image is an ordinary file. In sequence mode the whole folder was listed, so
  // neighbours nobody picked are dropped here.
  if (run.size() == 1) {
    if (!scan->sequence_mode || is_chosen) scan->files.push_back(run[0]->path);
    return;
  }
  const Import_Candidate& first = *run.front();
  Import_Sequence s = {};
  // The folder is written as its own piece so that "/" stays "/" (a frame
  // in the root folder) and an empty folder gives a relative pattern.
  s.pattern = path_escape_percent(first.folder);
  if (!first.folder.empty() && first.folder != "/") s.pattern += '/';
  else if (first.folder.empty()) s.pattern.clear();
  // For folder "/shots", prefix "a_", width 4 and suffix ".exr" the finished pattern is
  // "/shots/a_%04d.exr"; width 0 gives "%d".
  s.pattern += path_escape_percent(first.prefix);
  char token[32];
  if (width > 0) std::snprintf(token, sizeof token, "%%0%dd", (int)width);
  else std::snprintf(token, sizeof token, "%%d");
  s.pattern += token;
  s.pattern += path_escape_percent(first.suffix);
  // A name holding text like "%03d" of its own can make the pattern name
  // other files than the run's; such a run is imported file by file.
  if (media_sequence_frame_path(s.pattern, width, (int32_t)first.number) != first.path ||
      media_sequence_frame_path(s.pattern, width, (int32_t)run.back()->number) != run.back()->path) {
    LOG_WARNF(scan->logger, "[media] import: %s cannot be named by a pattern; its files are imported one by one",
              s.pattern.c_str());
    // The fallback keeps the sequence mode rule: only files the user picked go in.
    for (const Import_Candidate* c : run) {
      if (!scan->sequence_mode || chosen.count(c->path)) scan->files.push_back(c->path);
    }
    return;
  }
  // The display name spans the run: "a_", 1 to 24, width 4 and ".exr" give "a_0001-0024.exr".
  s.name = first.prefix;
  media_sequence_write_number(&s.name, first.number, width);
  s.name += '-';
  media_sequence_write_number(&s.name, run.back()->number, width);
  s.name += first.suffix;
  s.sequence.start_number = (int32_t)first.number;
  // A run has no gaps, so the numbers alone give the count: 1001 to 1024 is 24 frames.
  s.sequence.frame_count = (int32_t)(run.back()->number - first.number + 1);
  s.sequence.digit_count = width;
  s.sequence.frame_rate = 0;
  // This is the rate that finishing the import stores for the sequence; the one inside `sequence`
  // stays 0 at this point.
  s.frame_rate = scan->frame_rate;
  if (scan->sequence_mode) {
    // Picking any one frame selects its whole run; the folder's other runs stay in the list marked
    // as skipped.
    s.action = is_chosen ? Import_Run_Action::sequence : Import_Run_Action::skip;
  } else {
    std::string_view ext = _extension_of(first.suffix);
    // Outside sequence mode a run of JPEG files is imported as separate images, any other run as
    // one sequence.
    bool jpeg = _equal_lower(ext, ".jpg") || _equal_lower(ext, ".jpeg");
    s.action = jpeg ? Import_Run_Action::images : Import_Run_Action::sequence;
  }
  scan->sequences.push_back(std::move(s));
}

}  // namespace

bool import_is_sequence_extension(std::string_view extension) {
  for (const char* e : SEQUENCE_EXTENSIONS) {
    if (_equal_lower(extension, e)) return true;
  }
  return false;
}

bool import_is_media_extension(std::string_view extension) {
  for (const char* e : MEDIA_EXTENSIONS) {
    if (_equal_lower(extension, e)) return true;
  }
  return false;
}

// Splits on the last group of digits before the extension: "a_0012_v.exr" gives prefix "a_",
// number 12, four digits and suffix "_v.exr". Returns false, leaving `out` untouched, for another
// extension, a name without digits or a number that is too long.
bool import_split_numbered(const std::string& path, Import_Candidate* out) {
  std::string_view name = path_name(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !import_is_sequence_extension(name.substr(dot))) return false;
  std::string_view stem = name.substr(0, dot);
  size_t end = stem.size();
  while (end > 0 && !std::isdigit((unsigned char)stem[end - 1])) end--;
  if (end == 0) return false;
  size_t begin = end;
  while (begin > 0 && std::isdigit((unsigned char)stem[begin - 1])) begin--;
  size_t digits = end - begin;
  // Nine digits reach 999999999 at most, which still fits the int32_t the run's numbers are cast
  // to later.
  if (digits > 9) return false;
  out->folder = path_folder(path);
  out->prefix = std::string(stem.substr(0, begin));
  out->suffix = std::string(stem.substr(end)) + std::string(name.substr(dot));
  out->number = 0;
  for (size_t i = begin; i < end; i++) out->number = out->number * 10 + (stem[i] - '0');
  out->digit_count = (int32_t)digits;
  // Only a leading zero proves padding. "100" could belong to a padded or an unpadded run, which
  // the scan settles by looking at its neighbours; a single "0" counts as unpadded.
  out->padded = digits >= 2 && stem[begin] == '0';
  out->path = path;
  return true;
}

// Appends the folder's regular files in the order the system returns them. `depth` is how many
// levels of subfolders to enter. A non-null `skipped` also turns on the extension filter; with
// null, every regular file is returned.
void list_directory(const std::string& folder, std::vector<std::string>* out, int32_t depth, int64_t* skipped,
                    const Logger* logger) {
  // O_DIRECTORY refuses anything else before it is opened, so a FIFO given
  // as a folder cannot block here.
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    LOG_WARNF(logger, "[media] import cannot list %s: %s", folder.c_str(), std::strerror(errno));
    return;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    // fdopendir owns the descriptor only when it succeeds, so a failure has to close it here;
    // otherwise closedir does.
    close(fd);
    return;
  }
  struct Entry {
    std::string name;
    unsigned char type;
  };
  // Names are copied out first, since the record readdir returns may be overwritten by the next
  // call.
  std::vector<Entry> entries;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entries.push_back({e->d_name, e->d_type});
  }
  for (const Entry& e : entries) {
    std::string path = path_join(folder, e.name);
    unsigned char type = e.type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      // Links count as what they lead to; the file system may not say at all.
      struct stat st {};
      // The name is resolved against the open directory, so `dir` must stay open until this loop
      // ends.
      if (fstatat(dirfd(dir), e.name.c_str(), &st, 0) != 0) {
        _skip_entry(path, errno == ENOENT ? "a link that leads nowhere" : std::strerror(errno), skipped, logger);
        continue;
      }
      // DT_FIFO stands for anything that is neither a folder nor a regular file; the check below
      // rejects it.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    if (type == DT_DIR) {
      // The scan starts a given folder at depth 1, so its direct subfolders are read and theirs
      // are only logged. A folder not entered does not add to the skipped count.
      if (depth > 0) list_directory(path, out, depth - 1, skipped, logger);
      else LOG_INFOF(logger, "[media] import did not enter %s: folders are listed one level deep", path.c_str());
      continue;
    }
    if (type != DT_REG) {
      _skip_entry(path, "not a regular file", skipped, logger);
      continue;
    }
    if (skipped && !_kept_in_walk(e.name)) {
      (*skipped)++;
      continue;
    }
    out->push_back(std::move(path));
  }
  closedir(dir);
}

// `digits` is a minimum, not a limit: 7 with 3 digits gives "007", while 1000 stays "1000". The
// clamp to 1-20 keeps the longest 64-bit value within the buffer.
void media_sequence_write_number(std::string* out, int64_t number, int32_t digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", digits < 1 ? 1 : (int)std::min(digits, 20), (long long)number);
  *out += text;
}

// Works only on the scan record, so it can run on a pool thread or directly in the caller. The
// record must not be touched elsewhere until the state reads scanned.
void media_import_scan_run(Import_Scan* scan) {
  // Collect the files.
  std::vector<std::string> collected;
  // Paths the user gave as files, matched later by their exact text.
  std::set<std::string> chosen;
  for (const std::string& path : scan->paths) {
    struct stat st {};
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      list_directory(path, &collected, 1, &scan->skipped, scan->logger);
      continue;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      // Opening a FIFO or a device would block or read without end.
      _skip_entry(path, "not a regular file", &scan->skipped, scan->logger);
      continue;
    }
    // A missing path goes on as a file: its load fails and says so.
    chosen.insert(path);
    // One picked frame is enough to find its run, because its whole folder is listed. The null
    // counter keeps the neighbours from being filtered or reported as skipped.
    if (scan->sequence_mode) list_directory(path_folder(path), &collected, 0, nullptr, scan->logger);
    else collected.push_back(path);
  }

  // Read the numbers; padded widths per (folder, prefix, suffix).
  std::vector<Import_Candidate> candidates;
  std::map<std::tuple<std::string, std::string, std::string>, std::set<int32_t>> padded_widths;
  for (const std::string& path : collected) {
    Import_Candidate c;
    if (!import_split_numbered(path, &c)) {
      if (!scan->sequence_mode || chosen.count(path)) scan->files.push_back(path);
      continue;
    }
    if (c.padded && c.digit_count >= 1 && c.digit_count <= 16) {
      padded_widths[{c.folder, c.prefix, c.suffix}].insert(c.digit_count);
    }
    candidates.push_back(std::move(c));
  }

  // Widths: an unpadded number joins the widest padded width it still
  // fits (frame_100 beside frame_099 is %03d), else it stands unpadded.
  std::map<Group_Key, std::vector<const Import_Candidate*>> groups;
  // The groups hold pointers into `candidates`, so nothing may be added to that vector from here
  // on.
  for (const Import_Candidate& c : candidates) {
    int32_t width = 0;
    if (c.padded) {
      width = c.digit_count;
    } else {
      auto found = padded_widths.find({c.folder, c.prefix, c.suffix});
      if (found != padded_widths.end()) {
        for (int32_t w : found->second) {
          // With a padded width of 3 present, "100" and "1000" both take 3, as %03d prints them
          // unchanged. "99" has too few digits and stays at 0, because the pattern would name
          // "099".
          if (w <= c.digit_count) width = std::max(width, w);
        }
      }
    }
    groups[{c.folder, c.prefix, c.suffix, width}].push_back(&c);
  }

  // Runs of consecutive numbers; a gap or a repeated number starts a new one.
  for (auto& [key, members] : groups) {
    std::stable_sort(members.begin(), members.end(),
                     [](const Import_Candidate* a, const Import_Candidate* b) { return a->number < b->number; });
    std::vector<const Import_Candidate*> run;
    for (const Import_Candidate* c : members) {
      // Numbers 1, 2, 3, 7, 8 become the runs 1-3 and 7-8.
      if (!run.empty() && c->number != run.back()->number + 1) {
        _add_run(scan, run, key.width, chosen);
        run.clear();
      }
      run.push_back(c);
    }
    // The loop closes a run only when the next one starts, so the last is still open here.
    if (!run.empty()) _add_run(scan, run, key.width, chosen);
  }

  // Directory order is arbitrary; sorting makes the sequences appear by name.
  std::sort(scan->sequences.begin(), scan->sequences.end(),
            [](const Import_Sequence& a, const Import_Sequence& b) { return a.name < b.name; });
  // Must be the last write: the release pairs with the acquire in the poll, which may then read
  // the whole record from its own thread.
  scan->state.store(IMPORT_SCANNED, std::memory_order_release);
}

// Stores the rate for a sequence and retimes the clips that use it. `rate` must be at least 1,
// because it is a divisor here. A first rate only adds an entry, since there is no old one to
// convert clips from.
void media_sequence_set_frame_rate(Project_State* project, Asset_Hash media, int32_t rate, bool checkpoint) {
  Project_Document* d = &project->document;
  Sequence_Rate* entry = nullptr;
  for (int64_t i = 0; i < d->sequence_rate_count; i++) {
    if (d->sequence_rates[i].media == media) entry = &d->sequence_rates[i];
  }
  if (!entry) {
    if (d->sequence_rate_count >= SEQUENCE_RATES_MAX) return;
    d->sequence_rates[d->sequence_rate_count++] = {media, rate};
  } else {
    // An unchanged rate leaves early, without a checkpoint even when one was asked for.
    if (entry->frame_rate == rate) return;
    int32_t old = entry->frame_rate;
    entry->frame_rate = rate;
    // Each clip keeps showing the same frames over the same span: it starts
    // at the same frame number, now reached at another time.
    double ratio = (double)old / (double)rate;
    Timeline_Document* t = project->timeline;
    bool changed = false;
    // Slots are numbered from 1 and the highest index is included; dead slots in between are
    // skipped.
    for (int64_t i = 1; i <= t->clips.highest_index; i++) {
      if (!fixed_slot_map_is_live(&t->clips, i)) continue;
      Clip& c = t->clips.records[i];
      if (c.src != media || c.type == Clip_Type::text || c.type == Clip_Type::color) continue;
      // Going from 25 to 50 gives a ratio of 0.5: a begin of 2000 becomes 1000, the end moves back
      // by the same 1000 so the length holds, and speed 1 becomes 0.5.
      int64_t begin = (int64_t)(ratio * (double)c.track_begin_ts);
      c.track_end_ts += begin - c.track_begin_ts;
      c.track_begin_ts = begin;
      double speed = ratio * clip_speed(&c);
      // Changing the rate and back leaves rounding residue; values this close to 1 snap to exactly
      // normal speed.
      c.speed = std::fabs(speed - 1.0) < 1e-6 ? 1.0f : (float)speed;
      changed = true;
    }
    if (changed) t->timeline_revision++;
  }
  if (checkpoint) timeline_checkpoint(project->timeline, true, tr("Sequence frame rate changed"));
}

// ---------------------------------------------------------------------------
// The application's side.

namespace {

// Every path the import registers goes through here, so the registry's
// registration is named in one place.
Asset_Hash _register(Media_Jobs* jobs, const std::string& path, const Media_Sequence* sequence) {
  const Media_Services& s = jobs->services;
  // Without a loader the result is 0, which callers treat as no media: it is neither noted nor
  // listed.
  return s.asset_load ? s.asset_load(s.user, path, sequence) : 0;
}

bool _listed(const Project_Document* d, Asset_Hash hash) {
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (d->active_media[i].hash == hash) return true;
  }
  return false;
}

}  // namespace

// Returns true only when an entry was added. A zero hash, a full list or media already listed
// changes nothing, so a repeated import keeps the bin it had.
bool media_list_add(Project_Document* d, Asset_Hash hash, Bin_ID bin) {
  if (!hash || _listed(d, hash) || d->active_media_count >= ACTIVE_MEDIA_MAX) return false;
  d->active_media[d->active_media_count++] = {hash, bin};
  d->media_list_revision++;
  return true;
}

void media_thread_scan_import(Pool_Task* task) {
  auto* jobs = (Media_Jobs*)task->data;
  media_import_scan_run(&jobs->import);
  // The count drops only after the scan has published its result, so nobody waiting on it can see
  // zero while the record is still being written.
  if (jobs->pending_jobs) jobs->pending_jobs->fetch_sub(1, std::memory_order_acq_rel);
}

void media_import_scan_request(Media_Jobs* jobs, const std::vector<std::string>& paths, bool sequence_mode,
                               Bin_ID bin) {
  Import_Scan* scan = &jobs->import;
  // A scanned but unfinished import also counts as busy, as its results would be overwritten here.
  if (scan->state.load(std::memory_order_acquire) != IMPORT_IDLE) {
    media_status(jobs, tr("An import is still in progress"));
    return;
  }
  scan->paths = paths;
  scan->sequence_mode = sequence_mode;
  scan->bin = bin;
  // Without a timeline the rate is 0, which finishing the import raises to 1.
  scan->frame_rate = jobs->project && jobs->project->timeline ? jobs->project->timeline->sequence_timebase : 0;
  scan->logger = jobs->logger;
  scan->state.store(IMPORT_SCANNING, std::memory_order_release);
  // Without a pool the scan runs in the caller, yet its results still wait for the next poll.
  if (!jobs->pool) {
    media_import_scan_run(scan);
    return;
  }
  // Counted before the task is queued; otherwise a fast worker could subtract first and take the
  // count below its true value.
  if (jobs->pending_jobs) jobs->pending_jobs->fetch_add(1, std::memory_order_acq_rel);
  pool_add_task(jobs->pool, nullptr, media_thread_scan_import, jobs, 0);
}

void media_import_poll(Media_Jobs* jobs) {
  if (jobs->import.state.load(std::memory_order_acquire) == IMPORT_SCANNED) media_import_finish(jobs);
}

// Expects a scanned record and changes the project document. `finished` outlives the reset at the
// end, so the result can be read afterwards.
void media_import_finish(Media_Jobs* jobs) {
  Import_Scan* scan = &jobs->import;
  Project_Document* d = &jobs->project->document;
  int64_t listed_before = d->active_media_count;
  int sequences = 0, files = 0;
  Import_Result& result = scan->finished;
  result.paths = scan->paths;
  result.hashes.clear();
  std::set<Asset_Hash> noted;
  auto note = [&](Asset_Hash hash) {
    // Each hash is kept once, in the order first met, and zero is left out. The hash is passed
    // through so the call can be nested.
    if (hash && noted.insert(hash).second) result.hashes.push_back(hash);
    return hash;
  };
  for (const Import_Sequence& s : scan->sequences) {
    switch (s.action) {
      case Import_Run_Action::sequence: {
        int32_t rate = (int32_t)std::clamp<int64_t>(s.frame_rate, 1, 240);
        // The rate is keyed by the hash of the pattern text. If that pattern already had another
        // rate, its clips are retimed too. No checkpoint is asked for, because the import makes
        // one for everything below.
        media_sequence_set_frame_rate(jobs->project, hash_fnv1a64(s.pattern), rate, false);
        media_list_add(d, note(_register(jobs, s.pattern, &s.sequence)), scan->bin);
        sequences++;
        break;
      }
      case Import_Run_Action::images:
        for (int64_t k = 0; k < s.sequence.frame_count; k++) {
          int32_t number = (int32_t)(s.sequence.start_number + k);
          // Expanding the pattern gives back the files' real names, since a run whose first or
          // last name did not match was broken up during the scan.
          std::string path = media_sequence_frame_path(s.pattern, s.sequence.digit_count, number);
          media_list_add(d, note(_register(jobs, path, nullptr)), scan->bin);
          files++;
        }
        break;
      case Import_Run_Action::skip: break;
    }
  }
  for (const std::string& file : scan->files) {
    note(media_add_path(jobs, file, scan->bin));
    // Counts files handled, including ones the project already listed.
    files++;
  }
  const Media_Services& ms = jobs->services;
  if (ms.refresh_media_display_paths) ms.refresh_media_display_paths(ms.user);
  // Importing only media that is already listed adds no undo step of its own.
  if (d->active_media_count != listed_before) {
    timeline_checkpoint(jobs->project->timeline, true, tr("Media imported"));
  }
  char text[256];
  if (scan->skipped >= 1) {
    std::snprintf(text, sizeof text, tr("Imported %d sequence(s) and %d file(s), skipped %d file(s) of unknown type"),
                  sequences, files, (int)scan->skipped);
    media_status(jobs, text);
  } else if (sequences >= 1) {
    std::snprintf(text, sizeof text, tr("Imported %d sequence(s) and %d file(s)"), sequences, files);
    media_status(jobs, text);
  }
  media_import_scan_reset(jobs);
}

// Drops previews that did not end up in the project, then empties the record. It has to run after
// the import has listed its media, or a preview that was just imported would be scheduled for
// removal.
void media_import_scan_reset(Media_Jobs* jobs) {
  Import_Scan* scan = &jobs->import;
  for (Asset_Hash preview : scan->previews) {
    if (!_listed(&jobs->project->document, preview)) media_schedule_remove(jobs, preview, false);
  }
  scan->paths.clear();
  scan->sequences.clear();
  scan->files.clear();
  scan->previews.clear();
  scan->skipped = 0;
  // Stored last, because from here a new request may fill the record.
  scan->state.store(IMPORT_IDLE, std::memory_order_release);
}

// Reuses media that is already registered, unless it is being removed or failed to load; then it
// is registered again. Returns the hash of the path either way, even when the list is full.
Asset_Hash media_add_path(Media_Jobs* jobs, const std::string& path, Bin_ID bin) {
  Project_Document* d = &jobs->project->document;
  Asset_Hash hash = hash_fnv1a64(path);
  Media_File* media = media_lookup(&jobs->services, hash);
  if (media && !media->remove_pending.load(std::memory_order_acquire) &&
      media->load_state.load(std::memory_order_acquire) != Media_Load_State::fail) {
    if (!media_list_add(d, hash, bin)) return hash;
    // Listed again: its analyses are wanted for the panels once more.
    media->stream_tasks_wanted.store(true, std::memory_order_release);
    return hash;
  }
  media_list_add(d, _register(jobs, path, nullptr), bin);
  return hash;
}

// Applies the stored rates to loaded sequences and their proxies. It can be called repeatedly:
// files not loaded yet are passed over and picked up by a later call, and streams already at their
// rate are left alone.
void media_sequence_apply_frame_rates(Media_Jobs* jobs) {
  const Project_Document* d = &jobs->project->document;
  for (int64_t i = 0; i < d->sequence_rate_count; i++) {
    const Sequence_Rate& entry = d->sequence_rates[i];
    int64_t rate = entry.frame_rate;
    if (rate < 1) continue;
    Media_File* media = media_lookup(&jobs->services, entry.media);
    if (!media || media->sequence.frame_count == 0) continue;
    Media_File* files[2] = {media, media_lookup(&jobs->services, media->proxy)};
    for (Media_File* file : files) {
      if (!file || file->load_state.load(std::memory_order_acquire) != Media_Load_State::done) continue;
      bool duration_done = false;
      for (int32_t k = 0; k < file->stream_count && k < MEDIA_STREAMS_MAX; k++) {
        Media_Stream& st = file->streams[k];
        int64_t a = st.avg_frame_rate_num, b = st.avg_frame_rate_den;
        if (st.kind != Media_Stream_Kind::video || a < 1 || b < 1 || a == b * rate) continue;
        // Each frame now lasts 1/rate: the time base stretches by a / (b * rate).
        __int128 num = (__int128)st.time_base_num * a, den = (__int128)st.time_base_den * b * rate;
        // Reduces the fraction by its greatest common divisor. For time base 1/25, average rate
        // 25/1 and a new rate of 50, 25/1250 becomes 1/50. The 128-bit type is needed because the
        // denominator multiplies three values.
        __int128 x = num < 0 ? -num : num, y = den < 0 ? -den : den;
        while (y != 0) {
          __int128 r = x % y;
          x = y;
          y = r;
        }
        if (x > 1) {
          num /= x;
          den /= x;
        }
        // A reduced fraction that still does not fit 32 bits leaves this stream as it was.
        if (den <= 0 || num > INT32_MAX || den > INT32_MAX || num < INT32_MIN) {
          LOG_WARNF(jobs->logger, "[media] sequence rate %lld does not fit the time base of %s", (long long)rate,
                    file->full_path.c_str());
          continue;
        }
        st.time_base_num = (int32_t)num;
        st.time_base_den = (int32_t)den;
        // Writing the new rate back is what makes the next call skip this stream instead of
        // stretching it again.
        st.avg_frame_rate_num = (int32_t)rate;
        st.avg_frame_rate_den = 1;
        if (!duration_done) {
          // Scaled once per file, by the first video stream changed: 4 seconds at 25 frames per
          // second become 2 seconds at 50. Further streams must not scale it again.
          file->duration_us = (int64_t)((__int128)file->duration_us * a / (rate * b));
          duration_done = true;
        }
      }
    }
    if (media->load_state.load(std::memory_order_acquire) == Media_Load_State::done) {
      media->sequence.frame_rate = (int32_t)rate;
    }
  }
}
