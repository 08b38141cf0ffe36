// FUZZ_CHECK: the fuzz targets' assertion. A broken property is a finding:
// the expression and its place go to standard error, and the abort makes
// libFuzzer keep the input that broke it. Active whatever NDEBUG says.
#ifndef KELVO_FUZZ_CHECK_H_
#define KELVO_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (false)

// Doubles compared bit for bit, so that -0.0 and 0.0 differ and a NaN
// equals itself.
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether `e` carries the message `expected`. what() is a C string, so a
// message is seen up to its first NUL however much follows.
inline bool hasMessage(const std::exception& e, const std::string& expected) {
  return std::strcmp(e.what(), expected.c_str()) == 0;
}

#endif  // KELVO_FUZZ_CHECK_H_
