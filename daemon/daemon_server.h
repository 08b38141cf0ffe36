// DaemonServer: the daemon's XML-RPC service over HTTP, and its methods.
//
// A DaemonServer owns the method registry; the HTTP server that serve()
// builds reads it while it runs. The library's server loop accepts the
// connections and calls the methods on its own threads; a DaemonServer
// itself is used from one thread.
#ifndef KELVO_DAEMON_DAEMON_SERVER_H_
#define KELVO_DAEMON_DAEMON_SERVER_H_

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>

#include <string>

class DaemonServer {
 public:
  // Creates the registry and registers every method. `port` is stored as
  // given; whether it is usable is decided when serving.
  explicit DaemonServer(unsigned int port);

  DaemonServer(const DaemonServer&) = delete;
  DaemonServer& operator=(const DaemonServer&) = delete;

  // Builds the HTTP server on `port` (every IPv4 address, URI path "/RPC2",
  // the library's defaults for all limits), logs "DaemonServer started" and
  // runs the server loop, which does not return while the server runs. Each
  // call body passes the request guard (daemon/request_guard.h) before the
  // library parses it. SIGPIPE is ignored while the server exists. Failures
  // to build the server (a port above 65535, a port that cannot be bound)
  // throw std::runtime_error with the library's text, before the log entry.
  // The library writes notices of its own to stdout (a failed read from a
  // connection, for one), each as its text and then its line feed, in two
  // stdio calls. The caller must have made stdout line-buffered before any
  // output: the stream then reaches the descriptor only at a line feed, in
  // one write(2) (all notices are far shorter than its buffer), so a trace
  // line is never torn and never lands inside a notice. Two connection
  // threads can still join two notices on one line (both texts, then both
  // line feeds, which leave an empty line behind).
  void serve();

 private:
  void registerMethods();

  unsigned int port;
  xmlrpc_c::registryPtr registry;
};

// The remote method "echo" ("s:s"): returns its one string argument.
// Holds no state, so the server may call it from any thread.
class EchoMethod : public xmlrpc_c::method {
 public:
  static std::string name;

  EchoMethod();

  // Writes the trace line "\"echo\" called." to standard output at once, in
  // one write(2) to its descriptor, then sets *result to the first
  // parameter. A call with other than one string parameter raises the
  // library's fault; *result is then unset. The line lands between the
  // library's own notices, never inside one, only if standard output is
  // line-buffered (see DaemonServer::serve()).
  void execute(xmlrpc_c::paramList const& params, xmlrpc_c::value* result) override;
};

#endif  // KELVO_DAEMON_DAEMON_SERVER_H_
