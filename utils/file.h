// ReadOnlyFile: the whole content of one file as a byte string, descrambled
// by Decrypter when the file is stored scrambled.
//
// Only reads: the file is never created, written, truncated or locked. The
// object holds its path and flag and nothing else, and never changes after
// construction, so one object may be read from several threads at once.
#ifndef KELVO_UTILS_FILE_H_
#define KELVO_UTILS_FILE_H_

#include <string>

class ReadOnlyFile {
 public:
  // Copies `path` (absolute or relative, used as given) and stores
  // `encrypted`. Neither opens nor tests the file.
  ReadOnlyFile(const std::string& path, bool encrypted);

  // Opens the file afresh, resolving a relative path against the working
  // directory of this moment, and returns every byte of it as a new string;
  // when `encrypted` is set, Decrypter::decrypt() of that content instead.
  // The file is closed again on every way out.
  // Throws std::runtime_error "Unable to open file <path>" when the file
  // does not open, and "Unable to read file <path>" when reading fails after
  // the open (for instance when the path names a directory); nothing is
  // returned then.
  std::string read() const;

 private:
  std::string path;
  bool encrypted;
};

#endif  // KELVO_UTILS_FILE_H_
