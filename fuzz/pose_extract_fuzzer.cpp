// Fuzz target: extractPose over every member of every object in a JSON
// document parsed from the input.
//
// Each call must return the pose that the first member of that name holds
// or throw the one message that the member's content calls for; what is
// expected is worked out here from the document itself.
#include <rapidjson/document.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/first_member.h"
#include "fuzz/json_bytes.h"
#include "utils/jsonparser.h"
#include "utils/pose.h"

namespace {

bool isPosition(const rapidjson::Value& v) { return v.IsDouble() || v.IsInt(); }

double valueOf(const rapidjson::Value& v) { return v.IsDouble() ? v.GetDouble() : static_cast<double>(v.GetInt()); }

// The message extractPose must throw for `name`, or "" when it must succeed.
std::string expectedFailure(const rapidjson::Value::ConstObject& object, const std::string& name) {
  const rapidjson::Value* value = firstMember(object, name);
  if (value == nullptr) return "Invalid pattern file (\"" + name + "\" does not exist)";
  if (!value->IsArray()) return "Invalid pattern file (\"" + name + "\" is not array)";
  if (value->Size() < 6) return "Invalid pattern file (\"" + name + "\" has fewer than 6 elements)";
  for (rapidjson::SizeType i = 0; i < 3; ++i) {
    if (!isPosition((*value)[i])) return "Invalid pattern file (position is not double)";
  }
  for (rapidjson::SizeType i = 3; i < 6; ++i) {
    if (!(*value)[i].IsInt()) return "Invalid pattern file (rotation is not int)";
  }
  return "";
}

void checkExtraction(const rapidjson::Value::ConstObject& object, const std::string& name) {
  const std::string failure = expectedFailure(object, name);
  try {
    const Pose pose = extractPose(object, name);
    FUZZ_CHECK(failure.empty());
    const rapidjson::Value& array = *firstMember(object, name);
    FUZZ_CHECK(sameBits(pose.x(), valueOf(array[0])));
    FUZZ_CHECK(sameBits(pose.y(), valueOf(array[1])));
    FUZZ_CHECK(sameBits(pose.z(), valueOf(array[2])));
    FUZZ_CHECK(sameBits(pose.rx(), array[3].GetInt()));
    FUZZ_CHECK(sameBits(pose.ry(), array[4].GetInt()));
    FUZZ_CHECK(sameBits(pose.rz(), array[5].GetInt()));
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(!failure.empty() && hasMessage(e, failure));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Iterative parsing, and the walk below keeps its own stack, so deep
  // nesting in the input cannot exhaust the target's stack.
  rapidjson::Document document;
  parseJsonBytes<rapidjson::kParseIterativeFlag>(&document, reinterpret_cast<const char*>(data), size);
  if (document.HasParseError()) return 0;

  std::vector<const rapidjson::Value*> pending{&document};
  while (!pending.empty()) {
    const rapidjson::Value* value = pending.back();
    pending.pop_back();
    if (value->IsArray()) {
      for (const auto& element : value->GetArray()) pending.push_back(&element);
    } else if (value->IsObject()) {
      const rapidjson::Value::ConstObject object = value->GetObject();
      checkExtraction(object, "");
      for (const auto& member : object) {
        checkExtraction(object, std::string(member.name.GetString(), member.name.GetStringLength()));
        pending.push_back(&member.value);
      }
    }
  }
  return 0;
}
