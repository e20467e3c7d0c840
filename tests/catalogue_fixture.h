#pragma once
// Small catalogues (tests/catalogues/po) compiled and embedded like the
// program's own, for the tests of loading and lookup.

#include "src/dynamic/catalogues.h"

extern const Language_Catalogue_File TEST_CATALOGUES[];
extern const int32_t TEST_CATALOGUE_COUNT;
