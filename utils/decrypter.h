// Decrypter: undoes the byte-wise scrambling of read-only text files.
//
// Every byte is sent through one fixed permutation of the 256 byte values:
// add 61 modulo 256, then invert all eight bits. The map is its own inverse,
// so decrypt() also turns a plain text into its stored form. Arithmetic is on
// the eight-bit pattern, so the signedness of char changes no result.
//
// Holds no state: any number of threads may use one object, or several, at
// the same time.
#ifndef KELVO_UTILS_DECRYPTER_H_
#define KELVO_UTILS_DECRYPTER_H_

#include <string>

class Decrypter {
 public:
  // A new string of the same length whose every byte is decryptChar() of the
  // byte at the same position of `text`; zero bytes are mapped like any
  // other. `text` is not changed. Only memory exhaustion (std::bad_alloc)
  // can make it fail.
  std::string decrypt(const std::string& text) const;

  // The same for a string the caller gives up: its bytes are mapped where
  // they lie and its buffer becomes the result, so nothing is copied or
  // allocated and nothing can fail. `text` is left valid but unspecified.
  std::string decrypt(std::string&& text) const;

  // bitFlipChar(offsetChar(c)). The order matters: flipping first and adding
  // afterwards is a different map.
  char decryptChar(char c) const;

  // `c` with all eight bits inverted.
  char bitFlipChar(char c) const;

  // `c` plus 61, modulo 256.
  char offsetChar(char c) const;

 private:
  void decryptInPlace(std::string& text) const;
};

#endif  // KELVO_UTILS_DECRYPTER_H_
