/*
 * Leaves the action table it is given unchanged, as its body is empty.
 */
#include "src/dynamic/action.h"

#include "src/dynamic/main.h"

void action_bodies_selection(Action_Body_Table) {}
