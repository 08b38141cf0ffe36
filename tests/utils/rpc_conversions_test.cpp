/*
 * Checks the conversions between Pose and xmlrpc-c values. static_asserts pin the library class
 * each toRPCValue overload returns; runtime tests check the struct of six doubles, array order, a
 * bit-exact round trip and ignored extra members. The refusal cases derive variants of a good pose
 * struct with membersWith and classify how rpcValueToPose ends through a local outcome(): a
 * missing member, a library conversion error, or success.
 */
#include "utils/rpc_conversions.h"

#include <gtest/gtest.h>
#include <xmlrpc-c/girerr.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Members = std::map<std::string, xmlrpc_c::value>;

// Each overload gives the specific library class, not the general value.
static_assert(std::is_same_v<decltype(toRPCValue()), xmlrpc_c::value_nil>);
static_assert(std::is_same_v<decltype(toRPCValue(0)), xmlrpc_c::value_int>);
static_assert(std::is_same_v<decltype(toRPCValue(0.0)), xmlrpc_c::value_double>);
static_assert(std::is_same_v<decltype(toRPCValue(true)), xmlrpc_c::value_boolean>);
static_assert(std::is_same_v<decltype(toRPCValue(std::string())), xmlrpc_c::value_string>);
static_assert(std::is_same_v<decltype(toRPCValue(Pose(0, 0, 0, 0, 0, 0))), xmlrpc_c::value_struct>);
static_assert(std::is_same_v<decltype(toRPCValue(std::vector<Pose>())), xmlrpc_c::value_array>);

std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// The six members of a pose struct, checked to be doubles, in field order.
std::vector<double> poseMembers(const xmlrpc_c::value& value) {
  // Converting to std::map fails if the value is not a struct; size 6 shows that no extra members
  // were added.
  const Members members = xmlrpc_c::value_struct(value);
  EXPECT_EQ(members.size(), 6u);
  std::vector<double> fields;
  for (const char* name : {"x", "y", "z", "rx", "ry", "rz"}) {
    const xmlrpc_c::value& member = members.at(name);
    EXPECT_EQ(member.type(), xmlrpc_c::value::TYPE_DOUBLE) << name;
    // Converting a non-double member fails, so the type is checked just before.
    fields.push_back(xmlrpc_c::value_double(member));
  }
  return fields;
}

std::vector<double> fieldsOf(const Pose& p) { return {p.x(), p.y(), p.z(), p.rx(), p.ry(), p.rz()}; }

TEST(RpcConversionsTest, PoseIsStructOfSixDoubles) {
  EXPECT_EQ(poseMembers(toRPCValue(Pose(1, 2, 3, 0, 0, 90))),
            (std::vector<double>{1.0, 2.0, 3.0, 0.0, 0.0, 90.0}));
}

TEST(RpcConversionsTest, ListIsArrayOfPoseStructsInListOrder) {
  EXPECT_EQ(toRPCValue(std::vector<Pose>()).size(), 0u);

  const std::vector<Pose> poses = {Pose(1, 2, 3, 4, 5, 6), Pose(-1, -2, -3, -4, -5, -6),
                                   Pose(0.5, 0.25, 0.125, 10, 20, 30)};
  const xmlrpc_c::value_array array = toRPCValue(poses);
  const std::vector<xmlrpc_c::value> elements = array.vectorValueValue();
  ASSERT_EQ(elements.size(), 3u);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(poseMembers(elements[i]), fieldsOf(poses[i])) << "element " << i;
  }
}

TEST(RpcConversionsTest, RoundTripKeepsEveryBit) {
  // Negative zero, a tiny normal, the most negative finite double, 0.1 (not exact in binary), the
  // smallest denormal and a value with an exact binary fraction; any decimal detour or rounding
  // would change some bits.
  const Pose pose(-0.0, 1e-300, -1.7976931348623157e308, 0.1, 4.9e-324, 123456789.125);
  const Pose back = rpcValueToPose(xmlrpc_c::value_struct(toRPCValue(pose)).cvalue());
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bits(fieldsOf(back)[i]), bits(fieldsOf(pose)[i])) << "field " << i;
  }
}

TEST(RpcConversionsTest, OtherMembersAreIgnored) {
  // std::map::emplace does not overwrite, and these names differ from the six, since lookup is
  // case-sensitive.
  Members members = xmlrpc_c::value_struct(toRPCValue(Pose(1, 2, 3, 4, 5, 6))).cvalue();
  members.emplace("X", xmlrpc_c::value_string("not a number"));
  members.emplace("w", xmlrpc_c::value_nil());
  members.emplace("", xmlrpc_c::value_int(7));
  EXPECT_EQ(fieldsOf(rpcValueToPose(members)), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

// The members of a pose, each change replacing the named member's value, or
// removing the member when it has no value.
Members membersWith(
    const std::vector<std::pair<std::string, std::optional<xmlrpc_c::value>>>& changes) {
  Members members = xmlrpc_c::value_struct(toRPCValue(Pose(1, 2, 3, 4, 5, 6))).cvalue();
  for (const auto& [name, value] : changes) {
    // The library refuses to assign to a value that already holds one.
    members.erase(name);
    // An empty optional leaves the member removed.
    if (value) {
      members.emplace(name, *value);
    }
  }
  return members;
}

// How rpcValueToPose ends: "pose", "map::at" for std::out_of_range, or
// "library" for the library's own conversion error.
std::string outcome(const Members& members) {
  try {
    rpcValueToPose(members);
    return "pose";
  } catch (const std::out_of_range& e) {
    // The what() of std::out_of_range from std::map::at, as the expected value "map::at" relies
    // on.
    return e.what();
  } catch (const girerr::error&) {
    return "library";
  }
}

struct RefusalCase {
  std::string label;
  Members members;
  std::string expected;
};

class RpcValueToPoseRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RpcValueToPoseRefusalTest, FirstFailingNameDecides) {
  EXPECT_EQ(outcome(GetParam().members), GetParam().expected);
}

// Same values under upper-case names: lookup is case-sensitive, so none is found.
Members upperCaseOnly() {
  Members members;
  for (const char* name : {"X", "Y", "Z", "RX", "RY", "RZ"}) {
    members.emplace(name, xmlrpc_c::value_double(1));
  }
  return members;
}

// Missing members raise std::out_of_range; present members of the wrong type raise the library's
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, RpcValueToPoseRefusalTest,
    testing::Values(
        RefusalCase{"Empty", Members(), "map::at"},
        RefusalCase{"UpperCaseOnly", upperCaseOnly(), "map::at"},
        RefusalCase{"LacksRz", membersWith({{"rz", std::nullopt}}), "map::at"},
        RefusalCase{"LacksX", membersWith({{"x", std::nullopt}}), "map::at"},
        // Integers are not widened: the library refuses them as doubles.
        RefusalCase{"IntegerX", membersWith({{"x", xmlrpc_c::value_int(1)}}), "library"},
        RefusalCase{"IntegerRz", membersWith({{"rz", xmlrpc_c::value_int(90)}}), "library"},
        RefusalCase{"NumericStringY", membersWith({{"y", xmlrpc_c::value_string("2")}}),
                    "library"},
        // The first failing name in the order x, y, z, rx, ry, rz decides.
        RefusalCase{"StringXAndLacksRz",
                    membersWith({{"x", xmlrpc_c::value_string("1")}, {"rz", std::nullopt}}),
                    "library"},
        RefusalCase{"LacksYAndIntegerRz",
                    membersWith({{"y", std::nullopt}, {"rz", xmlrpc_c::value_int(1)}}), "map::at"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

TEST(RpcConversionsTest, ScalarsBecomeTheMatchingKind) {
  EXPECT_EQ(toRPCValue().type(), xmlrpc_c::value::TYPE_NIL);
  EXPECT_EQ(static_cast<int>(toRPCValue(0)), 0);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int, so -2147483648
  // would not be an int.
  EXPECT_EQ(static_cast<int>(toRPCValue(-2147483647 - 1)), -2147483647 - 1);
  EXPECT_TRUE(static_cast<bool>(toRPCValue(true)));
  EXPECT_FALSE(static_cast<bool>(toRPCValue(false)));
  EXPECT_EQ(static_cast<std::string>(toRPCValue(std::string())), "");
  EXPECT_EQ(static_cast<std::string>(toRPCValue(std::string("a \"b\" <c>"))), "a \"b\" <c>");
  // A whole number given as a double stays a double.
  const xmlrpc_c::value_double whole = toRPCValue(2.0);
  EXPECT_EQ(whole.type(), xmlrpc_c::value::TYPE_DOUBLE);
  EXPECT_EQ(static_cast<double>(whole), 2.0);
}

}  // namespace
