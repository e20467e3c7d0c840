// The quit-time install of a 100 MB release archive: the archive checked
// again, unpacked beside the install folder and swapped in.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "src/dynamic/network/update.h"
#include "tests/tar_fixture.h"

namespace {

namespace fs = std::filesystem;

// Builds a throwaway install folder and a gzipped tar under /tmp, then times
// update_install_before_quit alone. The archive and its SHA-256 are made once; with the timer
// paused, each iteration links the archive under update.x and sets the path, size, digest and
// ready status again. After the timed call the status must still be ready, and leftovers are
// removed off the clock.
void BM_UpdateInstall100MB(benchmark::State& state) {
  char dir[] = "/tmp/tarno-bench-update-XXXXXX";
  std::string root = mkdtemp(dir);
  std::string install = root + "/apps/tarno", cache = root + "/cache";
  fs::create_directories(install);
  fs::create_directories(cache);
  std::ofstream(install + "/tarno") << "old";
  std::ofstream(install + "/" + UPDATE_INSTALL_MARKER) << "";

  // A release like a real one: the program, libraries and resources, mostly
  // incompressible.
  std::mt19937_64 random(7);
  std::vector<Tar_Member> members = {{"./", '5', "", "", 0755},
                                     {"./tarno", '0', "#!/bin/sh\nexit 0\n", "", 0755},
                                     {std::string("./") + UPDATE_INSTALL_MARKER, '0', "", "", 0644},
                                     {"./lib/", '5', "", "", 0755}};
  for (int i = 0; i < 100; i++) {
    std::string bytes(1 << 20, '\0');
    // 1 << 20 divides by 8, so the last copy, at k = 1,048,568, ends exactly at the string's end.
    for (size_t k = 0; k < bytes.size(); k += 8) {
      uint64_t v = random();
      std::memcpy(&bytes[k], &v, 8);
    }
    members.push_back({"./lib/part" + std::to_string(i), '0', std::move(bytes), "", 0644});
  }
  std::string archive = tar_gz_make(members, 1);
  std::string master = cache + "/master.tar.gz";
  std::ofstream(master, std::ios::binary) << archive;
  unsigned char digest[32];
  if (sodium_init() < 0) state.SkipWithError("libsodium does not start");
  crypto_hash_sha256(digest, (const unsigned char*)archive.data(), archive.size());
  // Two hex digits for each of the 32 digest bytes, plus the terminating null: 65.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);

  Update_Info info = {};
  info.setup.exe_path = install + "/tarno";
  info.setup.state_folder = root + "/state";
  Update_Quit_Procs procs = {nullptr, [](void*) {}, [](void*) {}, nullptr};
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(cache + "/update.x");
    info.path = cache + "/update.x/tarno.tar.gz";
    // A hard link gives the archive a second name without copying its bytes; removing that name
    // leaves master.tar.gz for the next iteration.
    link(master.c_str(), info.path.c_str());
    info.size = (int64_t)archive.size();
    info.sha256 = hex;
    info.install_kind = Install_Kind::portable;
    info.install_at_quit = true;
    info.status.store(Update_Status::ready);
    state.ResumeTiming();
    update_install_before_quit(&info, procs);
    state.PauseTiming();
    if (info.status.load() != Update_Status::ready) state.SkipWithError(info.message.c_str());
    update_remove_leftovers(info.setup);
    state.ResumeTiming();
  }
  // Throughput counts the compressed archive's bytes, not the unpacked ones.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)archive.size());
  fs::remove_all(root);
}
// Wall time includes waiting on the disk, which CPU time would leave out.
BENCHMARK(BM_UpdateInstall100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
