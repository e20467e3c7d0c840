#include "src/dynamic/playback/monitor_player.h"

#include "src/dynamic/graphics/graphics.h"

bool monitor_player_update(Monitor_Players* players) {
  bool playing = false;
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    playing |= players->players[i].open && players->players[i].playing;
  }
  return playing;
}

bool monitor_player_composite_request(const Monitor_Player* player, GFX_Composite_Request* out) {
  // Without decoding a player has no texture yet: an empty layer list.
  if (!player->open || !player->output_shown) return false;
  *out = {};
  return true;
}

void monitor_player_close_all(Monitor_Players* players) { *players = Monitor_Players{}; }
