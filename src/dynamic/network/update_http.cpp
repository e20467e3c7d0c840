/*
 * Makes the curl handles that the update code transfers with, and fetches short texts into memory.
 * update_curl_handle_make sets the rules each transfer shares: allowed addresses, certificate
 * checks, time limits and a stop when the pool shuts down. update_fetch adds a size cap on top,
 * while the release download takes the bare handle and adds its own write callback. update_setup
 * fills the settings that the check and the download read, so it has to run before them.
 */
#include "src/dynamic/network/update_http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "lib/platform/log.h"
#include "lib/platform/pool.h"
#include "src/dynamic/common.h"
#include "src/dynamic/network/update.h"

#ifndef TARNO_UPDATE_TEST_HOOKS
// At 0 the plain http loopback addresses and the environment overrides are not compiled in at all.
#define TARNO_UPDATE_TEST_HOOKS 0
#endif

namespace {

// The address of the maker's feed and the release public key. No release key
// exists yet: this placeholder is not a valid Ed25519 point, so the check
// refuses every signature until a real key replaces it.
constexpr const char* UPDATE_FEED_URL = "https://download.tarno.app/releases/tarno.json";
constexpr const char* UPDATE_RELEASE_KEY_PLACEHOLDER =
    "0000000000000000000000000000000000000000000000000000000000000000";

// substr cuts off at the end of `s`, so a text shorter than the prefix just compares unequal.
bool _starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Returning less than was offered makes curl abort. With a cap of 10 and 8 bytes held, a block of
// 2 is taken and one of 3 ends the transfer.
size_t _receive(char* data, size_t size, size_t count, void* user) {
  auto* fetch = (std::pair<std::string*, int64_t>*)user;
  size_t n = size * count;
  if ((int64_t)(fetch->first->size() + n) > fetch->second) return 0;
  fetch->first->append(data, n);
  return n;
}

// Runs for each header line of each response, redirects included: a
// response from an address the service may not ask ends the transfer.
size_t _header(char*, size_t size, size_t count, void* user) {
  char* effective = nullptr;
  // `user` is the curl handle itself, which knows the address reached after redirects.
  if (curl_easy_getinfo((CURL*)user, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return 0;
  if (!update_url_allowed(effective)) return 0;
  return size * count;
}

// A nonzero result aborts the transfer; curl also calls this while no data arrives, so a stalled
// server does not hold up the shutdown.
int _progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return pool_stopping((const Worker_Pool*)user) ? 1 : 0;
}

}  // namespace

bool update_url_allowed(std::string_view url) {
  // The explicit length 4 is needed because the set starts with a zero byte; without it the view
  // would be empty and match nothing.
  if (url.find_first_of(std::string_view("\0\r\n ", 4)) != std::string_view::npos) return false;
  if (_starts_with(url, "https://") && url.size() > 8) return true;
#if TARNO_UPDATE_TEST_HOOKS
  if (_starts_with(url, "http://127.0.0.1:") || _starts_with(url, "http://127.0.0.1/")) return true;
#endif
  return false;
}

// The caller owns the handle and must call curl_easy_cleanup. Null means a refused address or an
// option that could not be set. `stop` is kept as a pointer and must outlive the handle.
CURL* update_curl_handle_make(const std::string& url, int64_t timeout_seconds, const Worker_Pool* stop,
                              const std::string& ca_file) {
  if (!update_url_allowed(url)) return nullptr;
  CURL* c = curl_easy_init();
  if (!c) return nullptr;
#if TARNO_UPDATE_TEST_HOOKS
  const char* protocols = url.rfind("http://", 0) == 0 ? "http,https" : "https";
#else
  const char* protocols = "https";
#endif
  // One failed option discards the handle, so no transfer runs with part of the limits missing.
  // Redirects have a protocol list of their own, as curl would otherwise follow one to plain http.
  // NOSIGNAL keeps timeouts from using signals, which matters on worker threads. The timeout
  // covers the whole transfer: 20 seconds become 20000 ms.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, (long)(timeout_seconds * 1000)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, _header) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERDATA, c) == CURLE_OK;
  if (ok && !ca_file.empty()) ok = curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK;
  if (ok && stop) {
    // curl calls the progress function only with NOPROGRESS set to 0.
    ok = curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, _progress) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_XFERINFODATA, stop) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (!ok) {
    curl_easy_cleanup(c);
    return nullptr;
  }
  return c;
}

// A failed transfer gives an `error` and an empty body. An answer such as 404 is no error here, so
// callers must test `status`.
Update_Fetch update_fetch(const std::string& url, int64_t timeout_seconds, int64_t cap, const Logger* logger,
                          const Worker_Pool* stop, const std::string& ca_file) {
  Update_Fetch out = {};
  CURL* c = update_curl_handle_make(url, timeout_seconds, stop, ca_file);
  if (!c) {
    out.error = "the address is not allowed";
    if (logger) LOG_ERRORF(logger, "[update] %s: %s", url.c_str(), out.error.c_str());
    return out;
  }
  out.body.reserve(4096);
  std::pair<std::string*, int64_t> sink = {&out.body, cap};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, _receive);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Stops early when the server announces a length above the cap; _receive covers answers that
  // announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)cap);
  CURLcode result = curl_easy_perform(c);
  if (result != CURLE_OK) {
    out.error = curl_easy_strerror(result);
    // offline or a server away is the ordinary case, not a fault of ours
    if (logger) LOG_WARNF(logger, "[update] %s: %s", url.c_str(), out.error.c_str());
    // Drops the part that arrived before the failure.
    out.body.clear();
  } else {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  }
  curl_easy_cleanup(c);
  return out;
}

// The logger, platform and pool are stored as pointers only and must outlive the setup.
void update_setup(Update_Setup* setup, Update_Env_Lookup env, void* env_user, const std::string& cache_folder,
                  const std::string& downloads_folder, const std::string& state_folder, const Logger* logger,
                  Platform_State* platform, const Worker_Pool* pool) {
  setup->feed_url = UPDATE_FEED_URL;
  setup->public_key_hex = UPDATE_RELEASE_KEY_PLACEHOLDER;
#if TARNO_UPDATE_TEST_HOOKS
  // A given `env` replaces the process environment entirely; its null is not followed by getenv.
  auto lookup = [&](const char* name) { return env ? env(name, env_user) : std::getenv(name); };
  if (const char* v = lookup("TARNO_UPDATE_FEED_URL"); v && *v) setup->feed_url = v;
  if (const char* v = lookup("TARNO_UPDATE_PUBLIC_KEY"); v && *v) setup->public_key_hex = v;
#else
  (void)env;
  (void)env_user;
#endif
  // Left empty, exe_path makes update_exe_path ask the system, and ca_file leaves curl's own
  // certificate store in use.
  setup->exe_path.clear();
  setup->ca_file.clear();
  setup->cache_folder = cache_folder;
  setup->downloads_folder = downloads_folder;
  setup->state_folder = state_folder;
  setup->own_version = APP_VERSION;
  setup->logger = logger;
  setup->platform = platform;
  setup->timeout_seconds = 20;
  setup->pool = pool;
}
