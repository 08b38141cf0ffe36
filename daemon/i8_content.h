// I8Content: the verdict on the content of an <i8> or <ex:i8> element, taken
// one character at a time, on whether the library can parse it safely.
//
// The library's fault for a 64-bit integer it cannot read is formatted with
// a missing argument and ends the process. Probed in child processes, it
// takes the content, as the XML parser hands it over (references replaced,
// CDATA sections unwrapped, comments and processing instructions left out,
// all the character data directly inside the element joined), as follows:
//   - empty: its own fault "<i8> XML element content is empty";
//   - a first character that is white space (space, tab, line feed or
//     carriage return; no other white space can occur in XML text): its own
//     fault "<i8> content '...' starts with white space";
//   - an optional '+' or '-' then one or more ASCII digits, any number of
//     them leading zeros, whose value lies in [-2^63, 2^63 - 1]: accepted;
//   - anything else (a sign alone, any other character anywhere, trailing
//     white space, a value out of range): the broken fault.
// Only the last case is refused. The parser turns a carriage return in the
// text into a line feed; both are white space here, so that changes no
// verdict.
//
// Not thread-safe; a value type with no allocation, one per element.
#ifndef KELVO_DAEMON_I8_CONTENT_H_
#define KELVO_DAEMON_I8_CONTENT_H_

#include <cstdint>

class I8Content {
 public:
  // Adds the next character of the content (a Unicode code point, or any
  // code unit that is not ASCII).
  void add(std::uint32_t character);

  // True when the content added so far would reach the library's broken
  // fault.
  bool refused() const;

 private:
  enum class State {
    Empty,        // nothing added yet
    LeadingBlank, // began with white space: the library's own fault
    Sign,         // a sign and no digit yet
    Digits,       // a sign or none, then digits only
    Junk,         // anything else: refused, whatever follows
  };

  State state = State::Empty;
  bool negative = false;
  std::uint64_t magnitude = 0;  // saturates at 2^63 + 1, out of range either way
};

#endif  // KELVO_DAEMON_I8_CONTENT_H_
