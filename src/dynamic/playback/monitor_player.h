#pragma once
// Monitor players (a media file shown on its own in a Monitor panel) as the
// frame uses them. None can be opened yet.

#include <cstdint>

constexpr int64_t MONITOR_PLAYERS_MAX = 8;

struct Monitor_Player {
  bool open;
  bool playing;
  bool output_shown;
};

struct Monitor_Players {
  Monitor_Player players[MONITOR_PLAYERS_MAX];
  int64_t count;
};

struct GFX_Composite_Request;

// The one-layer composition of a player whose output is shown; false when it
// has nothing to show.
bool monitor_player_composite_request(const Monitor_Player* player, GFX_Composite_Request* out);

// Closes every player (a new or loaded project).
void monitor_player_close_all(Monitor_Players* players);

// Per open player: frame request, decode and upload. True when any plays.
bool monitor_player_update(Monitor_Players* players);
