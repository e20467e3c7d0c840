// The build's switch for the development-only script commands, alone in its
// file so that the option's definition reaches nothing else.

#include "src/dynamic/scripting/scripting.h"

#if !defined(TARNO_DEVELOPMENT_COMMANDS)
#error "TARNO_DEVELOPMENT_COMMANDS must be defined by the build"
#endif

const bool SCRIPT_DEVELOPMENT_COMMANDS = TARNO_DEVELOPMENT_COMMANDS != 0;
