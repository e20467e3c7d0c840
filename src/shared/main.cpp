#include <cstdio>

// The process life (lock, log, rings, windows) is not built yet; the
// executable exists so that the install and run commands stay true.
int main() {
  std::fprintf(stderr, "[INFO ] --- tarno: the editor window is not built yet; exiting\n");
  return 0;
}
