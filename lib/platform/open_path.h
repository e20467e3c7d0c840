#pragma once
// Handing a path to the desktop: open it with its default application, show
// the folder that holds it, or start a program. Children run `xdg-open` (or
// the program) from an argument vector, never through a shell, with this
// process's environment (the opener needs the display and session bus), and
// each is waited for by a small reaper thread so none is left a zombie.
//
// Paths are made absolute before they are handed over: a path that starts
// with "-" cannot be read as an option, nor "name:rest" as a URL.

#include <cstdint>
#include <string>
#include <vector>

enum class Open_Path_Kind : uint8_t { open, reveal };

// The absolute form of `path` (lexically, against the working folder); empty
// for an empty path or one holding a NUL byte.
std::string open_path_absolute(const std::string& path);

// The argument vector for `path` (argv[0] is "xdg-open"); empty when the path
// cannot be handed over. Revealing opens the containing folder: the desktop
// has no common "select this item" request.
std::vector<std::string> open_path_argv(Open_Path_Kind kind, const std::string& path);

// Application thread. False when nothing was started (empty or unusable path,
// spawn failure); the caller decides whether to tell the user.
bool platform_open_path(const std::string& path);
bool platform_reveal_path(const std::string& path);
// Starts a new instance of the program at `path` (absolute) with no arguments.
bool platform_run_program(const std::string& path);
