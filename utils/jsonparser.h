// Reading poses from pattern files: JSON objects in which a pose is a named
// member holding an array whose first six elements are x, y, z (each a real
// number or a signed 32-bit integer) and rx, ry, rz (each a signed 32-bit
// integer). Elements after the sixth are not read.
//
// Stateless; it only reads the object, so concurrent calls on one document
// are safe as long as nobody changes the document.
#ifndef KELVO_UTILS_JSONPARSER_H_
#define KELVO_UTILS_JSONPARSER_H_

#include <rapidjson/document.h>

#include <string>

#include "utils/pose.h"

// The pose stored under `name` in `object`. The name is matched byte for
// byte up to its first zero byte; of several members with that name, the
// first is used. The caller keeps the document alive and unchanged during
// the call. Throws std::runtime_error, with the whole name in the message,
//   "Invalid pattern file (\"<name>\" does not exist)" when there is no
//     such member,
//   "Invalid pattern file (\"<name>\" is not array)" when its value is not
//     an array,
//   "Invalid pattern file (\"<name>\" has fewer than 6 elements)",
// and then, checking x, y, z before rx, ry, rz,
//   "Invalid pattern file (position is not double)" for a position that is
//     neither a real number nor a 32-bit integer,
//   "Invalid pattern file (rotation is not int)" for a rotation that is not
//     a 32-bit integer.
Pose extractPose(const rapidjson::Value::ConstObject& object, const std::string& name);

#endif  // KELVO_UTILS_JSONPARSER_H_
