#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <filesystem>

#include "lib/hash/hash.h"
#include "lib/platform/folders.h"
#include "lib/platform/log.h"
#include "lib/platform/pool.h"
#include "src/dynamic/network/update.h"
#include "src/dynamic/network/update_http.h"
#include "src/dynamic/network/update_internal.h"
#include "src/dynamic/translate.h"

namespace {

constexpr int64_t WRITEBACK_STEP = 8 << 20;
constexpr int CHUNK_COUNT = 4;
constexpr size_t CHUNK_BYTES = 1 << 20;

// The disk and the digest keep pace with the transfer on a thread of their
// own: the transfer fills chunks and hands them over, waiting only while all
// are still being written. Without that thread (it could not be started) the
// transfer writes each chunk itself.
struct Update_Download_Write_Context {
  int fd;
  Hash_Sha256 hash;                // writer
  std::atomic<int64_t>* progress;  // bytes written and hashed
  int64_t flushed;                 // writer: bytes handed to the disk's writeback
  int64_t size;
  int64_t received;  // transfer thread
  bool too_long;     // transfer thread
  std::atomic<bool> write_error;
  char* chunks;                  // CHUNK_COUNT x CHUNK_BYTES
  size_t filled[CHUNK_COUNT];    // bytes in each chunk; the owner of the chunk
  std::mutex lock;               // guards `handed`, `written` and `closing`
  std::condition_variable changed;
  int64_t handed, written;  // chunks handed to the writer, and written by it
  bool closing;
  bool threaded;
  pthread_t writer;
};

bool _write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= (size_t)w;
  }
  return true;
}

void _write_chunk(Update_Download_Write_Context* ctx, const char* data, size_t n) {
  if (n == 0 || ctx->write_error.load(std::memory_order_relaxed)) return;
  if (!_write_all(ctx->fd, data, n)) {
    ctx->write_error.store(true);
    return;
  }
  hash_sha256_update(&ctx->hash, data, n);
  int64_t written = ctx->progress->fetch_add((int64_t)n, std::memory_order_relaxed) + (int64_t)n;
  // The disk writes while the rest arrives, so the closing flush has little
  // left to wait for.
  if (written - ctx->flushed >= WRITEBACK_STEP) {
    sync_file_range(ctx->fd, ctx->flushed, written - ctx->flushed, SYNC_FILE_RANGE_WRITE);
    ctx->flushed = written;
  }
}

void* _writer_main(void* user) {
  auto* ctx = (Update_Download_Write_Context*)user;
  std::unique_lock<std::mutex> hold(ctx->lock);
  while (true) {
    ctx->changed.wait(hold, [&] { return ctx->written < ctx->handed || ctx->closing; });
    if (ctx->written == ctx->handed) return nullptr;
    int at = (int)(ctx->written % CHUNK_COUNT);
    hold.unlock();
    _write_chunk(ctx, ctx->chunks + (size_t)at * CHUNK_BYTES, ctx->filled[at]);
    hold.lock();
    ctx->written++;
    ctx->changed.notify_all();
  }
}

// Hands the chunk being filled to the writer; false when it failed.
bool _hand_over(Update_Download_Write_Context* ctx) {
  int at = (int)(ctx->handed % CHUNK_COUNT);
  if (!ctx->threaded) {
    _write_chunk(ctx, ctx->chunks + (size_t)at * CHUNK_BYTES, ctx->filled[at]);
    ctx->filled[at] = 0;
    return !ctx->write_error.load();
  }
  std::unique_lock<std::mutex> hold(ctx->lock);
  ctx->handed++;
  ctx->changed.notify_all();
  // The next chunk is free once the writer is done with it.
  ctx->changed.wait(hold, [&] { return ctx->handed - ctx->written < CHUNK_COUNT; });
  ctx->filled[ctx->handed % CHUNK_COUNT] = 0;
  return !ctx->write_error.load();
}

// Taking nothing makes the library abort the transfer: so a write error or a
// body longer than the manifest says ends it at once.
size_t _download_write(char* data, size_t size, size_t count, void* user) {
  auto* ctx = (Update_Download_Write_Context*)user;
  size_t n = size * count;
  if (ctx->received + (int64_t)n > ctx->size) {
    ctx->too_long = true;
    return 0;
  }
  if (ctx->write_error.load(std::memory_order_relaxed)) return 0;
  ctx->received += (int64_t)n;
  for (size_t taken = 0; taken < n;) {
    int at = (int)(ctx->handed % CHUNK_COUNT);
    size_t room = CHUNK_BYTES - ctx->filled[at], part = std::min(room, n - taken);
    std::memcpy(ctx->chunks + (size_t)at * CHUNK_BYTES + ctx->filled[at], data + taken, part);
    ctx->filled[at] += part;
    taken += part;
    if (ctx->filled[at] == CHUNK_BYTES && !_hand_over(ctx)) return 0;
  }
  return n;
}

// Writes what is left and stops the writer; a failed write shows in
// ctx->write_error.
void _download_write_finish(Update_Download_Write_Context* ctx) {
  int at = (int)(ctx->handed % CHUNK_COUNT);
  if (!ctx->threaded) {
    _write_chunk(ctx, ctx->chunks + (size_t)at * CHUNK_BYTES, ctx->filled[at]);
  } else {
    {
      std::lock_guard<std::mutex> hold(ctx->lock);
      if (ctx->filled[at] > 0) ctx->handed++;
      ctx->closing = true;
    }
    ctx->changed.notify_all();
    pthread_join(ctx->writer, nullptr);
    ctx->threaded = false;
  }
}

void _fail(Update_Info* info, const std::string& message) { update_finish(info, Update_Status::failed, message); }

std::string _fill2(std::string text, const std::string& a, const std::string& b, int64_t c) {
  auto put = [&](const char* mark, const std::string& value) {
    size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, 2, value);
  };
  put("%1", a);
  put("%2", b);
  put("%3", std::to_string(c));
  return text;
}

// A free name "stem (n).ext" beside `name` in the user's folder, so a file
// already there is never replaced.
bool _rename_no_replace(const std::string& folder, const std::string& temp, const std::string& name,
                        std::string* final_path) {
  size_t dot = name.find('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1; n < 1000; n++) {
    std::string candidate = folder + "/" + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      *final_path = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool update_hash_fd(int fd, std::string* hex, int64_t* size) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  Hash_Sha256 hash;
  if (!hash_sha256_begin(&hash)) return false;
  static thread_local unsigned char buffer[1 << 16];
  int64_t total = 0;
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      hash_sha256_free(&hash);
      return false;
    }
    if (n == 0) break;
    hash_sha256_update(&hash, buffer, (size_t)n);
    total += n;
  }
  char text[65];
  if (!hash_sha256_end(&hash, text)) return false;
  *hex = std::string(text, 64);
  *size = total;
  return lseek(fd, 0, SEEK_SET) == 0;
}

bool update_remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void update_download_start(Update_Info* info, Worker_Pool* pool) {
  if (info->status.load() != Update_Status::available || !info->terms_accepted) return;
  info->status.store(Update_Status::downloading, std::memory_order_seq_cst);
  if (pool) pool_add_task(pool, nullptr, update_thread_download, info, 0);
  else update_download_run(info);
}

void update_thread_download(Pool_Task* task) { update_download_run((Update_Info*)task->data); }

void update_download_run(Update_Info* info) {
  const Update_Setup& setup = info->setup;
  info->progress.store(0);
  if (!update_file_name_ok(info->file))
    return _fail(info, tr_format("the manifest names no usable file: %s", info->file));

  // Installable copies download into a fresh private folder; a copy that
  // cannot replace itself writes a temporary name in the user's download
  // folder and gives it the manifest's name only once it is checked.
  bool private_folder = info->install_kind != Install_Kind::download_only;
  std::string folder, target;
  int fd = -1;
  if (private_folder) {
    if (setup.cache_folder.empty() || !platform_make_folders(setup.cache_folder))
      return _fail(info, tr("the folder for the download is not known"));
    folder = setup.cache_folder + "/update.XXXXXX";
    if (!mkdtemp(folder.data())) return _fail(info, tr_format("cannot write %s", setup.cache_folder));
    target = folder + "/" + info->file;
    fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } else {
    folder = setup.downloads_folder;
    if (folder.empty() || !platform_make_folders(folder))
      return _fail(info, tr("the folder for the download is not known"));
    target = folder + "/." + info->file + ".part.XXXXXX";
    fd = mkostemp(target.data(), O_CLOEXEC);
  }
  auto discard = [&]() {
    if (fd >= 0) close(fd);
    fd = -1;
    unlink(target.c_str());
    if (private_folder) rmdir(folder.c_str());
  };
  if (fd < 0) {
    std::string shown = private_folder ? target : folder + "/" + info->file;
    discard();
    return _fail(info, tr_format("cannot write %s", shown));
  }

  CURL* c = update_curl_handle_make(info->url, 1800, setup.pool, setup.ca_file);
  if (!c) {
    discard();
    return _fail(info, tr("the download cannot start"));
  }
  Update_Download_Write_Context ctx = {};
  ctx.fd = fd;
  ctx.progress = &info->progress;
  ctx.size = info->size;
  std::unique_ptr<char[]> chunks(new (std::nothrow) char[CHUNK_COUNT * CHUNK_BYTES]);
  ctx.chunks = chunks.get();
  if (!ctx.chunks || !hash_sha256_begin(&ctx.hash)) {
    curl_easy_cleanup(c);
    discard();
    return _fail(info, tr("the download cannot start"));
  }
  ctx.threaded = pthread_create(&ctx.writer, nullptr, _writer_main, &ctx) == 0;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, _download_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)info->size);
  // Fewer, larger hand-overs from the transfer.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L << 10);
  CURLcode result = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(c);
  _download_write_finish(&ctx);

  char hex[65];
  bool hashed = hash_sha256_end(&ctx.hash, hex);
  if (ctx.too_long || result == CURLE_FILESIZE_EXCEEDED) {
    discard();
    return _fail(info, tr_format("%s is not the file of the manifest", info->file));
  }
  if (result != CURLE_OK || code != 200 || ctx.write_error.load()) {
    discard();
    std::string why = ctx.write_error.load() ? std::string(tr("the file could not be written")) : curl_easy_strerror(result);
    return _fail(info, _fill2(tr("the download of %1 failed (%2, HTTP %3)"), info->file, why, code));
  }
  if (!hashed || info->progress.load() != info->size || info->sha256 != std::string(hex, 64)) {
    discard();
    return _fail(info, tr_format("%s is not the file of the manifest", info->file));
  }
  // A file the user is given by name is on the disk before it has that name;
  // the private copy is checked again before it is installed.
  if (!private_folder && fsync(fd) != 0) {
    std::string shown = private_folder ? target : folder + "/" + info->file;
    discard();
    return _fail(info, tr_format("cannot write %s", shown));
  }
  close(fd);
  fd = -1;
  std::string final_path = target;
  if (!private_folder && !_rename_no_replace(folder, target, info->file, &final_path)) {
    discard();
    return _fail(info, tr_format("cannot write %s", folder + "/" + info->file));
  }
  info->path = final_path;
  if (setup.logger) LOG_INFOF(setup.logger, "[update] %s is in %s", info->file.c_str(), folder.c_str());
  update_finish(info, Update_Status::ready, "");
}
