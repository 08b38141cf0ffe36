// Fuzz target: the descrambler and the read-only file reader.
//
// The input is written to a file. Reading it plain gives back every byte;
// reading it descrambled gives decrypt() of those bytes. decrypt() maps
// byte by byte, both of its forms agree, and it is its own inverse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "tests/support/temp_dir.h"
#include "utils/decrypter.h"
#include "utils/file.h"

namespace {

// The scrambling map worked out apart from the code under test: add 61,
// then invert the eight bits.
char scrambledByte(char c) { return static_cast<char>(~(static_cast<unsigned char>(c) + 61u)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TempDir dir;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = dir.write("input", input);

  const Decrypter decrypter;
  const std::string scrambled = decrypter.decrypt(input);
  FUZZ_CHECK(scrambled.size() == input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    FUZZ_CHECK(scrambled[i] == scrambledByte(input[i]));
    FUZZ_CHECK(decrypter.decryptChar(input[i]) == scrambled[i]);
  }
  FUZZ_CHECK(decrypter.decrypt(std::string(input)) == scrambled);
  FUZZ_CHECK(decrypter.decrypt(scrambled) == input);

  FUZZ_CHECK(ReadOnlyFile(path, false).read() == input);
  FUZZ_CHECK(ReadOnlyFile(path, true).read() == scrambled);
  return 0;
}
