#pragma once
// The update service's HTTP client (libcurl): https only, with verified TLS,
// redirects only to https and counted, and bodies capped. Builds made with
// the test hooks also accept plain http to 127.0.0.1, for the loopback
// server of the tests.

#include <cstdint>
#include <string>
#include <string_view>

struct Logger;
struct Worker_Pool;
typedef void CURL;

// Whether the service may ask `url` at all.
bool update_url_allowed(std::string_view url);

// A transfer for `url` with the service's options; null when the library
// cannot make one or the address is not allowed. Every response (each
// redirect too) is checked against the same rule.
// The transfer ends early once `stop` (may be null) is stopping. A non-empty
// `ca_file` replaces the system's certificates (verification stays on).
CURL* update_curl_handle_make(const std::string& url, int64_t timeout_seconds, const Worker_Pool* stop,
                              const std::string& ca_file);

struct Update_Fetch {
  long status;        // 0: the transfer failed
  std::string body;
  std::string error;  // the library's text when `status` is 0
};

// One GET into memory, refused beyond `cap` bytes.
Update_Fetch update_fetch(const std::string& url, int64_t timeout_seconds, int64_t cap, const Logger* logger,
                          const Worker_Pool* stop, const std::string& ca_file);
