#pragma once
// The system pasteboard's private type for Tarno's own clipboard, so that a
// second running editor can paste what this one copied. On X11 it is the
// CLIPBOARD selection with the target "application/x-tarno-clipboard",
// owned by an unmapped window on a display connection of its own. A thread
// of its own answers other programs' requests, so the data is given on
// demand (rendered only when asked for) even while the editor idles.
//
// The thread counts every change of the selection's owner (XFixes); a
// reader compares that count with the one it saw last to notice a new copy.

#include <cstdint>
#include <vector>

struct Pasteboard;

// Larger payloads are neither offered nor read.
constexpr int64_t PASTEBOARD_PAYLOAD_MAX = int64_t(16) << 20;
// A peer that does not answer a read within this time gave nothing.
constexpr int64_t PASTEBOARD_READ_TIMEOUT_NS = 2'000'000'000;
// At quit a clipboard manager gets this long to take the promised data.
constexpr int64_t PASTEBOARD_HANDOVER_TIMEOUT_NS = 2'000'000'000;

// Renders the promised bytes on the pasteboard thread; empty gives no data.
using Pasteboard_Render = std::vector<uint8_t> (*)(void* user);

// Connects to `display` (null: $DISPLAY); nullptr when there is no X11
// display or it lacks the XFixes extension.
Pasteboard* pasteboard_open(const char* display);
// Hands promised data still owned to a clipboard manager when one runs
// (bounded wait), then stops the thread and disconnects. Null does nothing.
void pasteboard_close(Pasteboard* pasteboard);

// Takes the CLIPBOARD selection for the private type; the bytes come from
// `render` whenever another program asks. Returns at once; the thread takes
// the selection.
void pasteboard_declare(Pasteboard* pasteboard, Pasteboard_Render render, void* user);

struct Pasteboard_Status {
  int64_t change_count;  // owner changes seen so far
  bool own;              // the newest owner is this process (or its declare is on its way)
  bool declare_failed;   // the last declare could not take the selection
};
Pasteboard_Status pasteboard_status(Pasteboard* pasteboard);

enum class Pasteboard_Read : uint8_t { pending, none, data, too_large };
// Asks the selection's owner for the private type; the answer comes later
// through pasteboard_read_take. A read still running is replaced.
void pasteboard_read_begin(Pasteboard* pasteboard, int64_t for_change);
// The answer of the last read (`pending` while none is ready); the bytes
// and the change count the read was started for are handed over once.
Pasteboard_Read pasteboard_read_take(Pasteboard* pasteboard, std::vector<uint8_t>* out, int64_t* for_change);
