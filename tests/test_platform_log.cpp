/*
 * Checks the text the logger produces. The header tests call the formatter directly with a fixed
 * time, line and thread number, while the write test goes through the logging macros and reads the
 * file back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_files.h"

#include "lib/platform/log.h"

namespace {

TEST(LogHeader, PiecesInOrder) {
  // 2025-03-01 09:04:05 UTC.
  const int64_t t = 1740819845;
  struct Case {
    uint32_t options;
    int level;
    const char* ident;
    const char* expected;
  } cases[] = {
      {LOG_OPTIONS_SOURCE, LOG_INFO, "",
       "[INFO ] --- [2025-03-01 09:04:05] [1019:launcher_main()] [259] "},
      {LOG_OPTIONS_PLAIN, LOG_WARNING, nullptr, "[WARN ] --- [2025-03-01 09:04:05] [259] "},
      {LOG_OPTION_LEVEL, 0, "", "[DEBUG] --- "},
      {LOG_OPTION_LEVEL, 9, "", "[DEBUG] --- "},
      {LOG_OPTION_LEVEL, 19, "", "[INFO ] --- "},
      {LOG_OPTION_LEVEL, 30, "", "[ERROR] --- "},
      {LOG_OPTION_LEVEL, 49, "", "[FATAL] --- "},
      {LOG_OPTION_DATE, 0, "", "[2025-03-01] "},
      {LOG_OPTION_TIME, 0, "", "[09:04:05] "},
      {LOG_OPTION_LINE, 0, "", "[1019] "},
      {LOG_OPTION_PROCEDURE, 0, "", "[launcher_main()] "},
      {LOG_OPTION_THREAD_ID, 0, "media", "[259] [media] "},
  };
  for (const Case& c : cases) {
    char out[LOG_HEADER_CAPACITY];
    size_t n = log_header_format(out, c.options, c.level, t, 1019, "launcher_main", 259, c.ident);
    // Levels between the named ones round down: 9 prints as DEBUG and 19 as INFO.
    EXPECT_EQ(std::string(out, n), c.expected) << c.options;
  }
}

TEST(LogHeader, LongHeaderIsCutAtCapacity) {
  std::string proc(3000, 'p');
  char out[LOG_HEADER_CAPACITY];
  size_t n = log_header_format(out, LOG_OPTIONS_SOURCE, LOG_INFO, 0, 1, proc.c_str(), 1, "");
  // The returned length leaves out the terminating zero, which takes the buffer's last place.
  EXPECT_EQ(n, LOG_HEADER_CAPACITY - 1);
  EXPECT_EQ(out[n], 0);
}

TEST(LogWrite, OneLinePerCallAndLevelFilter) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/tarno_log_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  Logger logger{fd, LOG_OPTION_LEVEL, LOG_INFO, ""};
  LOG_DEBUGF(&logger, "hidden");
  LOG_INFOF(&logger, "value %d", 42);
  // Longer than the header test's 3000 characters, yet expected whole: the header's cut does not
  // apply to the message.
  std::string big(5000, 'x');
  LOG_ERRORF(&logger, "%s", big.c_str());
  // A descriptor of -1 means no output, even though the level would let the message through.
  Logger closed{-1, LOG_OPTION_LEVEL, LOG_DEBUG, ""};
  LOG_INFOF(&closed, "nowhere");
  close(fd);
  std::string text = read_file(path);
  unlink(path);
  EXPECT_EQ(text, "[INFO ] --- value 42\n[ERROR] --- " + big + "\n");
}

}  // namespace
