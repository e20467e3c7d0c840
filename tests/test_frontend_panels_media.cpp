#include <gtest/gtest.h>
#include "src/dynamic/frontend_panels/media_panel.h"
TEST(MediaFormats, Placeholder) { EXPECT_EQ(media_format_duration(0), "00:00"); }
