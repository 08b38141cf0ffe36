// Request guard: a check of an XML-RPC call body before the library's XML
// parser sees it.
//
// The parser recurses once per element level on a connection thread's small
// stack, and it expands internal entities without limit. A body that holds a
// document type declaration, or whose elements nest deeper than
// MAX_ELEMENT_DEPTH, is therefore refused before parsing. XML-RPC has no use
// for a document type declaration, and valid calls stay far below the bound.
//
// The library's fault for an <i8> or <ex:i8> value that is not a 64-bit
// integer is formatted with a missing argument and ends the process. A body
// holding such an element is refused too; daemon/i8_content.h states which
// contents that is. Well-formed 64-bit integers always pass.
//
// Free functions without state: safe to call from any number of threads.
#ifndef KELVO_DAEMON_REQUEST_GUARD_H_
#define KELVO_DAEMON_REQUEST_GUARD_H_

#include <cstddef>
#include <string>

// The deepest element nesting let through. The library refuses values nested
// more than 64 deep; such a call needs about 200 element levels (three per
// value level), so 256 never refuses a call that the library would accept.
constexpr std::size_t MAX_ELEMENT_DEPTH = 256;

enum class CallRefusal {
  None,          // the body may go to the parser
  DocumentType,  // it holds "<!DOCTYPE"
  TooDeep,       // its elements nest deeper than MAX_ELEMENT_DEPTH
  BadI8,         // an <i8> or <ex:i8> element holds no 64-bit integer
};

// Scans the `size` bytes at `xml` (which need not be NUL-terminated) in
// linear time, allocating nothing. The body is read once, in the encoding
// in which the parser reads it (its rule, found by probing it):
//   - bytes FE FF or FF FE first (a byte-order mark): UTF-16, big- or
//     little-endian, from the byte after the mark;
//   - otherwise a zero first byte: UTF-16BE; a zero second byte: UTF-16LE
//     (a document begins with '<' or white space, which as a UTF-16 code
//     unit has one zero byte);
//   - otherwise 8-bit text (UTF-8, US-ASCII and ISO-8859-1 alike, as far
//     as markup goes) up to its first NUL byte, where the parser stops. A
//     UTF-8 byte-order mark, an encoding declared as any UTF-16 or an
//     unknown encoding make the parser stop at the start.
// In UTF-16, an XML declaration at the start whose encoding is "UTF-16LE"
// or "UTF-16BE" (in any case) makes the parser read all that follows it in
// that byte order, whatever the mark or the first bytes said; "UTF-16"
// keeps the order, and any other name stops the parser at the declaration.
// Comments, CDATA sections and processing instructions are skipped as the
// parser skips them. Where the body is not well-formed the verdict covers at
// least what the parser reads before it stops at the fault.
CallRefusal checkCallXml(const char* xml, std::size_t size);

// When checkCallXml refuses the body, sets *responseXml to an XML-RPC fault
// response, with the library's parse-error code (-503) and a text that names
// what was refused, and returns true. Otherwise returns false and leaves
// *responseXml untouched. Throws only what the library throws while encoding
// the response (e.g. on memory exhaustion).
bool refuseCallXml(const char* xml, std::size_t size, std::string* responseXml);

#endif  // KELVO_DAEMON_REQUEST_GUARD_H_
