#include "utils/file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "utils/decrypter.h"

namespace {

// First buffer for a file whose size is not known in advance (pipes, /proc).
constexpr std::size_t kInitialChunk = 8192;

// The size the file system reports for `path`, or 0 when it reports none
// (not a regular file). Only a hint for the first buffer: the file is read
// to its end whatever it says, so a file that changes size in between is
// still read whole.
std::size_t sizeHint(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size >= std::numeric_limits<std::size_t>::max()) {
    return 0;
  }
  return static_cast<std::size_t>(size);
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path, bool encrypted)
    : path(path), encrypted(encrypted) {}

std::string ReadOnlyFile::read() const {
  std::ifstream file(path, std::ios_base::in);
  if (!file.is_open()) {
    throw std::runtime_error("Unable to open file " + path);
  }

  // One byte beyond the reported size lets the first read meet the end of
  // the file, so a file of unchanged size takes a single buffer. Large reads
  // go from the file straight into the string, past the stream's own buffer.
  std::string content(std::max(sizeHint(path) + 1, kInitialChunk), '\0');
  std::size_t filled = 0;
  for (;;) {
    file.read(&content[filled], static_cast<std::streamsize>(content.size() - filled));
    filled += static_cast<std::size_t>(file.gcount());
    // A failing read(2) reaches the stream as badbit, the end of the file as
    // eofbit; only the end may stop the loop quietly.
    if (file.bad()) {
      throw std::runtime_error("Unable to read file " + path);
    }
    if (file.eof()) {
      break;
    }
    content.resize(content.size() * 2);
  }
  content.resize(filled);

  if (encrypted) {
    return Decrypter().decrypt(std::move(content));
  }
  return content;
}
