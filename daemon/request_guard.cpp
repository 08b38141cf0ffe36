#include "daemon/request_guard.h"

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <cstring>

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

template <typename Units>
bool startsWith(const Units& text, std::size_t at, const char* literal) {
  for (std::size_t k = 0; literal[k] != '\0'; ++k) {
    if (at + k >= text.size() || text[at + k] != static_cast<unsigned char>(literal[k])) return false;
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
      if (!empty && ++depth > MAX_ELEMENT_DEPTH) return CallRefusal::TooDeep;
      i = end + 1;
    }
  }
  return CallRefusal::None;
}

}  // namespace

CallRefusal checkCallXml(const char* xml, std::size_t size) {
  if (size == 0) return CallRefusal::None;
  const auto* bytes = reinterpret_cast<const unsigned char*>(xml);
  // XML never holds U+0000, so an 8-bit reading ends at the first NUL byte;
  // and a UTF-16 body that holds any markup holds NUL bytes.
  const void* nul = std::memchr(bytes, '\0', size);
  const std::size_t prefix = nul == nullptr ? size : static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
  CallRefusal refusal = scan(ByteUnits(bytes, prefix));
  if (refusal == CallRefusal::None && nul != nullptr) refusal = scan(Utf16Units(bytes, size, false));
  if (refusal == CallRefusal::None && nul != nullptr) refusal = scan(Utf16Units(bytes, size, true));
  return refusal;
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
  }
  xmlrpc_c::xml::generateResponse(
      xmlrpc_c::rpcOutcome(xmlrpc_c::fault(text, xmlrpc_c::fault::CODE_PARSE)), responseXml);
  return true;
}
