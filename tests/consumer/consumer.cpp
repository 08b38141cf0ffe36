// The consumer's shared library: calls into both kelvo libraries so that
// their objects are linked into position-independent code.
#include <string>

#include "daemon/config.h"
#include "utils/pose.h"
#include "utils/rpc_conversions.h"

xmlrpc_c::value_struct poseFromConfig(const std::string& path) {
  const Config::Load config(path);
  return toRPCValue(Pose(config.getDouble("x"), 0, 0, 0, 0, 0));
}
