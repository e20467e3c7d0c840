// FCP7 XML import: hand-written fixtures in the shapes common editors
// export, and hostile files.

#include <gtest/gtest.h>
