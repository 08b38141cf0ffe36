#include "daemon/daemon_server.h"

#include <xmlrpc-c/server_abyss.hpp>

#include <iostream>

#include "daemon/log.h"

std::string EchoMethod::name = "echo";

DaemonServer::DaemonServer(unsigned int port) : port(port), registry(new xmlrpc_c::registry) {
  registerMethods();
}

void DaemonServer::registerMethods() {
  xmlrpc_c::methodPtr echo(new EchoMethod);
  registry->addMethod(EchoMethod::name, echo);
}

void DaemonServer::serve() {
  xmlrpc_c::serverAbyss server(
      xmlrpc_c::serverAbyss::constrOpt().registryPtr(registry).portNumber(port));
  Log::log("DaemonServer started");
  server.run();
}

EchoMethod::EchoMethod() {
  _signature = "s:s";
  _help = "string echo(string arg)\nThis method echos the argument.";
}

void EchoMethod::execute(xmlrpc_c::paramList const& params, xmlrpc_c::value* result) {
  // Flushed at once: the daemon is only ever stopped from outside, so a
  // buffered trace line would never reach a pipe or file.
  std::cout << "\"echo\" called.\n" << std::flush;
  params.verifyEnd(1);
  const std::string arg = params.getString(0);
  *result = xmlrpc_c::value_string(arg);
}
