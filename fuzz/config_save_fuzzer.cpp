// Fuzz target: Config::Save, then Config::Load of what it wrote.
//
// The input is decoded into a sequence of adds (a kind, a key, a value),
// with a save now and then, which go to a Config::Save and to a model of
// the document kept here: keys and strings cut at their first zero byte, a
// present key removed by moving the last member into its place, the new
// member appended. After the last save the file must hold nothing but
// compact JSON with the model's members in the model's order, each double
// read back exactly by a correctly rounding parser; and Config::Load must
// read each member back through the getter of its type and refuse it
// through the other three.
#include <fuzzer/FuzzedDataProvider.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/config.h"
#include "fuzz/check.h"
#include "fuzz/json_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

enum class Kind { String, Int, Double, Bool };

struct Member {
  std::string key;
  Kind kind;
  std::string text;
  int integer;
  double real;
  bool boolean;
};

// What the document keeps of a caller's key or string.
std::string cutAtZero(const std::string& bytes) { return std::string(bytes.c_str()); }

void replaceOrAppend(std::vector<Member>& model, Member member) {
  member.key = cutAtZero(member.key);
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (model[i].key == member.key) {
      model[i] = model.back();
      model.pop_back();
      break;
    }
  }
  model.push_back(member);
}

// Calls `get` for `key`, which must throw "Value \"<key>\" is not <type>".
template <typename Get>
void checkRefused(Get get, const std::string& key, const char* type) {
  try {
    get();
    FUZZ_CHECK(false);
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(hasMessage(e, "Value \"" + key + "\" is not " + type));
  }
}

void checkReadBack(const Config::Load& config, const Member& m) {
  const std::string& k = m.key;
  if (m.kind == Kind::Int) {
    FUZZ_CHECK(config.getInt(k) == m.integer);
  } else {
    checkRefused([&] { return config.getInt(k); }, k, "int");
  }
  if (m.kind == Kind::Double) {
    FUZZ_CHECK(sameBits(config.getDouble(k), m.real));
  } else {
    checkRefused([&] { return config.getDouble(k); }, k, "double");
  }
  if (m.kind == Kind::Bool) {
    FUZZ_CHECK(config.getBool(k) == m.boolean);
  } else {
    checkRefused([&] { return config.getBool(k); }, k, "bool");
  }
  if (m.kind == Kind::String) {
    FUZZ_CHECK(config.getString(k) == m.text);
  } else {
    checkRefused([&] { return config.getString(k); }, k, "string");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TempDir dir;
  static const std::string path = dir.file("config.json");

  FuzzedDataProvider input(data, size);
  Config::Save save;
  std::vector<Member> model;
  while (input.remaining_bytes() > 0) {
    // Now and then a save in between, whose text the last save replaces.
    if (input.ConsumeIntegralInRange(0, 15) == 0) {
      save.save(path);
      continue;
    }
    Member m{};
    m.kind = input.PickValueInArray({Kind::String, Kind::Int, Kind::Double, Kind::Bool});
    // Short keys, so that the input often names a key again.
    m.key = input.ConsumeRandomLengthString(4);
    switch (m.kind) {
      case Kind::String:
        m.text = input.ConsumeRandomLengthString(64);
        save.add(m.key, m.text);
        m.text = cutAtZero(m.text);
        break;
      case Kind::Int:
        m.integer = input.ConsumeIntegral<int>();
        save.add(m.key, m.integer);
        break;
      case Kind::Double: {
        // Any bit pattern: subnormals, negative zero, extreme exponents.
        const uint64_t bits = input.ConsumeIntegral<uint64_t>();
        std::memcpy(&m.real, &bits, sizeof m.real);
        // JSON has no form for these; save() refuses a document with one.
        if (!std::isfinite(m.real)) continue;
        save.add(m.key, m.real);
        break;
      }
      case Kind::Bool:
        m.boolean = input.ConsumeBool();
        save.add(m.key, m.boolean);
        break;
    }
    replaceOrAppend(model, m);
  }
  save.save(path);

  // Read back with correctly rounded conversion, every double is the one
  // added: its digits read back as the same double. The text is compact:
  // writing its parse again gives the same bytes.
  const std::string text = slurp(path);
  rapidjson::Document written;
  parseJsonBytes<rapidjson::kParseFullPrecisionFlag>(&written, text.data(), text.size());
  FUZZ_CHECK(!written.HasParseError() && written.IsObject());
  rapidjson::StringBuffer rewritten;
  rapidjson::Writer<rapidjson::StringBuffer> writer(rewritten);
  written.Accept(writer);
  FUZZ_CHECK(text == std::string(rewritten.GetString(), rewritten.GetSize()));

  // The members in the model's order, each of the kind it was added with.
  FUZZ_CHECK(written.MemberCount() == model.size());
  std::size_t i = 0;
  for (const auto& member : written.GetObject()) {
    const Member& m = model[i++];
    FUZZ_CHECK(std::string(member.name.GetString(), member.name.GetStringLength()) == m.key);
    FUZZ_CHECK(member.value.IsString() == (m.kind == Kind::String));
    FUZZ_CHECK(member.value.IsInt() == (m.kind == Kind::Int));
    FUZZ_CHECK(member.value.IsDouble() == (m.kind == Kind::Double));
    FUZZ_CHECK(member.value.IsBool() == (m.kind == Kind::Bool));
    if (m.kind == Kind::Double) FUZZ_CHECK(sameBits(member.value.GetDouble(), m.real));
  }

  const Config::Load config(path);
  for (const Member& m : model) checkReadBack(config, m);
  return 0;
}
