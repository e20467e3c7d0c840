#pragma once
// Open and save dialogs through zenity, else kdialog, run as a child process
// with an argument vector (never a shell). Filters and the default extension
// are applied; saving asks before overwriting.

#include <string>
#include <vector>

#include "lib/platform/log.h"
#include "lib/platform/platform.h"

enum class Dialog_Tool { zenity, kdialog };

// The argument vector for one dialog (argv[0] is the tool's name).
std::vector<std::string> file_dialog_argv(Dialog_Tool tool, const File_Dialog_Desc& desc);

// Parses the tool's output into results; false when nothing was chosen.
bool file_dialog_parse_output(const File_Dialog_Desc& desc, const std::string& output,
                              std::string* path, std::vector<std::string>* paths);

// Runs the dialog to its end on the calling thread. False when cancelled,
// when no dialog tool is installed (logged) or when the tool failed.
bool file_dialog_run(const Logger* logger, const File_Dialog_Desc& desc, std::string* path,
                     std::vector<std::string>* paths);
