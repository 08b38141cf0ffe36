#include "utils/decrypter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "support/case_name.h"

namespace {

char byte(int value) { return static_cast<char>(static_cast<unsigned char>(value)); }
int value(char c) { return static_cast<unsigned char>(c); }

// Each step pinned on its own, so a fault in one step, or the two steps
// taken the other way round (0x00 would give 0x3C), fails here.
struct ByteCase {
  int in;
  int offset;
  int flipped;
  int decrypted;
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << "byte " << c.in; }

class DecrypterByteTest : public testing::TestWithParam<ByteCase> {};

TEST_P(DecrypterByteTest, EachStepMapsTheBytePattern) {
  const ByteCase& c = GetParam();
  const Decrypter decrypter;
  EXPECT_EQ(value(decrypter.offsetChar(byte(c.in))), c.offset);
  EXPECT_EQ(value(decrypter.bitFlipChar(byte(c.in))), c.flipped);
  EXPECT_EQ(value(decrypter.decryptChar(byte(c.in))), c.decrypted);
}

INSTANTIATE_TEST_SUITE_P(KnownPairs, DecrypterByteTest,
                         testing::Values(ByteCase{0x00, 0x3D, 0xFF, 0xC2},
                                         ByteCase{0x41, 0x7E, 0xBE, 0x81},   // 'A'
                                         ByteCase{0x80, 0xBD, 0x7F, 0x42},   // lowest negative char
                                         ByteCase{0xC2, 0xFF, 0x3D, 0x00},   // the one byte that maps to 0
                                         ByteCase{0xC3, 0x00, 0x3C, 0xFF},   // the sum wraps to 0
                                         ByteCase{0xFF, 0x3C, 0x00, 0xC3}),
                         PrintedCaseName());

TEST(DecrypterTest, ByteMapIsAPermutationAndItsOwnInverse) {
  const Decrypter decrypter;
  std::set<int> images;
  for (int b = 0; b < 256; ++b) {
    const char mapped = decrypter.decryptChar(byte(b));
    images.insert(value(mapped));
    EXPECT_EQ(value(decrypter.decryptChar(mapped)), b);
  }
  EXPECT_EQ(images.size(), 256u);
}

TEST(DecrypterTest, StringIsMappedBytewiseAtEveryPosition) {
  const Decrypter decrypter;
  // Long enough and of an odd length so that both the vectorised body and
  // the tail of the loop are covered; every byte value occurs at several
  // alignments.
  std::string text;
  for (int i = 0; i < 3 * 256 + 7; ++i) text += byte(i * 7 + i / 256);
  const std::string mapped = decrypter.decrypt(text);
  ASSERT_EQ(mapped.size(), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    ASSERT_EQ(mapped[i], decrypter.decryptChar(text[i])) << "at " << i;
  }
  // A string given up by its caller is mapped in its own buffer, alike.
  std::string given = text;
  EXPECT_EQ(decrypter.decrypt(std::move(given)), mapped);
  EXPECT_EQ(decrypter.decrypt(mapped), text);
}

TEST(DecrypterTest, ZeroAndHighBytesStayInsideTheString) {
  const Decrypter decrypter;
  // A zero byte in the argument, and 0xC2, which becomes one in the result.
  const std::string text("A\0\xC2\xFFz", 5);
  EXPECT_EQ(decrypter.decrypt(text), std::string("\x81\xC2\x00\xC3\x48", 5));
  EXPECT_EQ(decrypter.decrypt(""), "");
}

}  // namespace
