#include <gtest/gtest.h>

#include "src/dynamic/input.h"
