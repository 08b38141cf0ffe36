#include "daemon/request_guard.h"

#include <expat.h>
#include <sys/random.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <climits>
#include <cstring>
#include <new>

#include "daemon/expat_salt.h"
#include "daemon/i8_content.h"

namespace {

// What the handlers know of one body. Small, and all of it on the checking
// thread's stack.
struct Scan {
  explicit Scan(XML_Parser parser) : parser(parser) {}

  XML_Parser parser;
  CallRefusal refusal = CallRefusal::None;
  std::size_t depth = 0;  // elements open around the next event
  // The depth of the <i8> or <ex:i8> element whose character data is being
  // judged, or 0. Only the innermost element can be one: a child element
  // ends the judging of its parent, whose content the library then refuses
  // for the child, whatever its text.
  std::size_t i8Depth = 0;
  I8Content i8Content;
};

// Stops the parse. Expat may still report an event or two that it has
// already read (the end of an empty element); the first refusal stands.
void refuse(Scan* scan, CallRefusal refusal) {
  if (scan->refusal != CallRefusal::None) return;
  scan->refusal = refusal;
  XML_StopParser(scan->parser, XML_FALSE);
}

void XMLCALL onI8Text(void* userData, const XML_Char* text, int length) {
  auto* scan = static_cast<Scan*>(userData);
  // UTF-8: a byte of a non-ASCII character is refused like the character.
  for (int i = 0; i < length; ++i) scan->i8Content.add(static_cast<unsigned char>(text[i]));
}

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char**) {
  auto* scan = static_cast<Scan*>(userData);
  if (++scan->depth > MAX_ELEMENT_DEPTH) {
    refuse(scan, CallRefusal::TooDeep);
    return;
  }
  // Character data reaches a handler only while an <i8> is judged, so that
  // the text of every other element (a long string, say) costs no calls.
  if (scan->i8Depth != 0) {
    scan->i8Depth = 0;
    XML_SetCharacterDataHandler(scan->parser, nullptr);
  }
  if (std::strcmp(name, "i8") == 0 || std::strcmp(name, "ex:i8") == 0) {
    scan->i8Depth = scan->depth;
    scan->i8Content = I8Content();
    XML_SetCharacterDataHandler(scan->parser, &onI8Text);
  }
}

void XMLCALL onEnd(void* userData, const XML_Char*) {
  auto* scan = static_cast<Scan*>(userData);
  if (scan->i8Depth == scan->depth) {
    scan->i8Depth = 0;
    XML_SetCharacterDataHandler(scan->parser, nullptr);
    if (scan->i8Content.refused()) {
      refuse(scan, CallRefusal::BadI8);
      return;
    }
  }
  --scan->depth;
}

void XMLCALL onDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // Met at "<!DOCTYPE name", before any declaration inside it is read.
  refuse(static_cast<Scan*>(userData), CallRefusal::DocumentType);
}

// A salt for the parser's hash tables, drawn once per thread. With none set,
// expat draws one from getrandom(2) at the start of every parse.
unsigned long threadSalt() {
  unsigned long salt = 0;
  while (salt == 0) {  // expat takes 0 for "no salt set"
    if (getrandom(&salt, sizeof(salt), 0) != static_cast<ssize_t>(sizeof(salt))) return 0;
  }
  return salt;
}

// The calling thread's parser, made on first use and freed when the thread
// ends.
class ThreadParser {
 public:
  ThreadParser() : parser(XML_ParserCreate(nullptr)), salt(threadSalt()) {
    if (parser == nullptr) throw std::bad_alloc();
  }
  ~ThreadParser() { XML_ParserFree(parser); }
  ThreadParser(const ThreadParser&) = delete;
  ThreadParser& operator=(const ThreadParser&) = delete;

  // The parser, as a new one would be: no handlers, no user data, the
  // encoding left to detection.
  XML_Parser fresh() {
    XML_ParserReset(parser, nullptr);
    const SetHashSaltFunction setHashSalt = expatSetHashSalt();
    if (setHashSalt != nullptr && salt != 0) setHashSalt(parser, salt);
    return parser;
  }

 private:
  XML_Parser parser;
  unsigned long salt;
};

// Feeds the whole body to the parser; false when it stopped with an error,
// ours (XML_ERROR_ABORTED) or its own.
bool parseAll(XML_Parser parser, const char* xml, std::size_t size) {
  do {
    const std::size_t piece = size < INT_MAX ? size : INT_MAX;
    size -= piece;
    if (XML_Parse(parser, xml, static_cast<int>(piece), size == 0) != XML_STATUS_OK) return false;
    xml += piece;
  } while (size > 0);
  return true;
}

}  // namespace

CallRefusal checkCallXml(const char* xml, std::size_t size, XmlFault* fault) {
  thread_local ThreadParser threadParser;
  Scan scan(threadParser.fresh());
  XML_SetUserData(scan.parser, &scan);
  XML_SetElementHandler(scan.parser, &onStart, &onEnd);
  XML_SetStartDoctypeDeclHandler(scan.parser, &onDoctype);
  if (parseAll(scan.parser, xml, size)) return CallRefusal::None;

  const XML_Error error = XML_GetErrorCode(scan.parser);
  if (error == XML_ERROR_ABORTED) return scan.refusal;
  if (error == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
  if (fault != nullptr) {
    fault->message = XML_ErrorString(error);
    fault->line = XML_GetCurrentLineNumber(scan.parser);
    fault->column = XML_GetCurrentColumnNumber(scan.parser) + 1;
  }
  return CallRefusal::NotWellFormed;
}

bool refuseCallXml(const char* xml, std::size_t size, std::string* responseXml) {
  XmlFault fault;
  std::string text = "Call XML refused before parsing: ";
  switch (checkCallXml(xml, size, &fault)) {
    case CallRefusal::None:
      return false;
    case CallRefusal::NotWellFormed:
      text += std::string("it is not well-formed XML (") + (fault.message != nullptr ? fault.message : "error") +
              " at line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) + ")";
      break;
    case CallRefusal::DocumentType:
      text += "it holds a document type declaration (<!DOCTYPE)";
      break;
    case CallRefusal::TooDeep:
      text += "its elements nest deeper than " + std::to_string(MAX_ELEMENT_DEPTH) + " levels";
      break;
    case CallRefusal::BadI8:
      text += "an <i8> or <ex:i8> element holds something other than a 64-bit integer";
      break;
  }
  xmlrpc_c::xml::generateResponse(
      xmlrpc_c::rpcOutcome(xmlrpc_c::fault(text, xmlrpc_c::fault::CODE_PARSE)), responseXml);
  return true;
}
