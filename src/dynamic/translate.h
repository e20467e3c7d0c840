#pragma once
// Every message the user sees goes through tr() so the message catalogues
// can replace it; until a catalogue is loaded it returns the English text.

#include <cstdint>
#include <string>

const char* tr(const char* english);
// tr() of a message with one "%v" placeholder, filled with `value`.
std::string tr_format(const char* english, int64_t value);
