// Request guard: a check of an XML-RPC call body before the library's XML
// parser sees it.
//
// The parser recurses once per element level on a connection thread's small
// stack, and it expands internal entities without limit. A body that holds a
// document type declaration, or whose elements nest deeper than
// MAX_ELEMENT_DEPTH, is therefore refused before parsing. XML-RPC has no use
// for a document type declaration, and valid calls stay far below the bound.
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
};

// Scans the `size` bytes at `xml` (which need not be NUL-terminated) in
// linear time, allocating nothing. The body is read as the parser may read
// it: as 8-bit text (UTF-8 and every other ASCII-compatible encoding) up to
// its first NUL byte, and, when it holds a NUL byte, also as UTF-16 in either
// byte order; the first reading that shows a reason to refuse decides.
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
