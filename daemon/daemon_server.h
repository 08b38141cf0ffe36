// DaemonServer: the daemon's XML-RPC service over HTTP, and its methods.
//
// A DaemonServer owns the method registry (shared through a counted handle
// with the HTTP server while it runs). The library's server loop accepts the
// connections and calls the methods; a DaemonServer itself is used from one
// thread.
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

  // Builds the HTTP server on `port`, logs "DaemonServer started" and runs
  // the server loop, which does not return while the server runs. Library
  // failures (e.g. the port cannot be bound) propagate as std::exception.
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

  // Writes the trace line "\"echo\" called." to standard output (flushed),
  // then sets *result to the first parameter. A call with other than one
  // string parameter raises the library's fault; *result is then unset.
  void execute(xmlrpc_c::paramList const& params, xmlrpc_c::value* result) override;
};

#endif  // KELVO_DAEMON_DAEMON_SERVER_H_
