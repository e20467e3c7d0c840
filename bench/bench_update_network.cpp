// The update service against local servers, in the build that ships (https
// only, certificates verified):
// - the download of a 100 MB release from an https server on 127.0.0.1
//   into the private folder, with its streaming SHA-256 and write, against
//   the `curl` command line fetching the same file from the same server
//   into /dev/null;
// - the first frame with an update check in flight to a server that takes
//   the connection and never answers, against no check.
// The download trusts the local server through the setup's certificate file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "lib/hash/hash.h"
#include "src/dynamic/network/update.h"
#include "tests/core_harness.h"
#include "tests/https_loopback.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t RELEASE_BYTES = 100'000'000;

// Each iteration: `curl -o /dev/null` of the file (its own transfer time,
// without its process start), then the update download of the same file
// into a private folder. The time is the update download's; the counters
// give both rates and their ratio.
void BM_UpdateDownloadAgainstCurl(benchmark::State& state) {
  Https_Loopback server;
  if (!server.why.empty()) return state.SkipWithError(server.why.c_str());
  std::mt19937_64 random(11);
  std::string bytes((size_t)RELEASE_BYTES, '\0');
  for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
    uint64_t v = random();
    std::memcpy(&bytes[k], &v, 8);
  }
  server.serve("tarno.tar.gz", bytes);
  std::string url = server.url("tarno.tar.gz");
  std::string cache = server.root + "/cache", curl_out = server.root + "/curl.out";
  // Two parts of the download's work on their own: the digest, and the
  // write with its flush.
  auto start = Clock::now();
  std::string sha256 = hash_sha256_hex(bytes);
  double hash_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  start = Clock::now();
  {
    std::string copy = server.root + "/copy";
    int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t at = 0; fd >= 0 && at < bytes.size(); at += 16384) {
      if (write(fd, bytes.data() + at, std::min<size_t>(16384, bytes.size() - at)) < 0) break;
    }
    if (fd >= 0 && fsync(fd) != 0) state.SkipWithError("no flush");
    if (fd >= 0) close(fd);
    unlink(copy.c_str());
  }
  double write_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bytes = {};
  double curl_seconds = 0, ours_seconds = 0;
  for (auto _ : state) {
    if (https_run({"curl", "-s", "--cacert", server.cert, "-o", "/dev/null", "-w", "%{time_total} %{size_download}",
                   url},
                  server.root, curl_out) != 0) {
      return state.SkipWithError("curl failed");
    }
    double seconds = 0;
    long long got = 0;
    std::ifstream(curl_out) >> seconds >> got;
    if (got != RELEASE_BYTES) return state.SkipWithError("curl fetched another size");
    curl_seconds += seconds;

    auto info = std::make_unique<Update_Info>();
    info->setup.cache_folder = cache;
    info->setup.ca_file = server.cert;
    info->install_kind = Install_Kind::portable;
    info->file = "tarno.tar.gz";
    info->url = url;
    info->size = RELEASE_BYTES;
    info->sha256 = sha256;
    auto began = Clock::now();
    update_download_run(info.get());
    double took = std::chrono::duration<double>(Clock::now() - began).count();
    if (info->status.load() != Update_Status::ready) return state.SkipWithError(info->message.c_str());
    ours_seconds += took;
    state.SetIterationTime(took);
    fs::remove_all(cache);
  }
  double mb = (double)RELEASE_BYTES * (double)state.iterations() / 1e6;
  state.counters["MB/s"] = mb / ours_seconds;
  state.counters["curl MB/s"] = mb / curl_seconds;
  state.counters["ratio"] = curl_seconds / ours_seconds;
  state.counters["sha256 MB/s"] = (double)RELEASE_BYTES / 1e6 / hash_seconds;
  state.counters["write+fsync MB/s"] = (double)RELEASE_BYTES / 1e6 / write_seconds;
}
BENCHMARK(BM_UpdateDownloadAgainstCurl)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Takes connections on 127.0.0.1 and never answers them until released;
// released connections, and any that come later, are closed at once.
struct Silent_Server {
  int listen_fd = -1, port = 0;
  std::atomic<bool> stop{false}, release{false};
  std::atomic<int> accepted{0};
  std::thread thread;

  Silent_Server() {
    listen_fd = loopback_socket_bound(&port);
    listen(listen_fd, 64);
    thread = std::thread([this] {
      std::vector<int> held;
      while (!stop) {
        pollfd p = {listen_fd, POLLIN, 0};
        if (poll(&p, 1, 5) == 1) {
          int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd >= 0) {
            held.push_back(fd);
            accepted++;
          }
        }
        if (release) {
          for (int fd : held) close(fd);
          held.clear();
        }
      }
      for (int fd : held) close(fd);
    });
  }
  ~Silent_Server() {
    stop = true;
    thread.join();
    close(listen_fd);
  }
};

// Start (app_init) to the end of the first frame, with arg 1 an update check
// queued as the start does, to the silent server; arg 0 without.
void BM_FirstFrameWithUpdateCheck(benchmark::State& state) {
  bool check = state.range(0) != 0;
  Silent_Server silent;
  for (auto _ : state) {
    silent.release = false;
    int accepted_before = silent.accepted.load();
    auto start = Clock::now();
    Core_Harness h;
    core_harness_start(&h);
    App_State* app = h.app();
    if (check) {
      // What the start does with checks on; the feed is the silent server.
      app->update_info.setup.feed_url = "https://127.0.0.1:" + std::to_string(silent.port) + "/releases/tarno.json";
      app->update_info.status.store(Update_Status::checking, std::memory_order_release);
      pool_add_task(h.platform->pool, nullptr, update_thread_check, &app->update_info, 0);
    }
    bool framed = core_harness_frame(&h);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const char* why = framed ? nullptr : "no first frame";
    if (framed && check) {
      // The check must still wait on the server: its connection came in and
      // no answer ended it.
      auto end = Clock::now() + std::chrono::seconds(10);
      while (silent.accepted.load() == accepted_before && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (silent.accepted.load() == accepted_before || app->update_info.status.load() != Update_Status::checking) {
        why = "the check did not wait on the server";
      }
    }
    silent.release = true;  // the check ends, so the stop does not wait for its timeout
    core_harness_stop(&h);
    if (why) return state.SkipWithError(why);
  }
}
BENCHMARK(BM_FirstFrameWithUpdateCheck)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
