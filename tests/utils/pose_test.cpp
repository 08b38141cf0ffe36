/*
 * Checks Pose::print, which writes one line to std::cout, and that a Pose keeps its six doubles
 * bit for bit. CoutCapture swaps std::cout's stream buffer for a string buffer that notes sync
 * calls; CoutFormatGuard copies the format state into a detached std::ios and copies it back.
 * Where both are used, the guard is built first, so the capture is undone before the format is
 * restored.
 */
#include "utils/pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "support/case_name.h"

namespace {

// Collects what is written to std::cout while it lives, and notes whether
// the stream was flushed. Leaves std::cout's format state alone.
class CoutCapture {
 public:
  // rdbuf returns the buffer it replaces. buffer_ is declared before saved_, so it exists when its
  // address is taken here.
  CoutCapture() : saved_(std::cout.rdbuf(&buffer_)) {}
  ~CoutCapture() { std::cout.rdbuf(saved_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  std::string text() const { return buffer_.str(); }
  // sync() runs on a flush, such as from std::endl or std::flush; a plain '\n' leaves it false.
  bool flushed() const { return buffer_.synced; }

 private:
  struct Buffer : std::stringbuf {
    bool synced = false;
    int sync() override {
      synced = true;
      return 0;
    }
  };
  Buffer buffer_;
  std::streambuf* saved_;
};

// Restores std::cout's format state however a test ends.
class CoutFormatGuard {
 public:
  // A std::ios with no buffer serves only to hold flags, precision, width, fill and locale via
  // copyfmt.
  CoutFormatGuard() : saved_(nullptr) { saved_.copyfmt(std::cout); }
  ~CoutFormatGuard() { std::cout.copyfmt(saved_); }

 private:
  std::ios saved_;
};

// Comparing bit patterns tells -0.0 from 0.0 and NaNs apart by sign, which == cannot.
std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(PoseTest, PrintsOneUnflushedLineInFieldOrder) {
  CoutCapture capture;
  Pose(1, 2, 3, 0, 0, 90).print();
  EXPECT_EQ(capture.text(), "x(1), y(2), z(3), rx(0), ry(0), rz(90)\n");
  EXPECT_FALSE(capture.flushed());
}

struct PrintCase {
  double value;
  std::string text;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.text; }

class PosePrintDefaultFormatTest : public testing::TestWithParam<PrintCase> {};

// Each value in every field, so that each of the six insertions is checked.
TEST_P(PosePrintDefaultFormatTest, UsesGeneralNotationWithSixDigits) {
  const PrintCase& c = GetParam();
  CoutCapture capture;
  // The same value in all six fields, so a wrong insertion in any one of them shows.
  Pose(c.value, c.value, c.value, c.value, c.value, c.value).print();
  const std::string& t = c.text;
  EXPECT_EQ(capture.text(), "x(" + t + "), y(" + t + "), z(" + t + "), rx(" + t + "), ry(" + t +
                                "), rz(" + t + ")\n");
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Values, PosePrintDefaultFormatTest,
    testing::Values(PrintCase{0.5, "0.5"}, PrintCase{0.1234567, "0.123457"},
                    PrintCase{1234567.0, "1.23457e+06"}, PrintCase{0.0001, "0.0001"},
                    PrintCase{0.00001, "1e-05"}, PrintCase{999999.7, "1e+06"},
                    PrintCase{-2.5, "-2.5"}, PrintCase{-0.0, "-0"}, PrintCase{kNaN, "nan"},
                    PrintCase{std::copysign(kNaN, -1.0), "-nan"}, PrintCase{kInf, "inf"},
                    PrintCase{-kInf, "-inf"}),
    PrintedCaseName());

TEST(PoseTest, PrintFollowsCallersFormatAndLeavesItUnchanged) {
  // Keeps fixed, showpos and precision 2 from leaking into later tests.
  CoutFormatGuard guard;
  std::cout << std::fixed << std::setprecision(2) << std::showpos;
  // Recorded after the caller's changes, so the check shows print altered nothing.
  const std::ios::fmtflags flags = std::cout.flags();
  CoutCapture capture;
  Pose(1, 0.5, -2.5, 1234567.0, 0.00001, 90).print();
  // Fixed notation with two decimals: 1234567.0 gives +1234567.00 and 0.00001 rounds to +0.00.
  EXPECT_EQ(capture.text(),
            "x(+1.00), y(+0.50), z(-2.50), rx(+1234567.00), ry(+0.00), rz(+90.00)\n");
  EXPECT_EQ(std::cout.flags(), flags);
  EXPECT_EQ(std::cout.precision(), 2);
  EXPECT_EQ(std::cout.width(), 0);
  EXPECT_EQ(std::cout.fill(), ' ');
}

TEST(PoseTest, KeepsEveryValueBitForBitThroughConstructionAndCopy) {
  // A negative NaN, both infinities, negative zero, the smallest denormal and an ordinary value:
  // each would be altered by any conversion or arithmetic.
  const double values[6] = {std::copysign(kNaN, -1.0), kInf, -kInf, -0.0,
                            std::numeric_limits<double>::denorm_min(), -123.456};
  const Pose original(values[0], values[1], values[2], values[3], values[4], values[5]);
  const Pose copy = original;
  for (const Pose& p : {original, copy}) {
    const double read[6] = {p.x(), p.y(), p.z(), p.rx(), p.ry(), p.rz()};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(bits(read[i]), bits(values[i])) << "field " << i;
    }
  }
}

}  // namespace
