#include "src/dynamic/encoder/encoder.h"

#include <ctime>
#include <initializer_list>
#include <vector>

#include "lib/platform/folders.h"
#include "lib/platform/log.h"
#include "src/dynamic/common.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/settings/settings.h"
#include "src/dynamic/translate.h"

void encoder_thread_probe_support(Pool_Task*) {}

bool encoder_composite_ring_push(Encoder_Composite_Ring* ring, const Encoder_Composite_Entry& e) {
  uint64_t w = ring->write.load(std::memory_order_relaxed);
  if (w - ring->read.load(std::memory_order_acquire) >= (uint64_t)ENCODER_COMPOSITE_RING_SIZE) {
    return false;
  }
  ring->entries[w % ENCODER_COMPOSITE_RING_SIZE] = e;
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
    out[n] = {};
    out[n].layers = e.layers;
    out[n].layer_count = e.layer_count;
    out[n].apply_srgb = e.apply_srgb;
    out[n].planar_target = e.planar_target;
  }
  ring->read.store(r, std::memory_order_release);
  return n;
}

void encoder_export_start(Export_State* e) {
  const Encoder_Services& s = e->services;
  if (s.status_message) s.status_message(s.user, tr("Exporting video is not available yet."));
  LOG_WARNF(e->logger, "[encoder] the export is not built yet; nothing was started");
}

std::string encoder_strip_extension(std::string_view path) {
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
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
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
  gmtime_r(&seconds, &t);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return _join_clean({documents, "exports", date});
}
