#include "daemon/unread_body.h"

#include <xmlrpc-c/base.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace {

// The body length a request announces, or false when it announces none or
// none that can be read (not a plain decimal number, or above `limit`).
bool announcedLength(TSession* session, std::size_t limit, std::size_t* length) {
  const char* text = RequestHeaderValue(session, "content-length");
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  const auto parsed = std::from_chars(text, end, *length);
  return parsed.ec == std::errc() && parsed.ptr == end && *length <= limit;
}

void drainUnreadBody(void* userdata, TSession* session, abyss_bool* handled) {
  *handled = false;  // The library's own handlers still give the answer.
  const char* callPath = static_cast<const char*>(userdata);
  const TRequestInfo* request = nullptr;
  SessionGetRequestInfo(session, &request);
  if (request->method == m_post && std::strcmp(request->uri, callPath) == 0) return;

  std::size_t left = 0;
  if (!announcedLength(session, xmlrpc_limit_get(XMLRPC_XML_SIZE_LIMIT_ID), &left)) return;
  while (left > 0) {
    // A client that stops sending ends the wait with the server's read
    // time-out; the answer then goes out as it would have.
    if (SessionReadDataAvail(session) == 0 && !SessionRefillBuffer(session)) return;
    const char* start = nullptr;
    std::size_t got = 0;
    SessionGetReadData(session, left, &start, &got);
    left -= got;
  }
}

}  // namespace

void addUnreadBodyDrain(TServer* server, const char* callPath) {
  // No termination function, and the connection threads' default stack.
  ServerReqHandler3 handler{};
  handler.handleReq = &drainUnreadBody;
  handler.userdata = const_cast<char*>(callPath);
  abyss_bool added = false;
  ServerAddHandler3(server, &handler, &added);
  if (!added) throw std::runtime_error("Failed to add the request body handler to the Abyss HTTP server.");
}
