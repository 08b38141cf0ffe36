#include "daemon/precise_parse.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

using rapidjson::Document;
using rapidjson::SizeType;

// Receives the double that the default parse makes of a real literal.
struct DefaultDouble : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DefaultDouble> {
  double value = 0;
  bool Double(double d) {
    value = d;
    return true;
  }
};

// The default parse's value of a real literal, or false when that parse
// fails: RapidJSON versions differ on overflow, some returning infinity and
// newer ones refusing the literal (kParseErrorNumberTooBig) after the
// conversion, without a value.
bool defaultValue(const char* literal, SizeType length, double* value) {
  DefaultDouble handler;
  rapidjson::MemoryStream stream(literal, length);
  if (rapidjson::Reader().Parse(stream, handler).IsError()) return false;
  *value = handler.value;
  return true;
}

// Hands every parse event on to the document unchanged, except numbers,
// which arrive as their literal text (already checked against the JSON
// grammar by the reader) and are typed here.
// Refusing an event ends the parse as a syntax error does.
class PreciseHandler {
 public:
  explicit PreciseHandler(Document& document) : document(document) {}

  bool Null() { return document.Null(); }
  bool Bool(bool b) { return document.Bool(b); }
  bool RawNumber(const char* literal, SizeType length, bool);
  bool String(const char* s, SizeType length, bool copy) { return document.String(s, length, copy); }
  bool StartObject() { return enter() && document.StartObject(); }
  bool Key(const char* s, SizeType length, bool copy) { return document.Key(s, length, copy); }
  bool EndObject(SizeType members) {
    --depth;
    return document.EndObject(members);
  }
  bool StartArray() { return enter() && document.StartArray(); }
  bool EndArray(SizeType elements) {
    --depth;
    return document.EndArray(elements);
  }
  // Never called: with raw numbers the reader reports no typed numbers.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }

 private:
  bool enter() { return ++depth <= MAX_JSON_NESTING; }

  Document& document;
  std::size_t depth = 0;  // objects and arrays open around the next event
};

// The types are the ones the default parse gives: a literal without
// fraction or exponent is an integer of the narrowest of its four widths
// that holds it, and a real once it no longer fits 64 bits.
bool PreciseHandler::RawNumber(const char* literal, SizeType length, bool) {
  const char* const end = literal + length;
  const bool integral =
      std::none_of(literal, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
  if (integral && *literal == '-') {
    std::int64_t i = 0;
    if (std::from_chars(literal, end, i).ec == std::errc()) {
      return i >= std::numeric_limits<int>::min() ? document.Int(static_cast<int>(i)) : document.Int64(i);
    }
  } else if (integral) {
    std::uint64_t u = 0;
    if (std::from_chars(literal, end, u).ec == std::errc()) {
      return u <= std::numeric_limits<unsigned>::max() ? document.Uint(static_cast<unsigned>(u))
                                                       : document.Uint64(u);
    }
  }
  // from_chars rounds correctly and ignores the locale. Out of range, the
  // nearest double is a zero or an infinity; the default parse's value,
  // which is never off by more than a few units in the last place, tells
  // which of the two. A zero is kept with its sign; a number beyond the
  // range of a double makes the text invalid, whether the default parse
  // refuses it or makes it infinite.
  double d = 0;
  if (std::from_chars(literal, end, d).ec == std::errc::result_out_of_range) {
    double fast = 0;
    if (!defaultValue(literal, length, &fast) || std::fabs(fast) >= 1) return false;
    d = std::copysign(0.0, fast);
  }
  return document.Double(d);
}

// What Document::Populate runs: the document keeps the root only when the
// parse succeeded.
struct PreciseParse {
  rapidjson::FileReadStream& stream;
  bool operator()(Document& document) const {
    PreciseHandler handler(document);
    rapidjson::Reader reader;
    // The iterative parse keeps its state on the heap: a deep text cannot
    // exhaust the stack before the handler refuses it.
    return !reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(stream, handler)
                .IsError();
  }
};

}  // namespace

void parsePrecisely(rapidjson::FileReadStream& stream, Document* document) {
  PreciseParse parse{stream};
  document->Populate(parse);
}
