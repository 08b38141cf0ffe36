/*
 * Looks up the named member and checks it step by step (present, an array, at least six elements,
 * numeric positions, integer rotations), throwing at the first failure, so that the final reads
 * never meet an unchecked element.
 */
#include "utils/jsonparser.h"

#include <stdexcept>

namespace {

constexpr rapidjson::SizeType kPoseElements = 6;

}  // namespace

Pose extractPose(const rapidjson::Value::ConstObject& object, const std::string& name) {
  if (!object.HasMember(name.c_str())) {
    throw std::runtime_error("Invalid pattern file (\"" + name + "\" does not exist)");
  }
  const rapidjson::Value& array = object[name.c_str()];
  if (!array.IsArray()) {
    throw std::runtime_error("Invalid pattern file (\"" + name + "\" is not array)");
  }
  // Indexing past the end of a RapidJSON array is undefined, so a short
  // array is refused before any element is read.
  if (array.Size() < kPoseElements) {
    throw std::runtime_error("Invalid pattern file (\"" + name + "\" has fewer than 6 elements)");
  }
  for (rapidjson::SizeType i = 0; i < 3; ++i) {
    if (!array[i].IsDouble() && !array[i].IsInt()) {
      throw std::runtime_error("Invalid pattern file (position is not double)");
    }
  }
  for (rapidjson::SizeType i = 3; i < kPoseElements; ++i) {
    if (!array[i].IsInt()) {
      throw std::runtime_error("Invalid pattern file (rotation is not int)");
    }
  }
  // GetDouble() also converts an integer element, so a position stored as 2 gives 2.0; each
  // rotation's int widens to double in the Pose constructor.
  return Pose(array[0].GetDouble(), array[1].GetDouble(), array[2].GetDouble(), array[3].GetInt(),
              array[4].GetInt(), array[5].GetInt());
}
