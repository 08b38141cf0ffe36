/*
 * Checks extractPose on members of one JSON document that is parsed once and shared by every case.
 * extract() turns each outcome into a comparable string, six %.17g numbers joined by commas or "!"
 * plus the error message, and four parameterised suites compare it against expectations: accepted
 * members, bad elements, bad members and unusual names. Expected messages are assembled by small
 * helpers. The cases also pin the order of checks: the member's kind and length before its
 * elements, positions before rotations.
 */
#include "utils/jsonparser.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/case_name.h"

namespace {

// One pattern file holding every member the cases below ask for.
const char kPatternFile[] = R"({
  "home": [1, 2, 3, 0, 0, 90],
  "reals": [1.5, -2.25, 3e2, -90, 0, 180],
  "real_literals": [90.0, 9e1, -0.0, 7, -7, 0],
  "int32_min": [-2147483648, -2147483648, -2147483648, -2147483648, -2147483648, -2147483648],
  "int32_max": [2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647],
  "x_above_int32": [2147483648, 0, 0, 0, 0, 0],
  "z_below_int32": [0, 0, -2147483649, 0, 0, 0],
  "y_int64": [0, 9223372036854775807, 0, 0, 0, 0],
  "x_beyond_int64": [18446744073709551616, 0, 0, 0, 0, 0],
  "rx_above_int32": [0, 0, 0, 2147483648, 0, 0],
  "rz_below_int32": [0, 0, 0, 0, 0, -2147483649],
  "rz_beyond_int64": [0, 0, 0, 0, 0, 18446744073709551616],
  "rx_real": [0, 0, 0, 90.0, 0, 0],
  "ry_exponent": [0, 0, 0, 0, 9e1, 0],
  "x_string": ["1", 0, 0, 0, 0, 0],
  "y_true": [0, true, 0, 0, 0, 0],
  "z_null": [0, 0, null, 0, 0, 0],
  "x_array": [[1], 0, 0, 0, 0, 0],
  "y_object": [0, {}, 0, 0, 0, 0],
  "rx_string": [0, 0, 0, "90", 0, 0],
  "ry_false": [0, 0, 0, 0, false, 0],
  "rz_null": [0, 0, 0, 0, 0, null],
  "rx_object": [0, 0, 0, {"v": 1}, 0, 0],
  "rz_array": [0, 0, 0, 0, 0, []],
  "y_string_ry_real": [0, "1", 0, 0, 1.5, 0],
  "object": {"x": 1, "y": 2, "z": 3, "rx": 0, "ry": 0, "rz": 90},
  "number": 5,
  "null": null,
  "string": "[1, 2, 3, 0, 0, 90]",
  "true": true,
  "five": [1, 2, 3, 0, 0],
  "empty": [],
  "short_and_bad": ["a", true],
  "tail": [1, 2, 3, 4, 5, 6, "seven", null, {}, [], 1.5],
  "twice": [1, 2, 3, 0.5, 0, 0],
  "twice": [1, 2, 3, 0, 0, 90],
  "": [7, 8, 9, 1, 2, 3],
  "quote\"d": [4, 5, 6, 7, 8, 9],
  "ze\u0000ro": [1, 1, 1, 1, 1, 1]
})";

const rapidjson::Document& patternFile() {
  // A function-local static is initialised once, thread-safely, on first use; every case reads the
  // same document.
  static const rapidjson::Document document = [] {
    rapidjson::Document d;
    // With default flags, an integer too large for 64 bits is parsed as a double, and duplicate
    // member names are both kept, in order.
    d.Parse(kPatternFile);  // RapidJSON's default flags
    return d;
  }();
  return document;
}

// The pose as "x,y,z,rx,ry,rz" (shortest exact digits), or "!" + message.
std::string extract(const std::string& name) {
  try {
    // GetObject() on a document that is not an object asserts; FixtureParses checks that first.
    const Pose p = extractPose(patternFile().GetObject(), name);
    std::string text;
    for (double v : {p.x(), p.y(), p.z(), p.rx(), p.ry(), p.rz()}) {
      char buf[32];
      // 17 significant digits are enough to tell any two doubles apart, and %g drops trailing
      // zeros: 1.5 prints "1.5", -0.0 prints "-0", and 2^64 prints "1.8446744073709552e+19".
      std::snprintf(buf, sizeof buf, "%.17g", v);
      // A comma only between values, none before the first.
      text += (text.empty() ? "" : ",") + std::string(buf);
    }
    return text;
  } catch (const std::runtime_error& e) {
    return std::string("!") + e.what();
  }
}

TEST(JsonParserTest, FixtureParses) {
  // Every other case depends on this document; a parse error here explains their failures.
  ASSERT_FALSE(patternFile().HasParseError());
  ASSERT_TRUE(patternFile().IsObject());
}

struct ExtractCase {
  std::string name;
  std::string expected;  // as extract() gives it
};

// PrintedCaseName uses this text, so each case is named after its member name plus the index; ""
// becomes "empty_N".
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractPoseTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractPoseTest, ReturnsPoseOrRefuses) {
  EXPECT_EQ(extract(GetParam().name), GetParam().expected) << "name: " << GetParam().name;
}

// These messages do not name the member, only whether a position or a rotation element was
// refused.
const std::string kPosition = "!Invalid pattern file (position is not double)";
const std::string kRotation = "!Invalid pattern file (rotation is not int)";

std::string notArray(const std::string& name) {
  // The name goes between quotes unescaped, as the "say \"hi\"" case expects.
  return "!Invalid pattern file (\"" + name + "\" is not array)";
}
std::string missing(const std::string& name) {
  return "!Invalid pattern file (\"" + name + "\" does not exist)";
}
std::string tooShort(const std::string& name) {
  return "!Invalid pattern file (\"" + name + "\" has fewer than 6 elements)";
}

// int32 bounds are accepted in all six fields; a real value is accepted only as a position, and
// "tail" shows that elements after the sixth are ignored.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ExtractPoseTest,
    testing::Values(
        ExtractCase{"home", "1,2,3,0,0,90"},
        ExtractCase{"reals", "1.5,-2.25,300,-90,0,180"},
        // A fraction or exponent makes a real: fine as a position only.
        ExtractCase{"real_literals", "90,90,-0,7,-7,0"},
        ExtractCase{"int32_min",
                    "-2147483648,-2147483648,-2147483648,-2147483648,-2147483648,-2147483648"},
        ExtractCase{"int32_max",
                    "2147483647,2147483647,2147483647,2147483647,2147483647,2147483647"},
        // Beyond 64 bits an integer literal is held as a real.
        ExtractCase{"x_beyond_int64", "1.8446744073709552e+19,0,0,0,0,0"},
        ExtractCase{"tail", "1,2,3,4,5,6"}),
    PrintedCaseName());

// Positions refuse integers outside int32 (2147483648, -2147483649, int64 max) and non-numbers;
// rotations must be int32 integers, so 90.0 and 9e1 are refused although their values are whole.
INSTANTIATE_TEST_SUITE_P(
    BadElements, ExtractPoseTest,
    testing::Values(
        ExtractCase{"x_above_int32", kPosition}, ExtractCase{"z_below_int32", kPosition},
        ExtractCase{"y_int64", kPosition}, ExtractCase{"rx_above_int32", kRotation},
        ExtractCase{"rz_below_int32", kRotation}, ExtractCase{"rz_beyond_int64", kRotation},
        ExtractCase{"rx_real", kRotation}, ExtractCase{"ry_exponent", kRotation},
        ExtractCase{"x_string", kPosition}, ExtractCase{"y_true", kPosition},
        ExtractCase{"z_null", kPosition}, ExtractCase{"x_array", kPosition},
        ExtractCase{"y_object", kPosition}, ExtractCase{"rx_string", kRotation},
        ExtractCase{"ry_false", kRotation}, ExtractCase{"rz_null", kRotation},
        ExtractCase{"rx_object", kRotation}, ExtractCase{"rz_array", kRotation},
        // Positions are examined before rotations.
        ExtractCase{"y_string_ry_real", kPosition}),
    PrintedCaseName());

// Lookup is exact: case ("HOME"), a prefix ("hom") and a trailing space ("reals ") all miss.
INSTANTIATE_TEST_SUITE_P(
    BadMembers, ExtractPoseTest,
    testing::Values(
        ExtractCase{"object", notArray("object")}, ExtractCase{"number", notArray("number")},
        ExtractCase{"null", notArray("null")}, ExtractCase{"string", notArray("string")},
        ExtractCase{"true", notArray("true")}, ExtractCase{"five", tooShort("five")},
        ExtractCase{"empty", tooShort("empty")},
        // The length is checked before any element.
        ExtractCase{"short_and_bad", tooShort("short_and_bad")},
        ExtractCase{"HOME", missing("HOME")}, ExtractCase{"hom", missing("hom")},
        ExtractCase{"reals ", missing("reals ")}),
    PrintedCaseName());

// An empty name and a name holding an escaped quote are found like any other.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtractPoseTest,
    testing::Values(
        // The first of two members with one name, although the second is good.
        ExtractCase{"twice", kRotation},
        ExtractCase{"", "7,8,9,1,2,3"},
        ExtractCase{"quote\"d", "4,5,6,7,8,9"},
        // Quotes go into the message unescaped.
        ExtractCase{"say \"hi\"", missing("say \"hi\"")},
        // A name is matched up to its first zero byte. The message holds the
        // whole name, but what() shows it only up to that byte.
        ExtractCase{std::string("home\0junk", 9), "1,2,3,0,0,90"},
        ExtractCase{std::string("number\0x", 8), "!Invalid pattern file (\"number"},
        ExtractCase{std::string("ze\0ro", 5), "!Invalid pattern file (\"ze"}),
    PrintedCaseName());

}  // namespace
