/*
 * Replaces the program's install folder with a freshly unpacked one while the program quits, and
 * later deletes the folder it replaced. The archive is hashed again, unpacked into a staging
 * folder beside the install folder, and checked for the program and the marker; two renames then
 * swap the folders. The old folder's path goes into a list in the state folder, which
 * update_remove_leftovers reads back and works off. Until the first rename the install folder is
 * untouched, so a failure up to there only has to remove the staging folder.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "lib/platform/file_write.h"
#include "lib/platform/folders.h"
#include "lib/platform/log.h"
#include "src/dynamic/network/update.h"
#include "src/dynamic/network/update_internal.h"
#include "src/dynamic/network/update_unpack.h"
#include "src/dynamic/translate.h"

extern char** environ;

namespace {

// In bytes: 65536. A list larger than this is left alone as a whole, neither read nor deleted.
constexpr int64_t OLD_LIST_CAP = 1 << 16;

// The message is written before the status is stored, so a thread that loads `failed` from the
// status also sees the text that belongs to it.
void _install_fail(Update_Info* info, const std::string& message) {
  if (info->setup.logger) LOG_ERRORF(info->setup.logger, "[update] %s", message.c_str());
  info->message = message;
  info->status.store(Update_Status::failed, std::memory_order_seq_cst);
}

// An error other than ENOENT counts as existing, so a path that cannot be examined is not taken
// for a free name. Because of lstat, a dangling link exists too.
bool _exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// For "/opt/app" this tries "/opt/app.old", then "/opt/app.2.old" and so on up to
// "/opt/app.9999.old". That last name is returned even when taken; the caller's rename then fails
// if a non-empty folder sits there. _is_old_sibling must accept each form made here.
std::string _old_name(const std::string& install) {
  std::string name = install + ".old";
  for (int n = 2; _exists(name) && n < 10000; n++) name = install + "." + std::to_string(n) + ".old";
  return name;
}

// Empty without a state folder; both users of the list take that as having no list.
std::string _list_path(const Update_Setup& setup) {
  return setup.state_folder.empty() ? std::string() : setup.state_folder + "/" + UPDATE_OLD_LIST_NAME;
}

// The install folder from the program's real path: the leftovers must be
// compared with the folder as the system names it.
std::string _install_folder(const Update_Setup& setup) {
  std::string exe = update_exe_path(setup);
  if (exe.empty()) return {};
  char real[PATH_MAX];
  if (!realpath(exe.c_str(), real)) return {};
  return update_parent(real);
}

// Accepts just the names _old_name makes, in the install's own parent folder. The 5 covers the dot
// before the number and the four characters of ".old": with the install "app" (3) and the base
// "app.12.old" (10), the number starts at 4 and is 10 - 3 - 5 = 2 long, "12".
bool _is_old_sibling(const std::string& line, const std::string& install) {
  if (install.empty() || update_parent(line) != update_parent(install)) return false;
  std::string base = update_base_name(line), own = update_base_name(install);
  if (base == own + ".old") return true;
  if (base.size() <= own.size() + 5 || base.compare(0, own.size() + 1, own + ".") != 0 ||
      base.compare(base.size() - 4, 4, ".old") != 0)
    return false;
  std::string number = base.substr(own.size() + 1, base.size() - own.size() - 5);
  if (number.empty()) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

// Starts the program with its own path as the only argument and this process's environment, and
// does not wait for it. True means only that it was started.
bool _spawn(const std::string& program) {
  pid_t pid;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0;
}

// The name is looked up directly in the folder and a link does not count; the owner's execute bit
// must be set.
bool _is_program(int root_fd, const std::string& name) {
  struct stat st;
  return fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0100);
}

}  // namespace

bool update_old_list_append(const Update_Setup& setup, const std::string& line) {
  std::string path = _list_path(setup);
  bool ok = !path.empty() && platform_make_folders(setup.state_folder);
  // The mode 0600 applies only when open creates the file, hence the fchmod below for a list that
  // already exists. O_NOFOLLOW refuses a link in the list's place.
  int fd = ok ? open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
  struct stat st;
  ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && fchmod(fd, 0600) == 0;
  std::string text = line + "\n";
  // A short write counts as a failure, since a truncated path would not name the old folder.
  ok = ok && write(fd, text.data(), text.size()) == (ssize_t)text.size();
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok && setup.logger) LOG_WARNF(setup.logger, "[update] cannot write %s, the old files stay", path.c_str());
  return ok;
}

// Works through the list once: folders that are gone or get removed lose their line, and those
// that could not be removed stay listed for the next call.
void update_remove_leftovers(const Update_Setup& setup) {
  std::string path = _list_path(setup);
  if (path.empty()) return;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  std::string text;
  // The size is checked before the buffer is made, so the cap also bounds the memory taken.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= OLD_LIST_CAP;
  if (ok) {
    text.resize((size_t)st.st_size);
    ok = read(fd, text.data(), text.size()) == (ssize_t)text.size();
  }
  close(fd);
  if (!ok) return;

  // Only this install's own old folders are deleted, named exactly as the
  // install names them and never through a link; any other line is dropped.
  std::string install = _install_folder(setup);
  std::string kept;
  size_t start = 0;
  std::string_view view;
  while (update_next_line(text, &start, &view)) {
    std::string line(view);
    if (!_is_old_sibling(line, install)) continue;
    struct stat old;
    if (lstat(line.c_str(), &old) != 0 || !S_ISDIR(old.st_mode)) continue;
    // A line is kept only if the removal failed and something is still there.
    if (!update_remove_tree(line) && _exists(line)) kept += line + "\n";
  }
  if (kept.empty()) {
    unlink(path.c_str());
    return;
  }
  std::string error;
  if (!file_write_replace(path, (const uint8_t*)kept.data(), kept.size(), 0600, &error) && setup.logger)
    LOG_WARNF(setup.logger, "[update] cannot write %s", path.c_str());
}

// Every path ends in exactly one call of procs.quit or procs.withdraw: quit when there is nothing
// to install, when the download is only revealed, or after the new program has started; withdraw
// when the update is not ready or a step failed, with the reason left in the info.
void update_install_before_quit(Update_Info* info, const Update_Quit_Procs& procs) {
  auto fail = [&](const std::string& message) {
    _install_fail(info, message);
    procs.withdraw(procs.user);
  };
  if (!info->install_at_quit) return procs.quit(procs.user);
  // Cleared before anything can fail, so after a withdrawn quit the next one goes straight through
  // unless the flag is set again.
  info->install_at_quit = false;
  if (info->status.load() != Update_Status::ready) return procs.withdraw(procs.user);
  std::string exe = update_exe_path(info->setup);
  std::string install = _install_folder(info->setup), program = update_base_name(exe);
  if (exe.empty() || install.empty()) return fail(tr("the program path is not known"));
  if (info->install_kind == Install_Kind::download_only) {
    if (procs.reveal) procs.reveal(procs.user, info->path);
    return procs.quit(procs.user);
  }
  std::string parent = update_parent(install);
  struct stat st;
  if (install.empty() || parent.empty() ||
      lstat((install + "/" + UPDATE_INSTALL_MARKER).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(tr("only a Tarno in its release install folder can install an update"));

  // The archive is checked again on the descriptor that is unpacked: the
  // file may have been changed since the download.
  int fd = open(info->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  std::string digest;
  // Stays -1 if hashing is never reached, which matches no real size.
  int64_t size = -1;
  bool same = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && update_hash_fd(fd, &digest, &size) &&
              size == info->size && digest == info->sha256;
  if (!same) {
    if (fd >= 0) close(fd);
    return fail(tr("the archive of the update is not the one that was checked"));
  }

  // For "/opt/app" the folder becomes "/opt/.app.new." plus six characters that mkdtemp fills in,
  // in place. It shares the install's parent so that the renames below stay within one file
  // system.
  std::string staging = parent + "/." + update_base_name(install) + ".new.XXXXXX";
  if (!mkdtemp(staging.data())) {
    close(fd);
    return fail(tr("cannot make a folder beside the install folder"));
  }
  int root = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string error;
  bool unpacked = root >= 0 && update_unpack_tar_gz(fd, root, &error);
  close(fd);
  // The program must carry the running program's file name, since that name is started from the
  // new folder at the end.
  if (unpacked && !_is_program(root, program)) {
    unpacked = false;
    error = tr("the archive of the update holds no program");
  }
  // Without the marker the new install would refuse its own next update at the marker test above.
  if (unpacked && (fstatat(root, UPDATE_INSTALL_MARKER, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))) {
    unpacked = false;
    error = tr("the archive of the update is not a release install folder");
  }
  // mkdtemp makes the folder with mode 0700; other users need 0755 to run the installed program.
  if (unpacked && fchmod(root, 0755) != 0) {
    unpacked = false;
    error = tr("cannot make a folder beside the install folder");
  }
  if (root >= 0) close(root);
  if (!unpacked) {
    update_remove_tree(staging);
    // The error is still empty when the staging folder itself did not open, so that case gets the
    // general text.
    return fail(error.empty() ? std::string(tr("cannot make a folder beside the install folder")) : error);
  }

  // Between the two renames nothing exists at the install path. If the second fails, the first is
  // undone so that the path leads to the old program again.
  std::string old = _old_name(install);
  if (rename(install.c_str(), old.c_str()) != 0) {
    update_remove_tree(staging);
    return fail(tr("cannot rename the install folder"));
  }
  if (rename(staging.c_str(), install.c_str()) != 0) {
    rename(old.c_str(), install.c_str());
    update_remove_tree(staging);
    return fail(tr("cannot put the new install folder in place"));
  }
  // Recorded only once the swap has held. A failure here does not stop the update; the old folder
  // just stays on disk.
  update_old_list_append(info->setup, old);
  std::string archive_folder = update_parent(info->path);
  // The archive is kept until the swap is done, so the failures above leave it in place.
  unlink(info->path.c_str());
  rmdir(archive_folder.c_str());  // the private download folder, now empty
  // The swap is not undone when the start fails: the new folder stays installed and this process
  // goes on from the renamed one.
  if (!_spawn(install + "/" + program)) return fail(tr("the new program did not start"));
  procs.quit(procs.user);
}
