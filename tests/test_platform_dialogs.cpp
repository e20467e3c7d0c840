/*
 * Tests file dialogs that are shown by running zenity or kdialog as a separate program. A
 * description of the dialog becomes an argument list, the tool's output is parsed into paths, and
 * a last test runs the whole way through a shell script placed on PATH under the name zenity.
 * _desc supplies the same description to all of them, with only the kind changing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/platform/dialogs.h"

namespace {

File_Dialog_Desc _desc(File_Dialog_Kind kind) {
  File_Dialog_Desc d{};
  d.kind = kind;
  // Full of characters a shell would act on. It has to arrive as part of one argument, unquoted
  // and unchanged.
  d.title = "Save project; rm -rf ~";
  d.filters = {{"Tarno project", {"tarno"}}, {"Media", {"mov", "mp4"}}};
  d.default_extension = "tarno";
  d.initial_dir = "/home/u/Videos";
  d.initial_name = "untitled";
  return d;
}

TEST(FileDialogArgs, ZenityAndKdialogTable) {
  using V = std::vector<std::string>;
  // The tools differ in form: zenity takes one argument per filter and gets an added filter for
  // all files, while kdialog takes all filters in one argument, parted by newlines. The initial
  // name is joined to the folder for saving; the other kinds end in the bare folder and its slash.
  // Picking a folder has no filters.
  struct Case {
    Dialog_Tool tool;
    File_Dialog_Kind kind;
    V expected;
  } cases[] = {
      {Dialog_Tool::zenity, File_Dialog_Kind::save_file,
       V{"zenity", "--file-selection", "--title=Save project; rm -rf ~",
         "--filename=/home/u/Videos/untitled", "--save", "--confirm-overwrite",
         "--file-filter=Tarno project | *.tarno", "--file-filter=Media | *.mov *.mp4",
         "--file-filter=All files | *"}},
      {Dialog_Tool::zenity, File_Dialog_Kind::open_files,
       V{"zenity", "--file-selection", "--title=Save project; rm -rf ~",
         "--filename=/home/u/Videos/", "--multiple", "--separator=\n",
         "--file-filter=Tarno project | *.tarno", "--file-filter=Media | *.mov *.mp4",
         "--file-filter=All files | *"}},
      {Dialog_Tool::zenity, File_Dialog_Kind::pick_directory,
       V{"zenity", "--file-selection", "--title=Save project; rm -rf ~",
         "--filename=/home/u/Videos/", "--directory"}},
      {Dialog_Tool::kdialog, File_Dialog_Kind::save_file,
       V{"kdialog", "--title", "Save project; rm -rf ~", "--getsavefilename",
         "/home/u/Videos/untitled", "Tarno project (*.tarno)\nMedia (*.mov *.mp4)"}},
      {Dialog_Tool::kdialog, File_Dialog_Kind::open_files,
       V{"kdialog", "--title", "Save project; rm -rf ~", "--getopenfilename", "/home/u/Videos/",
         "Tarno project (*.tarno)\nMedia (*.mov *.mp4)", "--multiple", "--separate-output"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_dialog_argv(c.tool, _desc(c.kind)), c.expected) << (int)c.kind;
  }
}

TEST(FileDialogOutput, DefaultExtensionAndLists) {
  std::string path;
  std::vector<std::string> paths;
  File_Dialog_Desc save = _desc(File_Dialog_Kind::save_file);
  ASSERT_TRUE(file_dialog_parse_output(save, "/home/u/film\n", &path, &paths));
  EXPECT_EQ(path, "/home/u/film.tarno");
  ASSERT_TRUE(file_dialog_parse_output(save, "/home/u/film.v2.tarno\n", &path, &paths));
  EXPECT_EQ(path, "/home/u/film.v2.tarno");
  // The dot in the folder name must not pass for an extension of the file, so .tarno is still
  // added.
  ASSERT_TRUE(file_dialog_parse_output(save, "/home/u.dir/film\n", &path, &paths));
  EXPECT_EQ(path, "/home/u.dir/film.tarno");
  File_Dialog_Desc many = _desc(File_Dialog_Kind::open_files);
  // Paths are split at newlines alone; spaces and | are legal in file names and have to survive.
  ASSERT_TRUE(file_dialog_parse_output(many, "/a b.mov\n/c|d.mp4\n", &path, &paths));
  EXPECT_EQ(paths, (std::vector<std::string>{"/a b.mov", "/c|d.mp4"}));
  EXPECT_FALSE(file_dialog_parse_output(many, "", &path, &paths));
}

// A stand-in "zenity" on PATH: records its arguments, answers as told.
TEST(FileDialogRun, ArgumentsReachTheToolUntouchedAndExitCodesCount) {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/tarno_dialog_XXXXXX";
  std::string root = mkdtemp(dir);
  std::string tool = root + "/zenity";
  // The script writes one argument per line, prints the prepared answer and exits with the
  // prepared code. It calls /bin/cat by full path because PATH will hold nothing but this folder.
  // The unnamed stream closes at the end of the statement, so the script is complete before it is
  // run.
  std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << root
                      << "/args'\n/bin/cat '" << root << "/answer'\nexit $(/bin/cat '" << root << "/code')\n";
  chmod(tool.c_str(), 0700);
  // Copied into a string, since setenv below may invalidate the pointer getenv returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", root.c_str(), 1);
  Logger quiet{-1, 0, 0, ""};
  File_Dialog_Desc d = _desc(File_Dialog_Kind::save_file);
  d.filters.clear();
  struct Case {
    const char* answer;
    int code;
    bool ok;
    const char* path;
  } cases[] = {{"/home/u/new film\n", 0, true, "/home/u/new film.tarno"},
               {"", 1, false, ""},
               {"/x\n", 5, false, ""}};
  // An exit code other than 0 means no choice was made, even if the tool printed a path, as in the
  // case with code 5.
  for (const Case& c : cases) {
    std::ofstream(root + "/answer") << c.answer;
    std::ofstream(root + "/code") << c.code;
    std::string path;
    EXPECT_EQ(file_dialog_run(&quiet, d, &path, nullptr), c.ok) << c.code;
    if (c.ok) {
      EXPECT_EQ(path, c.path);
    }
  }
  std::ifstream args(root + "/args");
  std::stringstream s;
  s << args.rdbuf();
  // Each run overwrites args, so this is the last one's list. "$@" leaves out the program name,
  // and with the filters cleared no filter argument is expected, not even the one for all files.
  EXPECT_EQ(s.str(),
            "--file-selection\n--title=Save project; rm -rf ~\n--filename=/home/u/Videos/untitled\n"
            "--save\n--confirm-overwrite\n");
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(file_dialog_run(&quiet, d, nullptr, nullptr));
  // Restored before the cleanup, because the shell finds rm through PATH.
  setenv("PATH", old_path.c_str(), 1);
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
