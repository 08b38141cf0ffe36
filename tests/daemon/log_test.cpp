/*
 * Checks Log by pointing it at files in a TempDir with setLogFile, calling log, and matching the
 * file's bytes against entryPattern: a time line, then the message indented by three spaces.
 * Entries are appended to what the file already holds, and setLogFile redirects only later
 * entries. When the file cannot be opened or written, each message goes to stderr after a notice
 * line and the file's name, and the tests capture that output.
 */
#include "daemon/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/temp_dir.h"

namespace {

// One entry: asctime()'s 24 characters and line feed, three spaces, message.
std::string entryPattern(const std::string& escapedMessage) {
  // [0-6] in the seconds field admits tm_sec's leap second 60. The message is pasted into the
  // regex as is, so callers pass it already escaped.
  return R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n   )" +
         escapedMessage + R"(\n)";
}

TEST(LogTest, EntryIsTimeLineThenIndentedMessage) {
  TempDir dir;
  Log::setLogFile(dir.file("daemon.log"));
  Log::log("Home dir: /home/ur");
  EXPECT_TRUE(std::regex_match(slurp(dir.file("daemon.log")),
                               std::regex(entryPattern("Home dir: /home/ur"))))
      << slurp(dir.file("daemon.log"));
}

TEST(LogTest, AppendsToExistingContentAndKeepsMessageBytes) {
  TempDir dir;
  const std::string path = dir.write("daemon.log", "earlier\n");
  Log::setLogFile(path);
  Log::log("");
  // The explicit length 11 keeps the NUL and the z after it, which a plain C string would cut off.
  Log::log(std::string("two\nlines\0z", 11));
  const std::string content = slurp(path);
  // The old content must stay at the start. The first entry then begins at byte 8, and an empty
  // entry spans 24 + 1 + 3 + 1 = 29 bytes.
  ASSERT_EQ(content.rfind("earlier\n", 0), 0u);
  // The empty message leaves a line of three spaces.
  EXPECT_TRUE(std::regex_match(content.substr(8, 29), std::regex(entryPattern(""))));
  // A message is written whole: line breaks and NUL bytes included.
  const std::string tail("\n   two\nlines\0z\n", 16);
  EXPECT_EQ(content.substr(content.size() - tail.size()), tail);
}

TEST(LogTest, SetLogFileRedirectsLaterEntries) {
  TempDir dir;
  Log::setLogFile(dir.file("a.log"));
  Log::log("first");
  Log::setLogFile(dir.file("b.log"));
  Log::log("second");
  EXPECT_NE(slurp(dir.file("a.log")).find("   first\n"), std::string::npos);
  // Nothing logged after the switch may reach a.log.
  EXPECT_EQ(slurp(dir.file("a.log")).find("second"), std::string::npos);
  EXPECT_NE(slurp(dir.file("b.log")).find("   second\n"), std::string::npos);
}

TEST(LogTest, UnopenableFileSendsNoticeNameAndMessageToStderr) {
  TempDir dir;
  const std::string path = dir.file("missing-dir/daemon.log");
  Log::setLogFile(path);
  // The notice and file name come before every message, not once per file.
  testing::internal::CaptureStderr();
  Log::log("Config is not object");
  Log::log("second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "logFile not open (log)\n" + path + "\nConfig is not object\n" +
                "logFile not open (log)\n" + path + "\nsecond\n");
}

// /dev/full opens, but every write to it fails as on a full disk.
TEST(LogTest, UnwritableFileSendsNoticeNameAndMessageToStderr) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Log::setLogFile("/dev/full");
  testing::internal::CaptureStderr();
  Log::log("Config is not object");
  Log::log("second");
  // "not written" rather than "not open" sets this failure apart from an unopenable path.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "logFile not written (log)\n/dev/full\nConfig is not object\n"
            "logFile not written (log)\n/dev/full\nsecond\n");
}

TEST(LogTest, EmptyFileNameFallsBackToStderr) {
  Log::setLogFile("");
  testing::internal::CaptureStderr();
  Log::log("m");
  // An empty name fails to open, so the file-name line between the notice and the message is
  // empty.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "logFile not open (log)\n\nm\n");
}

}  // namespace
