// daemonRegistry(): a method registry like DaemonServer's, the same method
// objects under the same names, for taking call bodies in process as the
// daemon takes them, without HTTP.
//
// Built once and never changed afterwards; the library's processCall may
// use it from several threads.
#ifndef KELVO_TESTS_SUPPORT_DAEMON_REGISTRY_H_
#define KELVO_TESTS_SUPPORT_DAEMON_REGISTRY_H_

#include <xmlrpc-c/registry.hpp>

#include "daemon/daemon_server.h"

inline const xmlrpc_c::registry& daemonRegistry() {
  // Never destroyed: it may still be in use while the process exits.
  static const xmlrpc_c::registry* registry = [] {
    auto* r = new xmlrpc_c::registry;
    r->addMethod(EchoMethod::name, xmlrpc_c::methodPtr(new EchoMethod));
    return r;
  }();
  return *registry;
}

#endif  // KELVO_TESTS_SUPPORT_DAEMON_REGISTRY_H_
