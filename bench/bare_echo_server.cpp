// The floor under the daemon's echo service: the same XML-RPC library, built
// with the same two server options (registry and port) and serving the same
// method, with none of the daemon's start-up, log or trace line.
//
// Usage: bare_echo_server PORT. Serves until it is killed.
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/server_abyss.hpp>

#include <exception>
#include <iostream>
#include <string>

namespace {

class BareEchoMethod : public xmlrpc_c::method {
 public:
  BareEchoMethod() {
    _signature = "s:s";
    _help = "string echo(string arg)\nThis method echos the argument.";
  }

  void execute(xmlrpc_c::paramList const& params, xmlrpc_c::value* result) override {
    params.verifyEnd(1);
    const std::string arg = params.getString(0);
    *result = xmlrpc_c::value_string(arg);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bare_echo_server PORT\n";
    return 2;
  }
  try {
    const unsigned int port = static_cast<unsigned int>(std::stoul(argv[1]));
    xmlrpc_c::registryPtr registry(new xmlrpc_c::registry);
    registry->addMethod("echo", xmlrpc_c::methodPtr(new BareEchoMethod));
    xmlrpc_c::serverAbyss server(
        xmlrpc_c::serverAbyss::constrOpt().registryPtr(registry).portNumber(port));
    server.run();
  } catch (const std::exception& e) {
    std::cerr << "bare_echo_server: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
