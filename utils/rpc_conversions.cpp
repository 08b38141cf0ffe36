/*
 * Wraps scalars, poses and pose lists in xmlrpc-c values and reads a pose back. A pose travels as
 * a name-keyed map turned into a value_struct; the list form reuses the single-pose overload for
 * each element, so both share one layout, and rpcValueToPose undoes that layout by name.
 */
#include "utils/rpc_conversions.h"

xmlrpc_c::value_nil toRPCValue() { return xmlrpc_c::value_nil(); }

xmlrpc_c::value_int toRPCValue(int value) { return xmlrpc_c::value_int(value); }

xmlrpc_c::value_double toRPCValue(double value) { return xmlrpc_c::value_double(value); }

xmlrpc_c::value_boolean toRPCValue(bool value) { return xmlrpc_c::value_boolean(value); }

xmlrpc_c::value_string toRPCValue(const std::string& value) {
  return xmlrpc_c::value_string(value);
}

xmlrpc_c::value_struct toRPCValue(const Pose& pose) {
  // The map keys the struct members by name; the six names are distinct, so each emplace adds
  // exactly one member.
  std::map<std::string, xmlrpc_c::value> members;
  members.emplace("x", xmlrpc_c::value_double(pose.x()));
  members.emplace("y", xmlrpc_c::value_double(pose.y()));
  members.emplace("z", xmlrpc_c::value_double(pose.z()));
  members.emplace("rx", xmlrpc_c::value_double(pose.rx()));
  members.emplace("ry", xmlrpc_c::value_double(pose.ry()));
  members.emplace("rz", xmlrpc_c::value_double(pose.rz()));
  return xmlrpc_c::value_struct(members);
}

xmlrpc_c::value_array toRPCValue(const std::vector<Pose>& poses) {
  std::vector<xmlrpc_c::value> elements;
  // Reserving poses.size() slots up front means push_back never reallocates inside the loop.
  elements.reserve(poses.size());
  for (const Pose& pose : poses) {
    elements.push_back(toRPCValue(pose));
  }
  return xmlrpc_c::value_array(elements);
}

Pose rpcValueToPose(std::map<std::string, xmlrpc_c::value> members) {
  // One statement per member: the look-up and conversion of one name must
  // finish before the next name is looked up, so that the first failing
  // name decides the error.
  const double x = xmlrpc_c::value_double(members.at("x"));
  const double y = xmlrpc_c::value_double(members.at("y"));
  const double z = xmlrpc_c::value_double(members.at("z"));
  const double rx = xmlrpc_c::value_double(members.at("rx"));
  const double ry = xmlrpc_c::value_double(members.at("ry"));
  const double rz = xmlrpc_c::value_double(members.at("rz"));
  return Pose(x, y, z, rx, ry, rz);
}
