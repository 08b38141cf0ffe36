#include "daemon/request_guard.h"

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <cstdint>
#include <cstring>

#include "daemon/i8_content.h"

namespace {

// A body read as 8-bit text: one code unit per byte.
class ByteUnits {
 public:
  ByteUnits(const unsigned char* bytes, std::size_t count) : bytes(bytes), count(count) {}
  std::size_t size() const { return count; }
  unsigned operator[](std::size_t i) const { return bytes[i]; }

 private:
  const unsigned char* bytes;
  std::size_t count;
};

// A body read as UTF-16 in one byte order; a trailing odd byte is no unit.
// Markup characters are ASCII, so comparing code units with them needs no
// decoding of surrogate pairs.
class Utf16Units {
 public:
  Utf16Units(const unsigned char* bytes, std::size_t byteCount, bool bigEndian)
      : bytes(bytes), count(byteCount / 2), high(bigEndian ? 0 : 1) {}
  std::size_t size() const { return count; }
  unsigned operator[](std::size_t i) const {
    return (static_cast<unsigned>(bytes[2 * i + high]) << 8) | bytes[2 * i + (1 - high)];
  }

 private:
  const unsigned char* bytes;
  std::size_t count;
  std::size_t high;  // offset of the high byte within a unit
};

// The code point past every valid one; character references beyond it
// saturate here (the parser refuses them).
constexpr std::uint32_t PAST_UNICODE = 0x110000;

bool isBlank(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

unsigned lowerAscii(unsigned c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

template <typename Units>
bool startsWith(const Units& text, std::size_t at, const char* literal) {
  for (std::size_t k = 0; literal[k] != '\0'; ++k) {
    if (at + k >= text.size() || text[at + k] != static_cast<unsigned char>(literal[k])) return false;
  }
  return true;
}

// Whether the units [from, to) spell `literal`, letters in either case when
// `anyCase`.
template <typename Units>
bool spells(const Units& text, std::size_t from, std::size_t to, const char* literal, bool anyCase) {
  if (to - from != std::strlen(literal)) return false;
  for (std::size_t k = 0; from + k < to; ++k) {
    const unsigned expected = static_cast<unsigned char>(literal[k]);
    const unsigned actual = text[from + k];
    if (actual != expected && !(anyCase && lowerAscii(actual) == lowerAscii(expected))) return false;
  }
  return true;
}

// The index just past the first `terminator` at or after `from`, or the end
// of the text when there is none (the parser stops there too).
template <typename Units>
std::size_t skipPast(const Units& text, std::size_t from, const char* terminator) {
  const std::size_t length = std::strlen(terminator);
  for (std::size_t i = from; i < text.size(); ++i) {
    if (startsWith(text, i, terminator)) return i + length;
  }
  return text.size();
}

// Reads the character reference ("&#53;", "&#x35;") at `at`: sets
// *character and returns the index past its ';', or returns `at` when it is
// malformed (the parser stops there).
template <typename Units>
std::size_t characterReference(const Units& text, std::size_t at, std::uint32_t* character) {
  std::size_t i = at + 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  const std::size_t digits = i;
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const unsigned c = lowerAscii(text[i]);
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > PAST_UNICODE) value = PAST_UNICODE;
  }
  if (i == digits || i == text.size() || text[i] != ';') return at;
  *character = value;
  return i + 1;
}

// Whether the start tag whose name begins at `name` (and which ends at
// `tagEnd`) opens an <i8> or <ex:i8> element. The parser knows no name
// spaces: "ex:i8" is the whole name.
template <typename Units>
bool opensI8(const Units& text, std::size_t name, std::size_t tagEnd) {
  std::size_t nameEnd = name;
  while (nameEnd < tagEnd && !isBlank(text[nameEnd]) && text[nameEnd] != '/') ++nameEnd;
  return spells(text, name, nameEnd, "i8", false) || spells(text, name, nameEnd, "ex:i8", false);
}

// Reads the content of an <i8> or <ex:i8> element from `from`, just past its
// start tag, as the parser hands it to the library, and returns where the
// content ends. *refused is set when an end tag ends it and I8Content
// refuses it. A child element ends it unjudged: the library then faults on
// the child, whatever the text.
template <typename Units>
std::size_t scanI8Content(const Units& text, std::size_t from, bool* refused) {
  I8Content content;
  std::size_t i = from;
  while (i < text.size()) {
    const unsigned c = text[i];
    if (c == '&' && startsWith(text, i, "&#")) {
      std::uint32_t character = c;
      const std::size_t next = characterReference(text, i, &character);
      content.add(character);
      i = next == i ? i + 1 : next;
    } else if (c != '<') {
      // Any other reference (&lt; and the like) stands for a character that
      // is neither a digit, a sign nor white space, just like its '&'.
      content.add(c);
      ++i;
    } else if (startsWith(text, i, "<!--")) {
      i = skipPast(text, i + 4, "-->");
    } else if (startsWith(text, i, "<?")) {
      i = skipPast(text, i + 2, "?>");
    } else if (startsWith(text, i, "<![CDATA[")) {
      for (i += 9; i < text.size() && !startsWith(text, i, "]]>"); ++i) content.add(text[i]);
      i = i < text.size() ? i + 3 : i;
    } else {
      if (startsWith(text, i, "</")) *refused = content.refused();
      return i;
    }
  }
  return i;
}

// One pass over the text with a depth counter. In a well-formed prefix the
// counter equals the parser's element depth; at the first fault the parser
// stops, so whatever this scan does after it cannot hide depth the parser
// would reach.
template <typename Units>
CallRefusal scan(const Units& text) {
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
    } else if (startsWith(text, i, "<!--")) {
      i = skipPast(text, i + 4, "-->");
    } else if (startsWith(text, i, "<![CDATA[")) {
      i = skipPast(text, i + 9, "]]>");
    } else if (startsWith(text, i, "<!DOCTYPE")) {
      return CallRefusal::DocumentType;
    } else if (startsWith(text, i, "<!")) {
      // No other declaration is allowed outside a document type
      // declaration: the parser stops here.
      i += 2;
    } else if (startsWith(text, i, "<?")) {
      i = skipPast(text, i + 2, "?>");
    } else if (startsWith(text, i, "</")) {
      if (depth > 0) --depth;
      i = skipPast(text, i + 2, ">");
    } else {
      // A start tag ends at the first '>' outside a quoted attribute value.
      std::size_t end = i + 1;
      unsigned quote = 0;
      for (; end < text.size(); ++end) {
        const unsigned c = text[end];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (end == text.size()) return CallRefusal::None;
      const bool empty = end > i + 1 && text[end - 1] == '/';
      if (empty) {
        i = end + 1;
        continue;
      }
      if (++depth > MAX_ELEMENT_DEPTH) return CallRefusal::TooDeep;
      const std::size_t name = i + 1;
      i = end + 1;
      if (opensI8(text, name, end)) {
        bool refused = false;
        i = scanI8Content(text, i, &refused);
        if (refused) return CallRefusal::BadI8;
      }
    }
  }
  return CallRefusal::None;
}

// When `text` begins with an XML declaration whose encoding names a byte
// order ("UTF-16LE" or "UTF-16BE", in any case), sets *bigEndian to it and
// returns the index just past the declaration; otherwise returns 0. The
// declaration is read as pseudo-attributes, name = quoted value, as the
// parser reads it; one the parser would refuse stops it there, whatever
// this returns.
template <typename Units>
std::size_t declaredByteOrder(const Units& text, bool* bigEndian) {
  if (!startsWith(text, 0, "<?xml") || text.size() <= 5 || !isBlank(text[5])) return 0;
  std::size_t encoding = 0;
  std::size_t encodingEnd = 0;
  std::size_t i = 5;
  for (;;) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size()) return 0;
    if (startsWith(text, i, "?>")) break;
    const std::size_t name = i;
    while (i < text.size() && !isBlank(text[i]) && text[i] != '=' && text[i] != '?') ++i;
    const std::size_t nameEnd = i;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size() || text[i] != '=') return 0;
    ++i;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size() || (text[i] != '"' && text[i] != '\'')) return 0;
    const unsigned quote = text[i];
    const std::size_t value = ++i;
    while (i < text.size() && text[i] != quote) ++i;
    if (i == text.size()) return 0;
    if (spells(text, name, nameEnd, "encoding", false)) {
      encoding = value;
      encodingEnd = i;
    }
    ++i;
  }
  if (spells(text, encoding, encodingEnd, "UTF-16LE", true)) {
    *bigEndian = false;
  } else if (spells(text, encoding, encodingEnd, "UTF-16BE", true)) {
    *bigEndian = true;
  } else {
    return 0;
  }
  return i + 2;
}

// Scans a body that the parser reads as UTF-16, first in the byte order
// that its first bytes show, then, after an XML declaration that names
// another, in that one.
CallRefusal scanUtf16(const unsigned char* bytes, std::size_t size, bool bigEndian) {
  const Utf16Units text(bytes, size, bigEndian);
  bool declaredBigEndian = bigEndian;
  const std::size_t declarationEnd = declaredByteOrder(text, &declaredBigEndian);
  if (declaredBigEndian == bigEndian) return scan(text);
  return scan(Utf16Units(bytes + 2 * declarationEnd, size - 2 * declarationEnd, declaredBigEndian));
}

}  // namespace

CallRefusal checkCallXml(const char* xml, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(xml);
  if (size >= 2) {
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) return scanUtf16(bytes + 2, size - 2, true);
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) return scanUtf16(bytes + 2, size - 2, false);
    if (bytes[0] == 0) return scanUtf16(bytes, size, true);
    if (bytes[1] == 0) return scanUtf16(bytes, size, false);
  }
  // XML never holds U+0000, so an 8-bit reading ends at the first NUL byte.
  const void* nul = size == 0 ? nullptr : std::memchr(bytes, '\0', size);
  const std::size_t prefix = nul == nullptr ? size : static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
  return scan(ByteUnits(bytes, prefix));
}

bool refuseCallXml(const char* xml, std::size_t size, std::string* responseXml) {
  std::string text;
  switch (checkCallXml(xml, size)) {
    case CallRefusal::None:
      return false;
    case CallRefusal::DocumentType:
      text = "Call XML refused before parsing: it holds a document type declaration (<!DOCTYPE)";
      break;
    case CallRefusal::TooDeep:
      text = "Call XML refused before parsing: its elements nest deeper than " +
             std::to_string(MAX_ELEMENT_DEPTH) + " levels";
      break;
    case CallRefusal::BadI8:
      text = "Call XML refused before parsing: an <i8> or <ex:i8> element holds something other than a "
             "64-bit integer";
      break;
  }
  xmlrpc_c::xml::generateResponse(
      xmlrpc_c::rpcOutcome(xmlrpc_c::fault(text, xmlrpc_c::fault::CODE_PARSE)), responseXml);
  return true;
}
