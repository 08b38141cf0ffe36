/*
 * Checks Config::Save by filling it through add(), writing it with save() and comparing the file's
 * exact bytes, then reading some documents back through Config::Load. SetUp points the Log at a
 * daemon.log in the fixture's TempDir before each test. logged() parses that log, so a test can
 * demand no entries or exactly the expected error messages. Parameterised tables cover document
 * text, non-finite numbers that must stop a save before any file is touched, and write failures on
 * /dev/full.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/config.h"
#include "daemon/log.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace {

// Every test logs into its own directory, so a stray or missing entry shows.
class ConfigSaveTest : public testing::Test {
 protected:
  // SetUp runs before each test body, so every Log entry the body causes lands in this fixture's
  // own directory.
  void SetUp() override { Log::setLogFile(dir.file("daemon.log")); }

  // Every call writes the same config.json and returns the whole file, so a second call shows
  // whether save replaced the old contents or appended to them.
  std::string saved(const Config::Save& config) const {
    config.save(dir.file("config.json"));
    return slurp(dir.file("config.json"));
  }

  // The messages of the log's entries, in order, without their time lines.
  std::vector<std::string> logged() const {
    std::istringstream in(slurp(dir.file("daemon.log")));
    std::vector<std::string> messages;
    std::string stamp, line;
    // Entries come in pairs of lines: a time line, then the message indented by three spaces. A
    // second line without that indent is kept with a "malformed: " prefix, so the comparison fails
    // visibly. A trailing unpaired line is dropped.
    while (std::getline(in, stamp) && std::getline(in, line)) {
      messages.push_back(line.rfind("   ", 0) == 0 ? line.substr(3) : "malformed: " + line);
    }
    return messages;
  }

  TempDir dir;
};

using Messages = std::vector<std::string>;

// One row of the text table: the case's name, a step that fills the Save, and the exact bytes
// save() must write.
struct TextCase {
  std::string name;
  std::function<void(Config::Save&)> build;
  std::string expected;
};

// Lets gtest name a failing case by its name instead of printing the raw bytes of the
// std::function.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ConfigSaveTextTest : public ConfigSaveTest, public testing::WithParamInterface<TextCase> {};

TEST_P(ConfigSaveTextTest, WritesExactBytes) {
  Config::Save config;
  GetParam().build(config);
  EXPECT_EQ(saved(config), GetParam().expected);
  // A document that saves cleanly must leave the log with no entries.
  EXPECT_EQ(logged(), Messages{});
}

// Fills keys a to d with 1 to 4, the starting point for the replacement cases.
void fourOfA(Config::Save& c) {
  c.add("a", 1);
  c.add("b", 2);
  c.add("c", 3);
  c.add("d", 4);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigSaveTextTest,
    testing::Values(
        TextCase{"Empty", [](Config::Save&) {}, "{}"},
        TextCase{"FourKindsIn32Bytes",
                 [](Config::Save& c) {
                   c.add("a", 1);
                   c.add("b", std::string("x"));
                   c.add("c", 2.5);
                   c.add("d", true);
                 },
                 R"({"a":1,"b":"x","c":2.5,"d":true})"},
        // Replacing moves the last member into the gap and appends the new one.
        TextCase{"ReplacingMiddleKey",
                 [](Config::Save& c) {
                   fourOfA(c);
                   // Trace: a,b,c,d; replacing b moves d into b's slot, giving a,d,c, and then b
                   // is appended holding "B".
                   c.add("b", std::string("B"));
                 },
                 R"({"a":1,"d":4,"c":3,"b":"B"})"},
        TextCase{"ReplacingLastKey",
                 [](Config::Save& c) {
                   fourOfA(c);
                   // When the replaced key is already last, moving the last member into the gap
                   // changes nothing, so the order stays a,b,c,d and only d's value is new.
                   c.add("d", 5.5);
                 },
                 R"({"a":1,"b":2,"c":3,"d":5.5})"},
        TextCase{"ReplacingOnlyKeyWithOtherKind",
                 [](Config::Save& c) {
                   c.add("k", 1);
                   // A key may change kind: the int member is dropped and the bool takes its
                   // place, leaving one member.
                   c.add("k", false);
                 },
                 R"({"k":false})"},
        TextCase{"KeysDifferingInCase",
                 [](Config::Save& c) {
                   c.add("K", 1);
                   // Keys are compared by their exact bytes, so K and k stay two separate members.
                   c.add("k", 2);
                 },
                 R"({"K":1,"k":2})"},
        // Keys and strings end at a zero byte: "ab\0c" is the key "ab".
        TextCase{"ZeroByteEndsKeyAndString",
                 [](Config::Save& c) {
                   c.add("ab", 1);
                   c.add("x", 2);
                   // Cut to "ab", this key replaces the earlier ab: x moves into its slot, and ab
                   // is appended with its value cut to "v".
                   c.add(std::string("ab\0c", 4), std::string("v\0w", 3));
                 },
                 R"({"x":2,"ab":"v"})"},
        TextCase{"EmptyKey", [](Config::Save& c) { c.add("", 1); }, R"({"":1})"},
        TextCase{"NumberForms",
                 [](Config::Save& c) {
                   // Whole reals keep a ".0", which sets them apart from ints. 0.000001 stays
                   // plain while 1e-7 switches to exponent form. 1e20 is written out in full, but
                   // 1e21 takes exponent form. Negative zero keeps its sign.
                   c.add("a", 90.0);
                   c.add("b", 0.5);
                   c.add("c", 0.000001);
                   c.add("d", 0.0000001);
                   c.add("e", 1.5e-7);
                   c.add("f", 1e20);
                   c.add("g", 1e21);
                   c.add("h", -0.0);
                   c.add("i", 0.0);
                   c.add("j", -5);
                   c.add("k", INT_MIN);
                 },
                 R"({"a":90.0,"b":0.5,"c":0.000001,"d":1e-7,"e":1.5e-7,)"
                 R"("f":100000000000000000000.0,"g":1e21,"h":-0.0,"i":0.0,"j":-5,)"
                 R"("k":-2147483648})"},
        TextCase{"StringEscapes",
                 [](Config::Save& c) {
                   c.add("q\"", std::string("\"\\\n\t\x01\b\f\r\x1f/\x7f\xc3\xa9\xff"));
                 },
                 R"({"q\"":"\"\\\n\t\u0001\b\f\r\u001F/)" "\x7f\xc3\xa9\xff\"}"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST_F(ConfigSaveTest, DocumentLargerThanWriteBufferIsWrittenWhole) {
  // A cycling pattern, so that a lost or repeated block would show.
  std::string big(200000, ' ');
  // Byte i is 'a' + i % 26; for example, byte 27 is 'b'.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Config::Save config;
  config.add("big", big);
  config.add("tail", true);
  // A document larger than the save's write buffer must arrive whole, and Config::Load must read
  // the same string back.
  EXPECT_EQ(saved(config), "{\"big\":\"" + big + "\",\"tail\":true}");
  Config::Load loaded(dir.file("config.json"));
  EXPECT_EQ(loaded.getString("big"), big);
}

TEST_F(ConfigSaveTest, SavingAgainReplacesTheWholeFile) {
  Config::Save config;
  config.add("text", std::string(100000, 'y'));
  config.add("n", 1);
  // The first save writes over 100,000 bytes; the later, much shorter saves must leave none of its
  // tail behind.
  saved(config);
  // Replacing text moves n, the last member, into slot 0 and appends text; later then follows it.
  config.add("text", std::string("z"));
  config.add("later", 2);
  EXPECT_EQ(saved(config), R"({"n":1,"text":"z","later":2})");
  // Saving twice gives the same bytes, so save leaves the Save's members as they were.
  EXPECT_EQ(saved(config), R"({"n":1,"text":"z","later":2})");
}

TEST_F(ConfigSaveTest, LoadReadsEachMemberBackWithItsOwnType) {
  // 0.1 + 0.2, 0.7 * 3 and 1e-30 are among the reals whose shortest text a
  // fast, inexact conversion reads back a unit in the last place off.
  const std::vector<double> doubles = {0.1,    1.0 / 3, -2.5e-300, 123456.789, 0.1 + 0.2, 0.7 * 3,
                                       1e-30,  5e-324,  2.2250738585072014e-308,
                                       std::numeric_limits<double>::max()};
  Config::Save config;
  config.add("min", INT_MIN);
  config.add("max", INT_MAX);
  config.add("five", 5.0);
  config.add("negative_zero", -0.0);
  config.add("yes", true);
  config.add("no", false);
  config.add("text", std::string("say \"hi\"\n\\ /\xc3\xa9"));
  for (std::size_t i = 0; i < doubles.size(); ++i) config.add("d" + std::to_string(i), doubles[i]);

  // The whole 5.0 is written with its ".0", and Load then types five as a double: getInt on it
  // must throw.
  EXPECT_NE(saved(config).find("\"five\":5.0,"), std::string::npos);
  const Config::Load loaded(dir.file("config.json"));
  EXPECT_EQ(loaded.getInt("min"), INT_MIN);
  EXPECT_EQ(loaded.getInt("max"), INT_MAX);
  EXPECT_EQ(loaded.getDouble("five"), 5.0);
  try {
    loaded.getInt("five");
    ADD_FAILURE() << "a double read back as int";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Value \"five\" is not int");
  }
  // -0.0 == 0.0, so EXPECT_EQ could not tell them apart; signbit checks that the sign survived the
  // round trip.
  EXPECT_TRUE(std::signbit(loaded.getDouble("negative_zero")));
  EXPECT_TRUE(loaded.getBool("yes"));
  EXPECT_FALSE(loaded.getBool("no"));
  EXPECT_EQ(loaded.getString("text"), "say \"hi\"\n\\ /\xc3\xa9");
  // Exact equality: each double must come back bit for bit, and a failure prints its index.
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    EXPECT_EQ(loaded.getDouble("d" + std::to_string(i)), doubles[i]) << i;
  }
}

// Neither a path under a missing directory nor an empty path opens. save must not throw, must log
// one entry per attempt, and must create no directories.
TEST_F(ConfigSaveTest, UnopenablePathIsLoggedAndTouchesNothing) {
  Config::Save config;
  config.add("a", 1);
  const std::string missing = dir.file("no/such/config.json");
  EXPECT_NO_THROW(config.save(missing));
  EXPECT_NO_THROW(config.save(""));
  EXPECT_EQ(logged(), (Messages{"Could not open file \"" + missing + "\"", "Could not open file \"\""}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

class ConfigSaveNonFiniteTest : public ConfigSaveTest, public testing::WithParamInterface<double> {};

// A NaN or infinite member has no JSON form, so the whole save is refused. The existing file keeps
// its bytes, and fresh.json is never created.
TEST_P(ConfigSaveNonFiniteTest, IsLoggedBeforeTheFileIsOpened) {
  Config::Save config;
  config.add("a", 1);
  config.add("speed", GetParam());
  config.add("z", std::string("after"));
  const std::string existing = dir.write("config.json", "{\"previous\":true}\n");
  config.save(existing);
  config.save(dir.file("fresh.json"));
  EXPECT_EQ(slurp(existing), "{\"previous\":true}\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("fresh.json")));
  // One entry per save call, each naming the offending key.
  EXPECT_EQ(logged(), Messages(2, "Value \"speed\" is not a finite number"));
}

INSTANTIATE_TEST_SUITE_P(Values, ConfigSaveNonFiniteTest,
                         testing::Values(std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()),
                         PrintedCaseName());

// The length of a string member. A short text fails only when fclose flushes
// stdio's buffer; {"text":"..."} of exactly two 64 KiB blocks fails in fwrite
// and leaves nothing for fclose to report.
class ConfigSaveFullDiskTest : public ConfigSaveTest,
                               public testing::WithParamInterface<std::size_t> {};

TEST_P(ConfigSaveFullDiskTest, FailedWriteIsLogged) {
  // Where /dev/full does not exist, the case is skipped instead of failing.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Config::Save config;
  config.add("text", std::string(GetParam(), 'x'));
  EXPECT_NO_THROW(config.save("/dev/full"));
  EXPECT_EQ(logged(), Messages{"Could not write file \"/dev/full\""});
}

// 2 * 65536 - 11 plus the 11 bytes of {"text":""} makes 131,072, two 64 KiB blocks. 0 gives a
// short document whose failure shows only at fclose.
INSTANTIATE_TEST_SUITE_P(TextSizes, ConfigSaveFullDiskTest, testing::Values(0, 2 * 65536 - 11),
                         PrintedCaseName());

}  // namespace
