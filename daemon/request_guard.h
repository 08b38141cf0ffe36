// Request guard: a check of an XML-RPC call body before the library's XML
// parser sees it.
//
// The library's parser reads malformed input loosely, recurses once per
// element level on a connection thread's small stack, expands internal
// entities without limit, and ends the process on an <i8> or <ex:i8> whose
// content is not a 64-bit integer (its fault text is formatted with a
// missing argument). So the body is first read whole by libexpat, a strict
// parser that detects the encoding itself (byte-order mark, first bytes,
// declaration), and the verdict is taken from its events alone. The body is
// refused when
//   - it is not well-formed XML, or its declared encoding contradicts its
//     bytes or is unknown (expat's message, line and column are kept);
//   - it holds a document type declaration;
//   - its elements nest deeper than MAX_ELEMENT_DEPTH;
//   - an element named "i8" or "ex:i8" (there are no name spaces here) has
//     no child element and its character data, as expat reports it, is
//     refused by I8Content (daemon/i8_content.h).
// On a well-formed document, conforming parsers agree on every character,
// so what passes is what the library reads; no call that is well-formed and
// that the library answers is refused.
//
// Each thread keeps one expat parser, made on its first check, reset for
// every body and freed when the thread ends (the HTTP server runs a thread
// per connection). After each reset the parser gets the thread's hash salt,
// drawn once from the system's random source, through libexpat's own
// XML_SetHashSalt, looked up in libexpat by dlsym: the library's bundled
// parser exports a function of that same name, which an ordinary call may
// reach instead, and which corrupts an expat parser. Setting the salt spares
// every parse a getrandom(2) call, a fifth of the cost of checking a short
// call (measured: 2.0 us without, 1.6 us with); where libexpat's function
// cannot be found, the salt is left to expat.
//
// Free functions: safe to call from any number of threads at once.
#ifndef KELVO_DAEMON_REQUEST_GUARD_H_
#define KELVO_DAEMON_REQUEST_GUARD_H_

#include <cstddef>
#include <string>

// The deepest element nesting let through. The library refuses values nested
// more than 64 deep; such a call needs about 200 element levels (three per
// value level), so 256 never refuses a call that the library would accept.
constexpr std::size_t MAX_ELEMENT_DEPTH = 256;

enum class CallRefusal {
  None,           // the body may go to the parser
  NotWellFormed,  // expat refused it
  DocumentType,   // it holds a document type declaration
  TooDeep,        // its elements nest deeper than MAX_ELEMENT_DEPTH
  BadI8,          // an <i8> or <ex:i8> element holds no 64-bit integer
};

// Why and where expat refused a body that is not well-formed.
struct XmlFault {
  const char* message = nullptr;  // expat's text, in static storage
  unsigned long line = 0;         // counted from 1
  unsigned long column = 0;       // counted from 1, in characters
};

// Reads the `size` bytes at `xml` (which need not be NUL-terminated) with
// expat, in linear time, and returns the first reason for refusal met in
// document order, or None. When it returns NotWellFormed and `fault` is not
// null, fills *fault; otherwise leaves it untouched. Throws std::bad_alloc
// when expat has no memory for its parser.
CallRefusal checkCallXml(const char* xml, std::size_t size, XmlFault* fault = nullptr);

// When checkCallXml refuses the body, sets *responseXml to an XML-RPC fault
// response, with the library's parse-error code (-503) and a text that names
// what was refused, and returns true. Otherwise returns false and leaves
// *responseXml untouched. Throws only what checkCallXml throws and what the
// library throws while encoding the response (e.g. on memory exhaustion).
bool refuseCallXml(const char* xml, std::size_t size, std::string* responseXml);

#endif  // KELVO_DAEMON_REQUEST_GUARD_H_
