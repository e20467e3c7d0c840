/*
 * Checks how the application's folders are worked out from environment variables, the
 * user-dirs.dirs file and the location of the running program, and how missing folders are
 * created. Most tests pass a map in place of the real environment, so results do not depend on who
 * runs them. Files are written only below a temporary folder.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "lib/platform/folders.h"
#include "tests/test_files.h"

namespace {

using Env = std::map<std::string, std::string>;

// Returns null for an unset name, as getenv does. The pointer refers to the string inside the map,
// so the Env must outlive its use.
const char* lookup(const char* name, void* user) {
  auto* env = (Env*)user;
  auto it = env->find(name);
  return it == env->end() ? nullptr : it->second.c_str();
}

TEST(Folders, XdgDefaultsAndOverrides) {
  Env defaults{{"HOME", "/home/ann"}};
  Platform_Folders f;
  ASSERT_TRUE(platform_folders_resolve(&f, lookup, &defaults));
  EXPECT_EQ(f.config, "/home/ann/.config/tarno");
  EXPECT_EQ(f.autosave, "/home/ann/.local/share/tarno/autosave");
  EXPECT_EQ(f.media_cache, "/home/ann/.cache/tarno/media_cache");
  EXPECT_EQ(f.state, "/home/ann/.local/state/tarno");
  EXPECT_EQ(f.layouts, "/home/ann/.config/tarno/layouts");
  EXPECT_EQ(f.documents, "/home/ann/Documents");
  EXPECT_EQ(f.videos, "/home/ann/Videos");
  EXPECT_EQ(f.downloads, "/home/ann/Downloads");
  EXPECT_EQ(f.tmp, "/tmp");

  Env custom{{"HOME", "/home/ann/"},
             {"XDG_CONFIG_HOME", "/cfg"},
             {"XDG_DATA_HOME", "relative/ignored"},
             {"XDG_CACHE_HOME", "/c"},
             {"XDG_STATE_HOME", "/s"},
             {"TMPDIR", "/var/tmp/"}};
  // f still holds the first result, so resolving must overwrite it. Trailing slashes on HOME and
  // TMPDIR are dropped.
  ASSERT_TRUE(platform_folders_resolve(&f, lookup, &custom));
  EXPECT_EQ(f.config, "/cfg/tarno");
  EXPECT_EQ(f.data, "/home/ann/.local/share/tarno") << "relative XDG values are ignored";
  EXPECT_EQ(f.cache, "/c/tarno");
  EXPECT_EQ(f.state, "/s/tarno");
  EXPECT_EQ(f.tmp, "/var/tmp");
}

TEST(Folders, UserDirsFile) {
  Temp_Folder dir;
  std::string file = dir.path + "/user-dirs.dirs";
  // The unnamed stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(file) << "# comment\n"
                         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                         "XDG_VIDEOS_DIR=\"/media/videos/\"\n"
                         "XDG_DOWNLOAD_DIR=\"relative\"\n"
                         "XDG_MUSIC_DIR=\"$HOMEX/music\"\n";
  // $HOME counts only as a whole name: $HOMEX gives an empty string, not /home/annX/music.
  // Relative and absent entries are empty too.
  struct {
    const char* key;
    const char* expect;
  } cases[] = {{"DOCUMENTS", "/home/ann/Dokumente"},
               {"VIDEOS", "/media/videos"},
               {"DOWNLOAD", ""},
               {"MUSIC", ""},
               {"PICTURES", ""}};
  for (auto& c : cases) {
    EXPECT_EQ(platform_read_user_dir(file, c.key, "/home/ann"), c.expect) << c.key;
  }
  // XDG_CONFIG_HOME points at the temporary folder, which is where resolving looks for
  // user-dirs.dirs.
  Env env{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", dir.path}};
  Platform_Folders f;
  ASSERT_TRUE(platform_folders_resolve(&f, lookup, &env));
  EXPECT_EQ(f.documents, "/home/ann/Dokumente");
  EXPECT_EQ(f.downloads, "/home/ann/Downloads") << "an unusable entry falls back";
}

TEST(Folders, MakeFoldersCreatesPrivateParents) {
  Temp_Folder dir;
  std::string deep = dir.path + "/a/b/c";
  ASSERT_TRUE(platform_make_folders(deep));
  ASSERT_TRUE(platform_make_folders(deep)) << "existing folders are fine";
  struct stat st{};
  ASSERT_EQ(stat((dir.path + "/a").c_str(), &st), 0);
  // The mask drops the file type bits; a, a parent made along the way, must be closed to group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ofstream(dir.path + "/file") << "x";
  EXPECT_FALSE(platform_make_folders(dir.path + "/file"));
}

TEST(Folders, InstallFolderHoldsTheRunningExecutable) {
  Platform_Folders f;
  ASSERT_TRUE(platform_folders_resolve(&f));
  // Relies on the test binary being named test_folders.
  EXPECT_EQ(access((f.install + "/test_folders").c_str(), X_OK), 0) << f.install;
}

}  // namespace
