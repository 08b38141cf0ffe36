#include "utils/decrypter.h"

namespace {

// The map's only parameter. Changing it changes every stored file's meaning.
constexpr unsigned char kOffset = 61;

}  // namespace

std::string Decrypter::decrypt(const std::string& text) const {
  std::string plain(text);
  // A plain loop over the bytes that the compiler turns into vector code;
  // decryptChar() is defined below in this file so that it is inlined.
  for (char& c : plain) {
    c = decryptChar(c);
  }
  return plain;
}

char Decrypter::decryptChar(char c) const { return bitFlipChar(offsetChar(c)); }

char Decrypter::bitFlipChar(char c) const {
  return static_cast<char>(static_cast<unsigned char>(~static_cast<unsigned char>(c)));
}

char Decrypter::offsetChar(char c) const {
  return static_cast<char>(static_cast<unsigned char>(static_cast<unsigned char>(c) + kOffset));
}
