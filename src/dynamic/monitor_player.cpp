/*
 * Reports whether any player within the fixed limit is both open and playing.
 */
#include "src/dynamic/monitor_player.h"

bool monitor_player_update(App_State*, Monitor_Players* players) {
  bool playing = false;
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    playing |= players->players[i].open && players->players[i].playing;
  }
  return playing;
}
