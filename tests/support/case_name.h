// Names for the cases of parameterised tests.
//
// ctest lists every case by name, and `ctest -R` selects by it, so a name
// must be readable and the same in every build. GoogleTest's default names
// are bare indices, and the test discovery would append the parameter as
// GoogleTest prints it: for a struct without a printer, its raw bytes,
// pointers included, which differ from build to build.
#ifndef KELVO_TESTS_SUPPORT_CASE_NAME_H_
#define KELVO_TESTS_SUPPORT_CASE_NAME_H_

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>

// `text` as a test name: ASCII letters and digits kept, every run of other
// bytes one underscore, none at either end, at most 48 characters; "empty"
// when nothing is left.
inline std::string caseName(const std::string& text) {
  constexpr std::size_t kMaxLength = 48;
  std::string name;
  bool gap = false;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      gap = !name.empty();
      continue;
    }
    if (name.size() + (gap ? 2 : 1) > kMaxLength) break;
    if (gap) name += '_';
    name += c;
    gap = false;
  }
  return name.empty() ? "empty" : name;
}

// The generator for INSTANTIATE_TEST_SUITE_P: the case as PrintTo (or
// operator<<) prints it, made a name, then its index, which keeps two cases
// apart whose texts differ only in punctuation ("-1" and "1").
struct PrintedCaseName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    return caseName(testing::PrintToString(info.param)) + "_" + std::to_string(info.index);
  }
};

#endif  // KELVO_TESTS_SUPPORT_CASE_NAME_H_
