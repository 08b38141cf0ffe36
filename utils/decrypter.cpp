#include "utils/decrypter.h"

#include <cstddef>
#include <utility>

namespace {

// The map's only parameter. Changing it changes every stored file's meaning.
constexpr unsigned char kOffset = 61;

constexpr std::size_t kBlock = 64;

}  // namespace

char Decrypter::decryptChar(char c) const { return bitFlipChar(offsetChar(c)); }

char Decrypter::bitFlipChar(char c) const {
  return static_cast<char>(static_cast<unsigned char>(~static_cast<unsigned char>(c)));
}

char Decrypter::offsetChar(char c) const {
  return static_cast<char>(static_cast<unsigned char>(static_cast<unsigned char>(c) + kOffset));
}

void Decrypter::decryptInPlace(std::string& text) const {
  char* bytes = text.empty() ? nullptr : &text[0];
  const std::size_t size = text.size();
  // Blocks of a fixed length let the compiler turn the inner loop into
  // vector code even where its cost model allows no loop epilogue (-O2);
  // decryptChar() is defined in this file, so it is inlined.
  std::size_t at = 0;
  for (; size - at >= kBlock; at += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      bytes[at + i] = decryptChar(bytes[at + i]);
    }
  }
  for (; at < size; ++at) {
    bytes[at] = decryptChar(bytes[at]);
  }
}

std::string Decrypter::decrypt(const std::string& text) const {
  std::string plain(text);
  decryptInPlace(plain);
  return plain;
}

std::string Decrypter::decrypt(std::string&& text) const {
  decryptInPlace(text);
  return std::move(text);
}
