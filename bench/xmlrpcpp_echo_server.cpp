// An echo server on the XmlRpc++ library: the C++ alternative that the
// daemon's echo service is measured against. One thread, as the library
// serves all connections from its own select() loop.
//
// Usage: xmlrpcpp_echo_server PORT. Serves until it is killed.
#include <xmlrpcpp/XmlRpc.h>

#include <exception>
#include <iostream>
#include <string>

namespace {

class EchoMethod : public XmlRpc::XmlRpcServerMethod {
 public:
  explicit EchoMethod(XmlRpc::XmlRpcServer* server) : XmlRpc::XmlRpcServerMethod("echo", server) {}

  void execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result) override {
    if (params.getType() != XmlRpc::XmlRpcValue::TypeArray || params.size() != 1 ||
        params[0].getType() != XmlRpc::XmlRpcValue::TypeString) {
      throw XmlRpc::XmlRpcException("echo takes one string");
    }
    result = static_cast<std::string&>(params[0]);
  }
};

// Room for every benchmark connection to arrive at once; the library's
// default of 5 would make connects wait for SYN retries.
constexpr int kListenBacklog = 128;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: xmlrpcpp_echo_server PORT\n";
    return 2;
  }
  try {
    const int port = std::stoi(argv[1]);
    XmlRpc::setVerbosity(0);
    XmlRpc::XmlRpcServer server;
    EchoMethod echo(&server);
    if (!server.bindAndListen(port, kListenBacklog)) {
      std::cerr << "xmlrpcpp_echo_server: cannot listen on port " << port << '\n';
      return 1;
    }
    server.work(-1.0);
  } catch (const std::exception& e) {
    std::cerr << "xmlrpcpp_echo_server: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
