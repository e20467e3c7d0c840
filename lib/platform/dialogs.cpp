/*
 * Builds the command line for zenity or kdialog, runs the tool as a child process and turns its
 * printed paths into results. file_dialog_run looks for zenity first, passes the description
 * through file_dialog_argv, reads the child's standard output to the end, reaps it and hands the
 * text to file_dialog_parse_output. Both argument forms ask for one path per line, which is the
 * format the parser relies on.
 */
#include "lib/platform/dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {

// The closing slash marks the path as a folder: "/home/a" becomes "/home/a/", and when saving
// "x.txt" it becomes "/home/a/x.txt".
std::string _start_path(const File_Dialog_Desc& d) {
  std::string p = d.initial_dir;
  if (!p.empty() && p.back() != '/') p += '/';
  if (d.kind == File_Dialog_Kind::save_file) p += d.initial_name;
  return p;
}

bool _find_in_path(const char* name, std::string* out) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // `<=` lets the scan handle an empty last entry; `start` then passes the size and the loop ends.
  // Empty entries, as in "/usr/bin::/bin", fail the `end > start` test and do not stand for the
  // current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) {
      *out = candidate;
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The dot must lie in the last path component and not open it: "/a/b.txt" has an extension,
// "/a.b/c" and "/a/.rc" have none.
bool _has_extension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

}  // namespace

std::vector<std::string> file_dialog_argv(Dialog_Tool tool, const File_Dialog_Desc& d) {
  std::vector<std::string> a;
  std::string start = _start_path(d);
  if (tool == Dialog_Tool::zenity) {
    a = {"zenity", "--file-selection"};
    if (!d.title.empty()) a.push_back("--title=" + d.title);
    if (!start.empty()) a.push_back("--filename=" + start);
    switch (d.kind) {
      case File_Dialog_Kind::open_files:
        a.push_back("--multiple");
        // Replaces zenity's default separator "|", which may occur in a file name, with the line
        // break the parser splits on.
        a.push_back("--separator=\n");
        break;
      case File_Dialog_Kind::save_file:
        a.push_back("--save");
        a.push_back("--confirm-overwrite");
        break;
      case File_Dialog_Kind::pick_directory:
        a.push_back("--directory");
        break;
      default:
        break;
    }
    if (d.kind != File_Dialog_Kind::pick_directory) {
      for (const auto& f : d.filters) {
        // A filter "Video" with mp4 and mov gives "--file-filter=Video | *.mp4 *.mov".
        std::string s = "--file-filter=" + f.name + " |";
        for (const auto& e : f.extensions) s += " *." + e;
        a.push_back(s);
      }
      if (!d.filters.empty()) a.push_back("--file-filter=All files | *");
    }
    return a;
  }
  a = {"kdialog"};
  if (!d.title.empty()) {
    a.push_back("--title");
    a.push_back(d.title);
  }
  // kdialog takes the filters as one argument, one per line, such as "Video (*.mp4 *.mov)".
  std::string filter;
  for (const auto& f : d.filters) {
    if (!filter.empty()) filter += "\n";
    filter += f.name + " (";
    for (size_t i = 0; i < f.extensions.size(); i++) filter += (i ? " *." : "*.") + f.extensions[i];
    filter += ")";
  }
  switch (d.kind) {
    case File_Dialog_Kind::save_file: a.push_back("--getsavefilename"); break;
    case File_Dialog_Kind::pick_directory: a.push_back("--getexistingdirectory"); break;
    default: a.push_back("--getopenfilename"); break;
  }
  // The start path is positional and comes before the filter, so "." fills its place when there is
  // none; otherwise the filter would be read as the path.
  a.push_back(start.empty() ? "." : start);
  if (d.kind != File_Dialog_Kind::pick_directory && !filter.empty()) a.push_back(filter);
  if (d.kind == File_Dialog_Kind::open_files) {
    a.push_back("--multiple");
    a.push_back("--separate-output");
  }
  return a;
}

bool file_dialog_parse_output(const File_Dialog_Desc& d, const std::string& output,
                              std::string* path, std::vector<std::string>* paths) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  // Blank lines were skipped above, so output of nothing but line breaks also counts as no choice.
  if (lines.empty()) return false;
  if (d.kind == File_Dialog_Kind::open_files) {
    if (paths) *paths = lines;
    if (path) *path = lines[0];
    return true;
  }
  std::string chosen = lines[0];
  // With the default extension "mp4", "/a/clip" becomes "/a/clip.mp4" while "/a/clip.mov" stays as
  // chosen.
  if (d.kind == File_Dialog_Kind::save_file && !d.default_extension.empty() &&
      !_has_extension(chosen)) {
    chosen += "." + d.default_extension;
  }
  if (path) *path = chosen;
  if (paths) *paths = {chosen};
  return true;
}

bool file_dialog_run(const Logger* logger, const File_Dialog_Desc& desc, std::string* path,
                     std::vector<std::string>* paths) {
  std::string exe;
  Dialog_Tool tool;
  if (_find_in_path("zenity", &exe)) {
    tool = Dialog_Tool::zenity;
  } else if (_find_in_path("kdialog", &exe)) {
    tool = Dialog_Tool::kdialog;
  } else {
    LOG_ERRORF(logger, "[platform] No file dialog available: install zenity or kdialog");
    return false;
  }
  std::vector<std::string> args = file_dialog_argv(tool, desc);
  std::vector<char*> argv;
  // `argv` points into the strings of `args`, so `args` must stay alive and unchanged until the
  // spawn.
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 puts on its
  // standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The helper's toolkit warnings stay out of our log.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than setting errno, hence `r` in the log
  // line.
  int r = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (r != 0) {
    ::close(out[0]);
    LOG_ERRORF(logger, "[platform] Cannot start %s (error %d)", exe.c_str(), r);
    return false;
  }
  std::string output;
  char buf[4096];
  // End of file arrives once no write end is open, which is why the parent closed its own copy
  // after the spawn. Reading comes before waitpid because a child blocked on a full pipe would
  // never exit.
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, (size_t)n);
  }
  ::close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 1 means the user cancelled, so it returns false without a log line; a higher
  // status or death by a signal is logged as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    LOG_ERRORF(logger, "[platform] The file dialog %s failed (status %d)", exe.c_str(), status);
    return false;
  }
  if (WEXITSTATUS(status) != 0) return false;
  return file_dialog_parse_output(desc, output, path, paths);
}
