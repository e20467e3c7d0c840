/*
 * Finds the pointer by asking the X server for its position relative to the default root window,
 * or always reports failure when SDL was built without X11.
 */
#include "lib/platform/pointer_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>

bool x11_pointer_on_screen(void* sdl_window, int32_t* x, int32_t* y) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  // SDL checks this version against its own struct layout, so it must be filled in before the
  // query.
  SDL_VERSION(&info.version);
  if (!sdl_window || !SDL_GetWindowWMInfo((SDL_Window*)sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  Display* display = info.info.x11.display;
  Window root, child;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int buttons = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &window_x, &window_y,
                     &buttons)) {
    return false;
  }
  *x = root_x;
  *y = root_y;
  return true;
#else
  (void)sdl_window;
  (void)x;
  (void)y;
  return false;
#endif
}
