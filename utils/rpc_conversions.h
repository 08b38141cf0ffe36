// Conversions between the utilities' values and xmlrpc-c values.
//
// toRPCValue fixes the XML-RPC form of each kind of value: a scalar becomes
// the matching library value; a Pose becomes a struct of exactly six double
// members "x", "y", "z", "rx", "ry", "rz"; a list of poses becomes an array
// of such structs in list order. rpcValueToPose reads a Pose back from the
// members of such a struct.
//
// Free functions without state: they may be called from any thread. Every
// result is returned by value and owned by the caller. Errors raised by the
// library while building or converting a value reach the caller unchanged.
#ifndef KELVO_UTILS_RPC_CONVERSIONS_H_
#define KELVO_UTILS_RPC_CONVERSIONS_H_

#include <xmlrpc-c/base.hpp>

#include <map>
#include <string>
#include <vector>

#include "utils/pose.h"

xmlrpc_c::value_nil toRPCValue();
xmlrpc_c::value_int toRPCValue(int value);
xmlrpc_c::value_double toRPCValue(double value);
xmlrpc_c::value_boolean toRPCValue(bool value);
// The string's bytes unchanged.
xmlrpc_c::value_string toRPCValue(const std::string& value);
// Each field travels as a double, whole numbers too.
xmlrpc_c::value_struct toRPCValue(const Pose& pose);
// An empty list gives an empty array.
xmlrpc_c::value_array toRPCValue(const std::vector<Pose>& poses);

// A string literal would otherwise convert to bool, not to std::string, and
// silently become the boolean true; call with a std::string instead.
void toRPCValue(const char* value) = delete;

// The Pose held by the struct members `members` (the caller's map is not
// touched). Members are read in the order x, y, z, rx, ry, rz, each looked
// up and converted before the next: the first missing name raises
// std::out_of_range "map::at"; the first member that the library refuses to
// convert to a double (any kind other than double, integers included)
// raises the library's error. Members of other names are ignored.
Pose rpcValueToPose(std::map<std::string, xmlrpc_c::value> members);

#endif  // KELVO_UTILS_RPC_CONVERSIONS_H_
