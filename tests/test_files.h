#pragma once
// Files and folders in tests.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A private folder under /tmp, removed with everything in it.
struct Temp_Folder {
  std::string path;
  Temp_Folder() {
    char t[] = "/tmp/tarno_test_XXXXXX";
    path = mkdtemp(t);
  }
  ~Temp_Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};
