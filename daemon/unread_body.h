// Unread request bodies: a request that the HTTP server refuses without
// reading its body (a URI path other than the call path, a method other
// than POST) is answered, and then the connection is closed. Closing a
// socket with unread input makes the kernel send a reset, which can reach
// the client before it has read the answer: the client sees "connection
// reset" instead of the 404 or 405 it was sent. The handler added here reads
// such a body and lets it go, so the answer arrives and the connection ends
// with an orderly close.
//
// The handler keeps no state of its own: the server may run it on any
// number of connection threads at once.
#ifndef KELVO_DAEMON_UNREAD_BODY_H_
#define KELVO_DAEMON_UNREAD_BODY_H_

#include <xmlrpc-c/abyss.h>

// Adds to `server` a handler that reads and drops the body of every request
// that is not a POST to `callPath`, and then passes the request on
// unanswered. A body is read only when its Content-Length is at most the
// library's XML size limit; a larger one is left for the refusal to deal
// with. Abyss offers each request to the most recently added handler first:
// add this one after the call handler. `callPath` must outlive the server.
// Throws std::runtime_error when the server refuses the handler.
void addUnreadBodyDrain(TServer* server, const char* callPath);

#endif  // KELVO_DAEMON_UNREAD_BODY_H_
