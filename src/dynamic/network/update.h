#pragma once
// The update service: once per start a pool task reads the release feed,
// proves the offered manifest was signed with the release key built into the
// program and publishes the offer in `Update_Info`; the popup starts the
// download (streamed, size-capped, hashed); the quit installs the verified
// archive by swapping the install folder with the unpacked one.
//
// Nothing the server sends is trusted before its signature, size and digest
// are checked, and nothing is written outside the program's own folders.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

struct Pool_Task;
struct Platform_State;
struct Logger;
struct Worker_Pool;

enum class Update_Status : uint8_t {
  idle = 0,
  checking = 1,
  download_page = 2,
  available = 3,
  downloading = 4,
  ready = 5,
  failed = 6,
};

enum class Install_Kind : uint8_t { installed = 0, portable = 1, download_only = 2 };

// Where the service reads from and writes to. Filled once at start
// (`update_setup`); tests fill it themselves.
struct Update_Setup {
  std::string feed_url;
  std::string public_key_hex;  // 64 lower-case hexadecimal digits
  std::string exe_path;        // empty: /proc/self/exe
  std::string cache_folder;    // $XDG_CACHE_HOME/tarno: private download folders
  std::string downloads_folder;  // the user's download folder (`download_only`)
  std::string state_folder;      // $XDG_STATE_HOME/tarno: the old-folder list
  // Certificates trusted in place of the system's store, for a local server
  // of the tests and benchmarks; `update_setup` leaves it empty, so the
  // program verifies against the system's store.
  std::string ca_file;
  std::string own_version;
  const Logger* logger;       // may be null
  Platform_State* platform;   // woken after each change; may be null
  int64_t timeout_seconds;    // feed and changelog; 0: 20 s
  const struct Worker_Pool* pool;  // a transfer ends once this pool stops; may be null
};

struct Update_Info {
  std::atomic<Update_Status> status;
  Install_Kind install_kind;
  std::string version;
  std::string file;
  int64_t size;
  std::string sha256;
  int64_t built_at;
  std::string url;
  std::string changelog;
  std::string path;
  std::string message;
  std::atomic<int64_t> progress;
  bool terms_accepted;
  bool install_at_quit;

  Update_Setup setup;
};

// The file in the install folder that marks a folder unpacked from a release
// archive: only such a folder is ever swapped (a shared bin folder holding
// the executable is not ours to rename).
constexpr const char* UPDATE_INSTALL_MARKER = ".tarno_release";
constexpr const char* UPDATE_OLD_LIST_NAME = ".tarno_update_old_files";
constexpr int64_t UPDATE_TEXT_CAP = 1 << 20;  // feed and changelog bodies

// Fills `setup` for the running program: the built-in feed and key (or, in
// builds made with the test hooks, TARNO_UPDATE_FEED_URL and
// TARNO_UPDATE_PUBLIC_KEY when `env` (the process's when null) has them) and
// the given folders.
using Update_Env_Lookup = const char* (*)(const char* name, void* user);
void update_setup(Update_Setup* setup, Update_Env_Lookup env, void* env_user, const std::string& cache_folder,
                  const std::string& downloads_folder, const std::string& state_folder, const Logger* logger,
                  Platform_State* platform, const struct Worker_Pool* pool);

// Pool task: the check; the data is the `Update_Info`.
void update_thread_check(Pool_Task* task);
void update_check_run(Update_Info* info);

// Application thread: with the status `available` and the terms ticked,
// moves to `downloading` and hands the download to the pool (or runs it
// here when `pool` is null).
void update_download_start(Update_Info* info, Worker_Pool* pool);
void update_thread_download(Pool_Task* task);
void update_download_run(Update_Info* info);

// What the final step of quitting asks of the program around it.
struct Update_Quit_Procs {
  void* user;
  void (*quit)(void* user);      // let the quit go on
  void (*withdraw)(void* user);  // keep running, show the update popup
  bool (*reveal)(void* user, const std::string& path);
};
void update_install_before_quit(Update_Info* info, const Update_Quit_Procs& procs);

// Start-up: deletes the old install folders the list names (only canonical
// siblings of this install named "<install>.old" or "<install>.<n>.old").
void update_remove_leftovers(const Update_Setup& setup);
bool update_old_list_append(const Update_Setup& setup, const std::string& line);

// "a.b.c", three signed 64-bit numbers.
bool version_parse(std::string_view text, int64_t out[3]);
bool version_newer(const int64_t a[3], const int64_t b[3]);
std::string update_changelog_after(std::string_view changelog, std::string_view version);
// The next line of `text` from `*start` (its carriage return dropped);
// false at the end.
bool update_next_line(std::string_view text, size_t* start, std::string_view* line);

// The feed's names for this build.
const char* update_feed_platform();
const char* update_feed_variant();
