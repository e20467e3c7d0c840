/*
 * Checks whether a newer release is out and, if so, fills the shared Update_Info so that a
 * download can start. The check fetches the feed, picks the highest version above its own that has
 * a file for this machine, verifies the signature over that entry's manifest and only then parses
 * it. The changelog is fetched last and held to the digest in the signed manifest. Each way out of
 * the check goes through update_finish, which stores the status after the other fields, so a
 * thread that sees the new status also sees what belongs to it.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "lib/hash/hash.h"
#include "lib/platform/log.h"
#include "lib/platform/platform.h"
#include "lib/platform/pool.h"
#include "src/dynamic/network/update.h"
#include "src/dynamic/network/update_http.h"
#include "src/dynamic/network/update_internal.h"
#include "src/dynamic/translate.h"

namespace {

// `manifest` keeps the manifest as raw text, because the signature covers exactly those bytes;
// parsing and writing it again could change them. `signature` is hex.
struct Feed_File {
  std::string platform, variant, manifest, signature, url;
};

// With `app` false the check ends at download_page and fetches no changelog.
struct Feed_Version {
  std::string version;
  int64_t built_at = 0;
  bool app = false;
  std::string changelog_url;
  std::vector<Feed_File> files;
};

// The defaults matter: a field missing from the manifest stays empty or 0, and the comparisons in
// update_check_run then refuse it, as with a size below 1.
struct Update_Manifest {
  std::string product, version, platform, variant, file, sha256, changelog_sha256;
  int64_t size = 0, built_at = 0, changelog_size = 0;
};

// Reads `key` of `object` into `out` when present; false when present with
// another type.
template <typename T>
bool _field(const nlohmann::json& object, const char* key, T* out) {
  auto it = object.find(key);
  // A null counts as absent, so `out` keeps the default its struct gave it.
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    *out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    *out = it->template get<bool>();
  } else {
    // A number written as 5.0 is a float to the JSON library and is refused here.
    if (!it->is_number_integer()) return false;
    *out = it->template get<int64_t>();
  }
  return true;
}

// One entry of a wrong type refuses the whole feed, while unknown keys are ignored. A feed without
// "versions" is valid and simply offers nothing.
bool _feed_read(std::string_view body, std::vector<Feed_Version>* out) {
  // The last argument turns exceptions off: text that is not JSON comes back as a discarded value,
  // tested below.
  nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto versions = doc.find("versions");
  if (versions == doc.end()) return true;
  if (!versions->is_array()) return false;
  for (const auto& v : *versions) {
    if (!v.is_object()) return false;
    Feed_Version fv;
    if (!_field(v, "version", &fv.version) || !_field(v, "built_at", &fv.built_at) || !_field(v, "app", &fv.app) ||
        !_field(v, "changelog_url", &fv.changelog_url))
      return false;
    if (auto files = v.find("files"); files != v.end()) {
      if (!files->is_array()) return false;
      for (const auto& f : *files) {
        if (!f.is_object()) return false;
        Feed_File ff;
        if (!_field(f, "platform", &ff.platform) || !_field(f, "variant", &ff.variant) ||
            !_field(f, "manifest", &ff.manifest) || !_field(f, "signature", &ff.signature) ||
            !_field(f, "url", &ff.url))
          return false;
        fv.files.push_back(std::move(ff));
      }
    }
    out->push_back(std::move(fv));
  }
  return true;
}

// True says only that the fields present have the right types; the caller must still compare the
// values and catch missing ones.
bool _manifest_read(std::string_view text, Update_Manifest* m) {
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  return _field(doc, "product", &m->product) && _field(doc, "version", &m->version) &&
         _field(doc, "platform", &m->platform) && _field(doc, "variant", &m->variant) &&
         _field(doc, "file", &m->file) && _field(doc, "size", &m->size) && _field(doc, "sha256", &m->sha256) &&
         _field(doc, "built_at", &m->built_at) && _field(doc, "changelog_size", &m->changelog_size) &&
         _field(doc, "changelog_sha256", &m->changelog_sha256);
}

// Lowercase only, since the digest is later compared as text with the one computed from the
// download.
bool _hex_digest_ok(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Needs exactly two digits per byte, so a 32-byte key takes 64. With an end pointer given,
// sodium_hex2bin stops at the first character that is no hex digit and still reports success,
// hence the tests of `length` and `end`.
bool _hex_decode(const std::string& hex, unsigned char* out, size_t size) {
  if (hex.size() != size * 2) return false;
  size_t length = 0;
  const char* end = nullptr;
  return sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &length, &end) == 0 && length == size &&
         end == hex.data() + hex.size();
}

// Whether this copy can replace itself: its folder holds the release marker
// and the folder around it takes new entries (the staging folder and the
// renames go there). The probe is a fresh private folder, not a fixed name.
Install_Kind _install_kind(const std::string& exe) {
  std::string install = update_parent(exe);
  if (install.empty()) return Install_Kind::download_only;
  struct stat st;
  // lstat does not follow links, so a symbolic link with the marker's name does not count.
  if (lstat((install + "/" + UPDATE_INSTALL_MARKER).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Install_Kind::download_only;
  std::string parent = update_parent(install);
  if (parent.empty()) return Install_Kind::download_only;
  std::string probe = parent + "/.tarno_update_probe.XXXXXX";
  // mkdtemp writes the name it chose over the X's in `probe`, which is why rmdir below removes the
  // right folder.
  if (!mkdtemp(probe.data())) return Install_Kind::download_only;
  rmdir(probe.c_str());
  return Install_Kind::portable;
}

const char* _kind_name(Install_Kind kind) {
  switch (kind) {
    case Install_Kind::installed: return "installed";
    case Install_Kind::portable: return "portable";
    case Install_Kind::download_only: return "download_only";
  }
  return "?";
}

// Ends the check as idle; an empty message makes it a quiet end, without a log line.
void _end(Update_Info* info, const std::string& message) { update_finish(info, Update_Status::idle, message); }

}  // namespace

// An empty message leaves an earlier info->message in place. The message is written before the
// status, and the redraw is asked for last so that it finds both.
void update_finish(Update_Info* info, Update_Status status, const std::string& message) {
  if (!message.empty()) {
    if (info->setup.logger) LOG_WARNF(info->setup.logger, "[update] %s", message.c_str());
    info->message = message;
  }
  info->status.store(status, std::memory_order_seq_cst);
  if (info->setup.platform) platform_request_redraw(info->setup.platform);
}

std::string update_exe_path(const Update_Setup& setup) {
  if (!setup.exe_path.empty()) return setup.exe_path;
  char buffer[PATH_MAX + 1];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, (size_t)n);
}

// "/opt/tarno/bin" gives "/opt/tarno". A name without a slash, or directly under the root, gives
// an empty string, which callers take as no usable parent.
std::string update_parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

std::string update_base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The manifest's name is joined to a folder path by the download, so it must stay a single path
// component. The limit of 200 leaves room for the temporary form: a dot, the name and
// ".part.XXXXXX" come to 213 bytes, below Linux's usual 255.
bool update_file_name_ok(const std::string& name) {
  return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name[0] != '.';
}

const char* update_feed_platform() { return "linux"; }

const char* update_feed_variant() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

bool version_parse(std::string_view text, int64_t out[3]) {
  int64_t values[3];
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (parts == 3 || part.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (part[0] == '-' || part[0] == '+') {
      negative = part[0] == '-';
      i = 1;
    }
    if (i == part.size()) return false;
    int64_t v = 0;
    for (; i < part.size(); i++) {
      char c = part[i];
      if (c < '0' || c > '9') return false;
      // Tested before the multiplication, as signed overflow is undefined. With v at
      // 922337203685477580 a next digit 7 passes and gives INT64_MAX exactly; an 8 is refused.
      if (v > (INT64_MAX - (c - '0')) / 10) return false;
      v = v * 10 + (c - '0');
    }
    values[parts++] = negative ? -v : v;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return false;
  std::copy(values, values + 3, out);
  return true;
}

// The first differing part decides, by number and not by text, so 0.10.0 is newer than 0.9.5.
// Equal versions are not newer.
bool version_newer(const int64_t a[3], const int64_t b[3]) {
  for (int i = 0; i < 3; i++)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

// Lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives "a" and "b".
bool update_next_line(std::string_view text, size_t* start, std::string_view* line) {
  if (*start >= text.size()) return false;
  size_t end = text.find('\n', *start);
  *line = text.substr(*start, end == std::string_view::npos ? std::string_view::npos : end - *start);
  *start = end == std::string_view::npos ? text.size() : end + 1;
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
}

// Collects the sections newer than `version`, last in the file first: with own version 0.5.0 and
// sections 0.5.0, 0.6.0, 0.7.0 in that order, the result is 0.7.0, then 0.6.0. Text before the
// first heading is dropped, and a `version` that does not parse gives an empty result.
std::string update_changelog_after(std::string_view changelog, std::string_view version) {
  int64_t own[3];
  bool own_ok = version_parse(version, own);
  struct Section {
    std::vector<std::string_view> lines;
    bool counts;
  };
  std::vector<Section> sections;
  size_t start = 0;
  std::string_view line;
  while (update_next_line(changelog, &start, &line)) {
    if (line.size() >= 2 && line.substr(0, 2) == "# ") {
      // Trailing colons go first, so that "# 0.7.0:" still ends in a version that parses.
      std::string_view rest = line;
      while (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
      std::vector<std::string_view> words;
      size_t i = 0;
      while (i < rest.size()) {
        while (i < rest.size() && std::isspace((unsigned char)rest[i])) i++;
        size_t w = i;
        while (i < rest.size() && !std::isspace((unsigned char)rest[i])) i++;
        if (i > w) words.push_back(rest.substr(w, i - w));
      }
      // "#" is the first word: "# 0.6.0" names a version, "# Notes" none.
      int64_t v[3];
      bool counts = own_ok && words.size() >= 2 && version_parse(words.back(), v) && version_newer(v, own);
      sections.push_back({{}, counts});
    }
    if (!sections.empty()) sections.back().lines.push_back(line);
  }
  std::string out;
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    if (!it->counts) continue;
    for (std::string_view line : it->lines) {
      // Lines made only of dashes are left out; empty lines stay.
      if (!line.empty() && line.find_first_not_of('-') == std::string_view::npos) continue;
      out.append(line);
      out.push_back('\n');
    }
    out.push_back('\n');
  }
  return out;
}

// The task carries a bare pointer, so the Update_Info must outlive it.
void update_thread_check(Pool_Task* task) { update_check_run((Update_Info*)task->data); }

void update_check_run(Update_Info* info) {
  const Update_Setup& setup = info->setup;
  int64_t timeout = setup.timeout_seconds > 0 ? setup.timeout_seconds : 20;
  // Must come before the other sodium calls. It returns 1 when the library is already set up, so
  // only a negative value is a failure.
  if (sodium_init() < 0) return _end(info, tr("the release key of this program is damaged"));

  Update_Fetch feed_body = update_fetch(setup.feed_url, timeout, UPDATE_TEXT_CAP, setup.logger, setup.pool,
                                        setup.ca_file);
  if (feed_body.status != 200) return _end(info, tr_format("the feed answered %v", (int64_t)feed_body.status));
  std::vector<Feed_Version> feed;
  if (!_feed_read(feed_body.body, &feed)) return _end(info, tr("the feed is not readable"));

  int64_t own[3];
  // Without a readable version of its own there is nothing to compare, so the check ends quietly.
  if (!version_parse(setup.own_version, own)) return _end(info, "");
  std::string exe = update_exe_path(setup);
  if (exe.empty()) return _end(info, tr("the program path is not known"));
  Install_Kind kind = _install_kind(exe);

  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  if (!_hex_decode(setup.public_key_hex, key, sizeof key))
    return _end(info, tr("the release key of this program is damaged"));

  // Both pointers point into `feed`, which must not change from here on.
  const Feed_Version* chosen_version = nullptr;
  const Feed_File* chosen = nullptr;
  int64_t chosen_v[3] = {};
  bool newer_exists = false;
  for (const Feed_Version& fv : feed) {
    int64_t v[3];
    // An entry whose version does not parse is skipped and does not spoil the others.
    if (!version_parse(fv.version, v) || !version_newer(v, own)) continue;
    newer_exists = true;
    for (const Feed_File& ff : fv.files) {
      if (ff.platform != update_feed_platform() || ff.variant != update_feed_variant()) continue;
      // The order of the feed does not matter. For own version 0.5.0 and entries 0.6.0 and 0.7.0
      // the latter wins, unless only 0.6.0 has a file for this machine. On equal versions the
      // first entry stays.
      if (!chosen || version_newer(v, chosen_v)) {
        chosen = &ff;
        chosen_version = &fv;
        std::copy(v, v + 3, chosen_v);
      }
      // Only the first matching file of a version is considered.
      break;
    }
  }
  // A newer version without a file for this machine still leads to the download page.
  if (!chosen) return update_finish(info, newer_exists ? Update_Status::download_page : Update_Status::idle, "");

  unsigned char signature[crypto_sign_BYTES];
  if (!_hex_decode(chosen->signature, signature, sizeof signature) ||
      crypto_sign_verify_detached(signature, (const unsigned char*)chosen->manifest.data(), chosen->manifest.size(),
                                  key) != 0)
    return _end(info, tr_format("the manifest of %s has no signature of Ostrevin", chosen_version->version));

  // Only a signed manifest is read; it must describe exactly this entry of
  // the feed, so an old signed manifest cannot be offered as a new release.
  Update_Manifest m;
  if (!_manifest_read(chosen->manifest, &m) || m.product != "tarno" || m.version != chosen_version->version ||
      m.platform != update_feed_platform() || m.variant != update_feed_variant() || !update_file_name_ok(m.file) ||
      m.size < 1 || !_hex_digest_ok(m.sha256))
    return _end(info, tr_format("the manifest of %s does not fit the feed", chosen_version->version));

  if (!chosen_version->app) return update_finish(info, Update_Status::download_page, "");

  Update_Fetch changelog = update_fetch(chosen_version->changelog_url, timeout, UPDATE_TEXT_CAP, setup.logger,
                                        setup.pool, setup.ca_file);
  // The changelog's address is not in the manifest, but its size and digest are, so a text other
  // than the signed one is refused.
  if (changelog.status != 200 || (int64_t)changelog.body.size() != m.changelog_size ||
      hash_sha256_hex(changelog.body) != m.changelog_sha256)
    return _end(info, tr_format("the changelog of %s is not the one of the manifest", chosen_version->version));

  info->install_kind = kind;
  info->version = m.version;
  info->file = m.file;
  info->sha256 = m.sha256;
  // The address comes from the feed alone; what it delivers is held to the signed size and digest
  // by the download.
  info->url = chosen->url;
  info->size = m.size;
  info->built_at = m.built_at;
  info->changelog = update_changelog_after(changelog.body, setup.own_version);
  if (setup.logger)
    LOG_INFOF(setup.logger, "[update] Tarno %s is out, %s %s", m.version.c_str(), m.variant.c_str(), _kind_name(kind));
  // Must stay after the fields above: update_download_start acts only on the status `available`
  // and then uses them.
  update_finish(info, Update_Status::available, "");
}
