// parseJsonBytes: parses bytes in memory exactly as a file stream hands
// them to the parser.
//
// The parser's own Parse(text, length) reads through a stream that skips
// each of the bytes EF, BB and BF at the start on its own, so it would take
// a byte-order mark, or a stray BF, that a file stream keeps; the targets
// need the reading that the code under test gets from its files.
#ifndef KELVO_FUZZ_JSON_BYTES_H_
#define KELVO_FUZZ_JSON_BYTES_H_

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cstddef>

template <unsigned parseFlags = rapidjson::kParseDefaultFlags>
void parseJsonBytes(rapidjson::Document* document, const char* bytes, std::size_t size) {
  rapidjson::MemoryStream stream(bytes, size);
  document->ParseStream<parseFlags>(stream);
}

#endif  // KELVO_FUZZ_JSON_BYTES_H_
