#pragma once
// The notices of the libraries the editor is built with, written out by the
// "Show third-party licenses" command.

extern const char THIRD_PARTY_NOTICES[];
