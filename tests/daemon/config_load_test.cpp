#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "daemon/config.h"
#include "daemon/precise_parse.h"
#include "support/case_name.h"
#include "support/outcome.h"
#include "support/temp_dir.h"

namespace {

std::string fmt(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

enum class Getter { Int, Double, Bool, String };

std::string get(const Config::Load& config, Getter getter, const std::string& key) {
  return outcome([&]() -> std::string {
    switch (getter) {
      case Getter::Int: return std::to_string(config.getInt(key));
      case Getter::Double: return fmt(config.getDouble(key));
      case Getter::Bool: return config.getBool(key) ? "true" : "false";
      case Getter::String: return config.getString(key);
    }
    return "?";
  });
}

struct GetterCase {
  std::string document;
  Getter getter;
  std::string key;
  std::string expected;  // the value as get() prints it, or "!" + message
};

// Names the case in test listings: the document, the getter and the key.
void PrintTo(const GetterCase& c, std::ostream* os) {
  static const char* const kGetters[] = {"getInt", "getDouble", "getBool", "getString"};
  *os << c.document << " " << kGetters[static_cast<int>(c.getter)] << "(" << c.key << ")";
}

class ConfigLoadGetterTest : public testing::TestWithParam<GetterCase> {};

TEST_P(ConfigLoadGetterTest, ReadsOrRefuses) {
  const GetterCase& c = GetParam();
  TempDir dir;
  Config::Load config(dir.write("config.json", c.document));
  EXPECT_EQ(get(config, c.getter, c.key), c.expected) << c.document;
}

const std::string kNotInt = "!Value \"k\" is not int";
const std::string kNotDouble = "!Value \"k\" is not double";
const std::string kNotBool = "!Value \"k\" is not bool";
const std::string kNotString = "!Value \"k\" is not string";
const std::string kMissing = "!Key \"k\" does not exist";
const std::string kNulKey("k\0x", 3);

// {"k":1,"x":[[...]]} nesting `levels` deep, the root object included.
std::string nested(std::size_t levels) {
  return R"({"k":1,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(
    NumberClassesAndTypes, ConfigLoadGetterTest,
    testing::Values(
        // The signed 32-bit range is int, and only that.
        GetterCase{R"({"k":-2147483648})", Getter::Int, "k", "-2147483648"},
        GetterCase{R"({"k":2147483647})", Getter::Int, "k", "2147483647"},
        GetterCase{R"({"k":-0})", Getter::Int, "k", "0"},
        GetterCase{R"({"k":-0})", Getter::Double, "k", kNotDouble},
        GetterCase{R"({"k":2147483648})", Getter::Int, "k", kNotInt},
        GetterCase{R"({"k":2147483648})", Getter::Double, "k", kNotDouble},
        GetterCase{R"({"k":3000000000})", Getter::Int, "k", kNotInt},
        GetterCase{R"({"k":-2147483649})", Getter::Int, "k", kNotInt},
        // 64-bit integers are neither int nor double; beyond them, double.
        GetterCase{R"({"k":9223372036854775808})", Getter::Double, "k", kNotDouble},
        GetterCase{R"({"k":18446744073709551615})", Getter::Double, "k", kNotDouble},
        GetterCase{R"({"k":-9223372036854775808})", Getter::Double, "k", kNotDouble},
        GetterCase{R"({"k":18446744073709551616})", Getter::Double, "k", "1.8446744073709552e+19"},
        GetterCase{R"({"k":-9223372036854775809})", Getter::Double, "k", "-9.2233720368547758e+18"},
        // Fraction or exponent make a real; no getter converts.
        GetterCase{R"({"k":5.0})", Getter::Int, "k", kNotInt},
        GetterCase{R"({"k":1e3})", Getter::Int, "k", kNotInt},
        GetterCase{R"({"k":5.0})", Getter::Double, "k", "5"},
        GetterCase{R"({"k":5e3})", Getter::Double, "k", "5000"},
        GetterCase{R"({"k":-1.5E-3})", Getter::Double, "k", "-0.0015"},
        GetterCase{R"({"k":5})", Getter::Double, "k", kNotDouble},
        // A real reads as the double nearest to its literal.
        GetterCase{R"({"k":1e-30})", Getter::Double, "k", "1.0000000000000001e-30"},
        GetterCase{R"({"k":0.30000000000000007})", Getter::Double, "k", "0.30000000000000004"},
        GetterCase{R"({"k":2.0999999999999998})", Getter::Double, "k", "2.0999999999999996"},
        GetterCase{R"({"k":18446744073709551615808})", Getter::Double, "k", "1.8446744073709552e+22"},
        // Below the range of doubles the nearest is a zero, which keeps its
        // sign; at the top, up to halfway to the next power of two, the
        // largest double (beyond it, the load fails).
        GetterCase{R"({"k":2.4703282292062328e-324})", Getter::Double, "k", "4.9406564584124654e-324"},
        GetterCase{R"({"k":2.4703282292062327e-324})", Getter::Double, "k", "0"},
        GetterCase{R"({"k":-1e-400})", Getter::Double, "k", "-0"},
        GetterCase{R"({"k":1.7976931348623158e308})", Getter::Double, "k", "1.7976931348623157e+308"},
        GetterCase{R"({"k":-1.7976931348623158e308})", Getter::Double, "k", "-1.7976931348623157e+308"},
        GetterCase{nested(MAX_JSON_NESTING), Getter::Int, "k", "1"},
        GetterCase{R"({"k":"123"})", Getter::Int, "k", kNotInt},
        GetterCase{R"({"k":true})", Getter::Int, "k", kNotInt},
        GetterCase{R"({"k":true})", Getter::Bool, "k", "true"},
        GetterCase{R"({"k":false})", Getter::Bool, "k", "false"},
        GetterCase{R"({"k":0})", Getter::Bool, "k", kNotBool},
        GetterCase{R"({"k":1})", Getter::Bool, "k", kNotBool},
        GetterCase{R"({"k":"true"})", Getter::Bool, "k", kNotBool},
        GetterCase{R"({"k":7})", Getter::String, "k", kNotString},
        GetterCase{R"({"k":[]})", Getter::String, "k", kNotString},
        GetterCase{R"({"k":{}})", Getter::Int, "k", kNotInt},
        // null is found, and refused as the wrong type by every getter.
        GetterCase{R"({"k":null})", Getter::Int, "k", kNotInt},
        GetterCase{R"({"k":null})", Getter::Double, "k", kNotDouble},
        GetterCase{R"({"k":null})", Getter::Bool, "k", kNotBool},
        GetterCase{R"({"k":null})", Getter::String, "k", kNotString},
        // Strings end at their first NUL; other bytes pass unchanged.
        GetterCase{R"({"k":"a\u0000b"})", Getter::String, "k", "a"},
        GetterCase{"{\"k\":\"\xff\xfe\"}", Getter::String, "k", "\xff\xfe"},
        GetterCase{R"({"k":"say \"hi\""})", Getter::String, "k", "say \"hi\""}),
    PrintedCaseName());

INSTANTIATE_TEST_SUITE_P(
    KeyLookup, ConfigLoadGetterTest,
    testing::Values(
        GetterCase{R"({})", Getter::Int, "k", kMissing},
        GetterCase{R"({})", Getter::String, "k", kMissing},
        // The first of duplicate keys wins, whatever later ones hold.
        GetterCase{R"({"k":"s","k":1})", Getter::Int, "k", kNotInt},
        GetterCase{R"({"k":"s","k":1})", Getter::String, "k", "s"},
        GetterCase{R"({"K":1})", Getter::Int, "k", kMissing},
        GetterCase{R"({"\u0041":1})", Getter::Int, "A", "1"},
        GetterCase{R"({"o":{"k":1}})", Getter::Int, "k", kMissing},
        GetterCase{R"({"":7})", Getter::Int, "", "7"},
        GetterCase{R"({"a":1})", Getter::Int, "", "!Key \"\" does not exist"},
        GetterCase{R"({"daemon_server_port":"40405"})", Getter::Int, "daemon_server_port",
                   "!Value \"daemon_server_port\" is not int"},
        // A key is compared up to its first NUL. The message holds the
        // whole key, but what() as a C string shows it only up to the NUL.
        GetterCase{R"({"k":1})", Getter::Int, kNulKey, "1"},
        GetterCase{R"({"a":1})", Getter::Int, kNulKey, "!Key \"k"},
        GetterCase{R"({"k":1.5})", Getter::Int, kNulKey, "!Value \"k"}),
    PrintedCaseName());

class ConfigLoadRefusedTest : public testing::TestWithParam<std::string> {};

TEST_P(ConfigLoadRefusedTest, IsNotObject) {
  TempDir dir;
  const std::string path = dir.write("config.json", GetParam());
  EXPECT_EQ(outcome([&] { Config::Load c(path); return std::string("loaded"); }),
            "!Config is not object");
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigLoadRefusedTest,
    testing::Values("", " \n\t\r ", "[]", "\"s\"", "1", "true", "false", "null",
                    "{} // comment", "/* c */ {}", R"({"a":1,})", "{}{}", "{} 1",
                    "\xEF\xBB\xBF{}", R"({"a":1e400})", R"({"a":NaN})", "{\"a\":1",
                    // Reals whose nearest double is infinite.
                    R"({"a":1.7976931348623159e308})", R"({"a":-1.7976931348623159e308})",
                    R"({"a":1.8e308})", R"({"a":10e308})", R"({"a":0.01e311})",
                    R"({"a":2)" + std::string(308, '0') + "}",
                    // Deeper than the bound, and deep enough to exhaust a
                    // recursive parser's stack.
                    nested(MAX_JSON_NESTING + 1), nested(200000)),
    PrintedCaseName());

TEST(ConfigLoadTest, TrailingWhiteSpaceIsAccepted) {
  TempDir dir;
  Config::Load config(dir.write("config.json", "\t{\"k\": 1}\r\n \n"));
  EXPECT_EQ(config.getInt("k"), 1);
}

TEST(ConfigLoadTest, UnopenablePathsNameThePath) {
  TempDir dir;
  const std::string missing = dir.file("no/such/config.json");
  EXPECT_EQ(outcome([&] { Config::Load c(missing); return std::string(); }),
            "!Could not open file \"" + missing + "\"");
  EXPECT_EQ(outcome([&] { Config::Load c(""); return std::string(); }),
            "!Could not open file \"\"");
}

TEST(ConfigLoadTest, DirectoryReadsAsEmpty) {
  TempDir dir;
  EXPECT_EQ(outcome([&] { Config::Load c(dir.path()); return std::string(); }),
            "!Config is not object");
}

TEST(ConfigLoadTest, DocumentLargerThanReadBufferLoads) {
  TempDir dir;
  const std::string big(200000, 'x');
  Config::Load config(dir.write(
      "config.json", "{\"big\":\"" + big + "\",\"daemon_server_port\":40405,\"tail\":true}"));
  EXPECT_EQ(config.getString("big"), big);
  EXPECT_EQ(config.getInt("daemon_server_port"), 40405);
  EXPECT_TRUE(config.getBool("tail"));
}

TEST(ConfigLoadTest, FailedGetterLeavesObjectUsable) {
  TempDir dir;
  const Config::Load config(dir.write("config.json", R"({"a":1,"b":"x"})"));
  EXPECT_THROW(config.getString("a"), std::runtime_error);
  EXPECT_THROW(config.getInt("zz"), std::runtime_error);
  EXPECT_EQ(config.getInt("a"), 1);
  EXPECT_EQ(config.getString("b"), "x");
}

}  // namespace
