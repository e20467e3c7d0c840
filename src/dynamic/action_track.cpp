/*
 * Adds no entries to the action table, because its function does nothing.
 */
#include "src/dynamic/action.h"

#include "src/dynamic/main.h"

void action_bodies_track(Action_Body_Table) {}
