// Importing 1,000 files (MP4, WAV, PNG) into a running core until every one
// is `done`, against a bare avformat_open_input + avformat_find_stream_info
// of the same files on as many threads as the editor has loaders.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "lib/asset/asset.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/scripting/commands_media.h"
#include "tests/core_harness.h"

namespace {

constexpr int32_t FILE_COUNT = 1000;

// Encodes one file of each kind and copies it under numbered names, which is far cheaper than
// 1,000 encodes. `ok` turns true only after the last copy; on an earlier failure the destructor
// still removes whatever folder was made.
struct Import_Files {
  std::string folder;
  std::vector<std::string> paths;
  bool ok = false;
  Import_Files() {
    char t[] = "/tmp/tarno_bench_import_XXXXXX";
    if (!mkdtemp(t)) return;
    folder = t;
    // The steps are chained with `&&`, so one failing encode fails the whole command, and the `cd`
    // lets them use bare file names.
    std::string make = "cd '" + folder +
                       "' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                       "testsrc2=size=640x360:rate=30:duration=2 -f lavfi -i sine=duration=2 -c:v libx264 "
                       "-preset ultrafast -pix_fmt yuv420p -c:a aac -shortest one.mp4 && "
                       "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=2 -ac 2 one.wav && "
                       "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360 -frames:v 1 one.png";
    if (std::system(make.c_str()) != 0) return;
    const char* kinds[] = {"mp4", "wav", "png"};
    for (int32_t i = 0; i < FILE_COUNT; i++) {
      // The kinds take turns: 0 gives file_0.mp4, 1 file_1.wav, 2 file_2.png, 3 file_3.mp4. Of
      // 1,000 files 334 are MP4 and 333 each WAV and PNG.
      const char* kind = kinds[i % 3];
      std::string path = folder + "/file_" + std::to_string(i) + "." + kind;
      std::string copy = "cp '" + folder + "/one." + kind + "' '" + path + "'";
      if (std::system(copy.c_str()) != 0) return;
      paths.push_back(path);
    }
    av_log_set_level(AV_LOG_ERROR);
    ok = true;
  }
  ~Import_Files() {
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
};

Import_Files& files() {
  static Import_Files f;
  return f;
}

// Returns at the first unfinished file. A failed load counts as finished, or the caller's wait
// would never end; a hash with no media yet counts as unfinished.
bool _all_done(Core_Harness* h, const std::vector<Asset_Hash>& hashes) {
  for (Asset_Hash hash : hashes) {
    Media_File* media = asset_get_media(h->app()->asset_registry, hash);
    if (!media) return false;
    Media_Load_State s = media->load_state.load(std::memory_order_acquire);
    if (s != Media_Load_State::done && s != Media_Load_State::fail) return false;
  }
  return true;
}

void BM_ImportThousandFiles(benchmark::State& state) {
  if (!files().ok) {
    state.SkipWithError("the fixture could not be made");
    return;
  }
  for (auto _ : state) {
    // Starting the core and its first three frames are kept out of the time.
    state.PauseTiming();
    Core_Harness h;
    core_harness_start(&h);
    core_harness_frames(&h, 3);
    std::vector<Asset_Hash> hashes;
    hashes.reserve(files().paths.size());
    state.ResumeTiming();
    for (const std::string& path : files().paths) {
      nlohmann::json reply = core_script_run(&h, "media.import", nlohmann::json{{"path", path}}.dump());
      if (!reply.contains("result")) {
        state.SkipWithError("an import was refused");
        // Leaves only the path loop: the wait below still runs for the hashes gathered so far, and
        // the core is still stopped.
        break;
      }
      Asset_Hash hash = 0;
      script_hash_parse(reply["result"]["hash"].get<std::string>(), &hash);
      hashes.push_back(hash);
    }
    while (!_all_done(&h, hashes)) {
      core_harness_frame(&h);
      h.requests.clear();
    }
    state.PauseTiming();
    core_harness_stop(&h);
    // The next iteration opens with a pause, which needs a running timer.
    state.ResumeTiming();
  }
}
// Wall time, because loading on other threads would not show in this thread's CPU time.
BENCHMARK(BM_ImportThousandFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareProbeThousandFiles(benchmark::State& state) {
  if (!files().ok) {
    state.SkipWithError("the fixture could not be made");
    return;
  }
  for (auto _ : state) {
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> failed{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < ASSET_LOADER_THREADS; t++) {
      threads.emplace_back([&] {
        // `next++` hands out each index once, so no file is probed twice and a thread with quick
        // files takes more of them. A thread ends on drawing 1000 or above.
        for (int32_t i = next++; i < (int32_t)files().paths.size(); i = next++) {
          AVFormatContext* ctx = nullptr;
          if (avformat_open_input(&ctx, files().paths[(size_t)i].c_str(), nullptr, nullptr) != 0 ||
              avformat_find_stream_info(ctx, nullptr) < 0) {
            failed++;
          }
          avformat_close_input(&ctx);
        }
      });
    }
    // The threads hold references to `next` and `failed`, so they must end before these go out of
    // scope, and before the failure count is read.
    for (std::thread& t : threads) t.join();
    if (failed > 0) state.SkipWithError("a probe failed");
  }
}
BENCHMARK(BM_BareProbeThousandFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
