#pragma once
// A clipboard manager for tests: it owns CLIPBOARD_MANAGER on the display
// and, when a program hands its clipboard over (SAVE_TARGETS), takes the
// program's private clipboard type before it answers. Kept apart from the
// test files because Xlib's names clash with ours.

#include <cstdint>
#include <string>
#include <vector>

struct Fake_Clipboard_Manager;

// nullptr without an X11 display.
Fake_Clipboard_Manager* fake_clipboard_manager_start();
// Serves until one hand-over was answered (true, with the bytes it took) or
// `timeout_ms` passed.
bool fake_clipboard_manager_serve(Fake_Clipboard_Manager* manager, std::vector<uint8_t>* bytes, int timeout_ms);
void fake_clipboard_manager_stop(Fake_Clipboard_Manager* manager);

// Reads the CLIPBOARD selection's UTF8_STRING as another program would;
// false when the owner gave none within `timeout_ms`.
bool x11_clipboard_read_text(std::string* out, int timeout_ms);
