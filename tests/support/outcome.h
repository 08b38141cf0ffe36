// outcome(): what a call produced, as one comparable string, so that tables
// of test cases can hold results and error messages side by side.
#ifndef KELVO_TESTS_SUPPORT_OUTCOME_H_
#define KELVO_TESTS_SUPPORT_OUTCOME_H_

#include <functional>
#include <stdexcept>
#include <string>

// Runs `fn` and returns its result, or "!" followed by the message of the
// std::runtime_error it threw. Other exceptions pass through.
inline std::string outcome(const std::function<std::string()>& fn) {
  try {
    return fn();
  } catch (const std::runtime_error& e) {
    return std::string("!") + e.what();
  }
}

#endif  // KELVO_TESTS_SUPPORT_OUTCOME_H_
