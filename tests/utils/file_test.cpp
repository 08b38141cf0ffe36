/*
 * Checks ReadOnlyFile against real files in a TempDir: empty, every-byte, scrambled,
 * multi-mebibyte, pipe and /proc content, the exact failure messages, and reads repeated while the
 * file or the working directory changes. Reads go through outcome(), so contents and runtime_error
 * messages compare as strings. WorkingDirectory and IgnoreSigpipe save process-wide state, the
 * working directory and the SIGPIPE disposition, when built and restore it when destroyed, so a
 * failing test leaves nothing behind.
 */
#include "utils/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/outcome.h"
#include "support/temp_dir.h"
#include "utils/decrypter.h"

namespace {

std::string readFile(const std::string& path, bool encrypted) {
  // A new ReadOnlyFile per call, constructed and read inside outcome(), so a throw from either is
  // turned into "!" plus its message.
  return outcome([&] { return ReadOnlyFile(path, encrypted).read(); });
}

// Bytes of every value, line ends of both kinds among them.
std::string allBytes() {
  // A CR LF pair and a lone CR: any line-end translation would change the bytes or the length and
  // fail the comparison.
  std::string text = "first\r\nsecond\rthird\n";
  // Includes byte 0, which would cut short any read that stops at a zero byte.
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  return text + "\r\n\r";
}

// A pseudo-random pattern, so that a block read twice or skipped shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  // A fixed seed gives the same content on every run, so a failure repeats.
  unsigned state = 12345;
  for (char& c : text) {
    // Unsigned arithmetic wraps modulo 2^32, which is defined behaviour.
    state = state * 1103515245u + 12345u;
    // Shifting drops the low 16 bits of the state; the char cast keeps the low 8 of what remains.
    c = static_cast<char>(state >> 16);
  }
  return text;
}

// Restores the working directory when the test leaves it.
class WorkingDirectory {
 public:
  WorkingDirectory() : saved(std::filesystem::current_path()) {}
  ~WorkingDirectory() { std::filesystem::current_path(saved); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path saved;
};

class IgnoreSigpipe {
 public:
  // std::signal returns the disposition it replaces. With SIGPIPE ignored, a write to a pipe whose
  // reader has gone fails with an error instead of ending the process.
  IgnoreSigpipe() : previous(std::signal(SIGPIPE, SIG_IGN)) {}
  ~IgnoreSigpipe() { std::signal(SIGPIPE, previous); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  void (*previous)(int);
};

TEST(ReadOnlyFileTest, EmptyFileReadsAsEmptyString) {
  TempDir dir;
  const std::string path = dir.write("empty", "");
  EXPECT_EQ(readFile(path, false), "");
  EXPECT_EQ(readFile(path, true), "");
}

TEST(ReadOnlyFileTest, PlainFileComesBackByteForByte) {
  TempDir dir;
  EXPECT_EQ(readFile(dir.write("plain", allBytes()), false), allBytes());
}

TEST(ReadOnlyFileTest, FlagAloneDecidesWhetherContentIsDescrambled) {
  TempDir dir;
  // decryptChar is its own inverse (decrypter_test checks this), so decrypting allBytes() gives
  // the stored form whose descrambled read is allBytes() again.
  const std::string stored = Decrypter().decrypt(allBytes());
  const std::string path = dir.write("scrambled", stored);
  EXPECT_EQ(readFile(path, true), allBytes());
  EXPECT_EQ(readFile(path, false), stored);
}

TEST(ReadOnlyFileTest, FileOfSeveralMebibytesReadsWhole) {
  TempDir dir;
  // (5 << 20) + 3 = 5,242,883 bytes: over 5 MiB, and the trailing 3 bytes leave a partial last
  // block for a power-of-two block size.
  const std::string content = pattern((5 << 20) + 3);
  const std::string path = dir.write("large", content);
  // EXPECT_TRUE on == so that a failure does not print two multi-megabyte strings.
  EXPECT_TRUE(readFile(path, false) == content);
  EXPECT_TRUE(readFile(path, true) == Decrypter().decrypt(content));
}

// A pipe reports no size in advance and delivers its bytes in pieces.
TEST(ReadOnlyFileTest, ContentOfUnreportedSizeReadsWhole) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO blocks until its other end is opened, so the writer must run in its own thread
  // while readFile opens it for reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string content = pattern(300000);
  // A reader that stops early must fail the test, not end it by SIGPIPE.
  const IgnoreSigpipe ignoreSigpipe;
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    // 300000 / 1000 gives exactly 300 writes; flushing after each hands the reader the content in
    // pieces. The loop stops once the stream fails, as it does when the reader has closed.
    for (std::size_t at = 0; out && at < content.size(); at += 1000) {
      out.write(content.data() + at, 1000);
      out.flush();
    }
  });
  const std::string read = readFile(fifo, false);
  // Joined before the check, so the thread never outlives `content` or `fifo`.
  writer.join();
  EXPECT_TRUE(read == content) << read.size() << " bytes read";

  // A /proc file reports a size of 0 but is not empty.
  const std::string cmdline = slurp("/proc/self/cmdline");
  ASSERT_FALSE(cmdline.empty());
  EXPECT_EQ(readFile("/proc/self/cmdline", false), cmdline);
}

struct FailureCase {
  const char* name;
  // Builds the path from the test's own TempDir, which exists only while that test runs.
  std::function<std::string(const TempDir&)> path;
  std::string message;  // followed by the path
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyFileFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ReadOnlyFileFailureTest, ThrowsExactMessageFromReadOnly) {
  TempDir dir;
  const std::string path = GetParam().path(dir);
  const ReadOnlyFile file(path, true);  // construction never fails
  EXPECT_EQ(outcome([&] { return file.read(); }), "!" + GetParam().message + path);
}

// Cases are named by their fixed `name` field instead of the printed parameter.
INSTANTIATE_TEST_SUITE_P(
    Paths, ReadOnlyFileFailureTest,
    testing::Values(
        FailureCase{"Missing", [](const TempDir& d) { return d.file("missing"); }, "Unable to open file "},
        FailureCase{"MissingDirectory", [](const TempDir& d) { return d.file("no/such"); },
                    "Unable to open file "},
        FailureCase{"Empty", [](const TempDir&) { return std::string(); }, "Unable to open file "},
        // A directory opens, but reading it fails.
        FailureCase{"Directory", [](const TempDir& d) { return d.path(); }, "Unable to read file "}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Each read() must reopen the path: a shorter file after a longer one ("3" after "second, longer")
// shows no stale tail, and removal turns the next read into an open error.
TEST(ReadOnlyFileTest, EveryReadSeesTheFileAsItIsThen) {
  TempDir dir;
  const std::string path = dir.write("data", "one");
  const ReadOnlyFile file(path, false);
  EXPECT_EQ(outcome([&] { return file.read(); }), "one");
  dir.write("data", "second, longer");
  EXPECT_EQ(outcome([&] { return file.read(); }), "second, longer");
  dir.write("data", "3");
  EXPECT_EQ(outcome([&] { return file.read(); }), "3");
  std::filesystem::remove(path);
  EXPECT_EQ(outcome([&] { return file.read(); }), "!Unable to open file " + path);
}

// A relative path is resolved against the working directory at the moment of each read, not at
// construction.
TEST(ReadOnlyFileTest, RelativePathIsResolvedAtEachRead) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("a"));
  std::filesystem::create_directory(dir.file("b"));
  dir.write("a/data", "in a");
  dir.write("b/data", "in b");
  // Declared after `dir`, so it is destroyed first and leaves the directory before TempDir removes
  // it, even when an EXPECT fails.
  WorkingDirectory restore;
  std::string relative = "data";
  const ReadOnlyFile file(relative, false);
  relative = "changed";  // the object keeps its own copy
  std::filesystem::current_path(dir.file("a"));
  EXPECT_EQ(outcome([&] { return file.read(); }), "in a");
  std::filesystem::current_path(dir.file("b"));
  EXPECT_EQ(outcome([&] { return file.read(); }), "in b");
}

}  // namespace
