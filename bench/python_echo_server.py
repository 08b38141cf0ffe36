"""An echo server on Python's standard xmlrpc.server, as integrators write it.

One thread per connection and HTTP/1.1, so that it keeps connections alive
like the other servers; request logging is off, as it would only measure the
terminal. Usage: python_echo_server.py PORT. Serves until it is killed.
"""

import socketserver
import sys
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer


class KeepAliveHandler(SimpleXMLRPCRequestHandler):
    protocol_version = "HTTP/1.1"


class ThreadedServer(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True
    request_queue_size = 128


def echo(arg):
    if not isinstance(arg, str):
        raise TypeError("echo takes one string")
    return arg


def main():
    port = int(sys.argv[1])
    with ThreadedServer(("127.0.0.1", port), requestHandler=KeepAliveHandler,
                        logRequests=False, allow_none=False) as server:
        server.register_function(echo, "echo")
        server.serve_forever()


if __name__ == "__main__":
    main()
