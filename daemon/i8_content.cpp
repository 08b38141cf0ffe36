#include "daemon/i8_content.h"

namespace {

// 2^63: the magnitude of the least 64-bit integer, one above the greatest.
constexpr std::uint64_t LEAST_MAGNITUDE = std::uint64_t{1} << 63;

bool isBlank(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

void I8Content::add(std::uint32_t character) {
  switch (state) {
    case State::Empty:
      if (isBlank(character)) {
        state = State::LeadingBlank;
        return;
      }
      if (character == '+' || character == '-') {
        negative = character == '-';
        state = State::Sign;
        return;
      }
      break;
    case State::Sign:
    case State::Digits:
      break;
    case State::LeadingBlank:
    case State::Junk:
      return;
  }
  if (!isDigit(character)) {
    state = State::Junk;
    return;
  }
  state = State::Digits;
  // Once past 2^63 the magnitude stays just above it: out of range either
  // way, and a run of digits of any length costs no more than its length.
  const std::uint32_t digit = character - '0';
  if (magnitude > (LEAST_MAGNITUDE - digit) / 10) {
    magnitude = LEAST_MAGNITUDE + 1;
  } else {
    magnitude = magnitude * 10 + digit;
  }
}

bool I8Content::refused() const {
  switch (state) {
    case State::Empty:
    case State::LeadingBlank:
      return false;
    case State::Sign:
    case State::Junk:
      return true;
    case State::Digits:
      break;
  }
  return magnitude > (negative ? LEAST_MAGNITUDE : LEAST_MAGNITUDE - 1);
}
