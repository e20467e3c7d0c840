#pragma once
// The pointer's place on the screen as the X server has it at this moment,
// asked through an SDL window's display (main thread). False when the
// window is not on X11 or the pointer is on another X screen.

#include <cstdint>

bool x11_pointer_on_screen(void* sdl_window, int32_t* x, int32_t* y);
