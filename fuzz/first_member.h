// firstMember: the member lookup rule that Config::Load and extractPose
// share, written out plainly so that the targets can work out what to expect.
#ifndef KELVO_FUZZ_FIRST_MEMBER_H_
#define KELVO_FUZZ_FIRST_MEMBER_H_

#include <rapidjson/document.h>

#include <cstring>
#include <string>

// The value of the first member of `object` whose name equals `name` up to
// the name's first zero byte, or nullptr. Points into `object`.
inline const rapidjson::Value* firstMember(const rapidjson::Value::ConstObject& object,
                                           const std::string& name) {
  const std::size_t length = std::strlen(name.c_str());
  for (const auto& member : object) {
    if (member.name.GetStringLength() == length &&
        std::memcmp(member.name.GetString(), name.data(), length) == 0) {
      return &member.value;
    }
  }
  return nullptr;
}

#endif  // KELVO_FUZZ_FIRST_MEMBER_H_
