// The font list: installed font files found by the scan (face names read
// from the files, each face name once, sorted by file name), hostile files
// skipped, and the look-ups that saving and loading projects use.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/hash/hash.h"
#include "lib/text/font_names.h"
#include "src/dynamic/frontend/font_list.h"
#include "tests/test_files.h"

namespace {

constexpr const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

void write_bytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
         (uint8_t)s[at + 3];
}
void put32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*s)[at + (size_t)i] = (char)(v >> (24 - 8 * i));
}

// A collection of `faces` faces that all share one font's tables.
std::string collection_of(const std::string& font, uint32_t faces) {
  uint32_t shift = 12 + 4 * faces;
  std::string out = "ttcf";
  out += std::string("\0\1\0\0", 4);
  out += std::string(4 + 4 * faces, '\0');
  put32(&out, 8, faces);
  for (uint32_t i = 0; i < faces; i++) put32(&out, 12 + 4 * i, shift);
  std::string moved = font;
  uint32_t tables = (uint32_t)(uint8_t)moved[4] << 8 | (uint8_t)moved[5];
  for (uint32_t i = 0; i < tables; i++) put32(&moved, 12 + 16 * i + 8, be32(moved, 12 + 16 * i + 8) + shift);
  return out + moved;
}

uint16_t be16(const std::string& s, size_t at) { return (uint16_t)((uint8_t)s[at] << 8 | (uint8_t)s[at + 1]); }

// The font with every name starting with "." instead of its first letter,
// as systems name the faces they hide.
std::string hidden_face(std::string font) {
  uint32_t tables = be16(font, 4);
  for (uint32_t i = 0; i < tables; i++) {
    if (font.compare(12 + 16 * i, 4, "name") != 0) continue;
    size_t table = be32(font, 12 + 16 * i + 8);
    size_t strings = table + be16(font, table + 4);
    for (uint32_t r = 0; r < be16(font, table + 2); r++) {
      size_t record = table + 6 + 12 * r;
      size_t at = strings + be16(font, record + 10);
      bool wide = be16(font, record) != 1;  // Unicode and Windows names are UTF-16BE
      if (be16(font, record + 8) < (wide ? 2 : 1)) continue;
      if (wide) font[at] = 0, font[at + 1] = '.';
      else font[at] = '.';
    }
  }
  return font;
}

TEST(Font_Names, FacesOfFontsAndCollections) {
  std::string dejavu = read_file(DEJAVU);
  ASSERT_FALSE(dejavu.empty());
  Temp_Folder dir;
  write_bytes(dir.path + "/pair.ttc", collection_of(dejavu, 2));
  EXPECT_EQ(font_file_face_names(DEJAVU), std::vector<std::string>{"DejaVu Sans"});
  EXPECT_EQ(font_file_face_names(dir.path + "/pair.ttc"), (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans"}));

  // Damaged and hostile files give no names and never read out of bounds.
  std::string huge_count = collection_of(dejavu, 1);
  put32(&huge_count, 8, 0xFFFFFFFF);
  std::string huge_name = dejavu;
  uint32_t tables = (uint32_t)(uint8_t)huge_name[4] << 8 | (uint8_t)huge_name[5];
  for (uint32_t i = 0; i < tables; i++) {
    if (huge_name.compare(12 + 16 * i, 4, "name") == 0) put32(&huge_name, 12 + 16 * i + 12, 0x7FFFFFFF);
  }
  const struct {
    const char* name;
    std::string bytes;
    const char* first;  // what the first face may still be called
  } hostile[] = {
      {"empty.ttf", "", ""},
      {"text.ttf", "not a font at all, just words", ""},
      {"cut.ttf", dejavu.substr(0, 200), ""},
      {"many.ttc", huge_count, "DejaVu Sans"},  // a claim of four billion faces
      {"huge_name.ttf", huge_name, ""},
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    write_bytes(dir.path + "/" + h.name, h.bytes);
    std::vector<std::string> names = font_file_face_names(dir.path + "/" + h.name);
    EXPECT_LE(names.size(), 256u);
    for (size_t i = 0; i < names.size(); i++) {
      bool allowed = i == 0 && names[i] == h.first;
      if (!allowed) {
        EXPECT_EQ(names[i], "") << i;
      }
    }
  }
  EXPECT_TRUE(font_file_face_names(dir.path + "/missing.ttf").empty());
}

TEST(Font_List, ScanFindsEachFaceOnceInFolderOrder) {
  Temp_Folder dir;
  std::string dejavu = read_file(DEJAVU), bold = read_file(DEJAVU_BOLD);
  write_bytes(dir.path + "/system/b/Zeta.ttf", dejavu);
  write_bytes(dir.path + "/system/alpha.TTF", bold);
  write_bytes(dir.path + "/system/broken.ttf", "junk");
  write_bytes(dir.path + "/system/readme.txt", dejavu);               // not a font name
  write_bytes(dir.path + "/system/1/2/3/4/5/deep.ttf", dejavu);      // below four levels
  write_bytes(dir.path + "/system/hidden.ttf", hidden_face(bold));    // a face the system hides
  write_bytes(dir.path + "/user/copy_of_zeta.ttf", dejavu);          // its face is taken
  write_bytes(dir.path + "/user/pair.ttc", collection_of(bold, 2));  // both faces taken
  Font_List list;
  font_list_scan(&list, {dir.path + "/system", dir.path + "/user", dir.path + "/none"});
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].name, "alpha");
  EXPECT_EQ(list.entries[0].faces, std::vector<std::string>{"DejaVu Sans Bold"});
  EXPECT_EQ(list.entries[1].name, "Zeta");
  EXPECT_EQ(font_file_face_names(dir.path + "/system/hidden.ttf"), std::vector<std::string>{".ejaVu Sans Bold"});
  EXPECT_EQ(list.entries[1].path, dir.path + "/system/b/Zeta.ttf");
  EXPECT_EQ(list.entries[1].hash, hash_fnv1a64(dir.path + "/system/b/Zeta.ttf"));
  EXPECT_FALSE(list.entries[1].imported);

  // a second scan adds nothing twice
  font_list_scan(&list, {dir.path + "/system"});
  EXPECT_EQ(list.entries.size(), 2u);

  std::atomic<bool> stop{true};
  Font_List stopped;
  font_list_scan(&stopped, {dir.path + "/system"}, &stop);
  EXPECT_TRUE(stopped.entries.empty());
}

TEST(Font_List, LookUpsByHashNameAndTheDefaultFont) {
  Temp_Folder dir;
  Font_List list;
  std::string path;
  int32_t face = 7;
  EXPECT_FALSE(font_list_default_font(&list, &path, &face));
  EXPECT_EQ(face, -1);

  write_bytes(dir.path + "/a/Body.ttf", read_file(DEJAVU_BOLD));
  write_bytes(dir.path + "/b/Plain.ttf", read_file(DEJAVU));
  font_list_scan(&list, {dir.path + "/a", dir.path + "/b"});
  ASSERT_TRUE(font_list_default_font(&list, &path, &face));
  EXPECT_EQ(path, dir.path + "/b/Plain.ttf") << "a face named after a common family wins";
  EXPECT_EQ(face, 0);
  if (const char* inter = "/usr/share/fonts/opentype/inter/Inter-Regular.otf"; std::filesystem::exists(inter)) {
    // Linux names Inter's regular face in full; it comes before DejaVu Sans
    Font_List with_inter;
    write_bytes(dir.path + "/c/Inter.otf", read_file(inter));
    font_list_scan(&with_inter, {dir.path + "/b", dir.path + "/c"});
    ASSERT_TRUE(font_list_default_font(&with_inter, &path, &face));
    EXPECT_EQ(path, dir.path + "/c/Inter.otf");
  }

  EXPECT_TRUE(font_list_path_by_hash(&list, hash_fnv1a64(dir.path + "/a/Body.ttf"), &path));
  EXPECT_EQ(path, dir.path + "/a/Body.ttf");
  EXPECT_FALSE(font_list_path_by_hash(&list, 12345, &path));
  EXPECT_TRUE(font_list_path_by_name(&list, "Plain", &path));
  EXPECT_EQ(path, dir.path + "/b/Plain.ttf");
  std::filesystem::remove(dir.path + "/b/Plain.ttf");
  EXPECT_FALSE(font_list_path_by_name(&list, "Plain", &path)) << "a file that is gone is no answer";

  // a project's font joins the list once, with the names its file has
  font_list_add_file(&list, DEJAVU, hash_fnv1a64(DEJAVU), true);
  font_list_add_file(&list, DEJAVU, hash_fnv1a64(DEJAVU), true);
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_TRUE(list.entries[2].imported);
  EXPECT_EQ(list.entries[2].faces, std::vector<std::string>{"DejaVu Sans"});
}

}  // namespace
