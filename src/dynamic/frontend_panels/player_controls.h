#pragma once
// The controls row of a monitor player: to the start, play or pause, to the
// end, the position, a scrub slider, the duration, mute and loop. The
// transport fields are shared with the timeline update thread, which runs
// the players: every access is atomic, and a seek is published by its
// target before its flag, then the thread is woken.

#include <cstdint>

#include "lib/ui/ui.h"

struct App_State;
struct Monitor_Player;
struct Monitor_Players;

enum class Player_Control : uint32_t { row = 1, to_start, play, to_end, position, slider, duration, mute, loop };
// Identities derive from the panel, so two monitors keep apart.
UI_ID player_control_id(UI_ID panel, Player_Control control);

// Where a seek to `target_ns` lands: inside [0, duration].
int64_t player_seek_clamp(int64_t target_ns, int64_t duration_ns);
// Moves the player to `target_ns` (clamped): the shown position follows at
// once, the update thread takes the seek when woken.
void monitor_player_seek(Monitor_Players* players, Monitor_Player* player, int64_t target_ns);

// The row, 24 px high, under the picture.
void monitor_player_controls(App_State* app, UI_ID panel, Monitor_Player* player);
