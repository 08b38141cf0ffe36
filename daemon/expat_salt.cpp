#include "daemon/expat_salt.h"

#include <dlfcn.h>

namespace {

// The shared library that Debian's libexpat1 installs; its name has been the
// same since expat 2.0.
const char* const EXPAT_SONAME = "libexpat.so.1";

SetHashSaltFunction lookUp() {
  // RTLD_NOLOAD: only the copy that this program already uses will do.
  void* expat = dlopen(EXPAT_SONAME, RTLD_NOW | RTLD_NOLOAD);
  if (expat == nullptr) return nullptr;
  // Looked up through the handle, a name is searched in libexpat first.
  void* setHashSalt = dlsym(expat, "XML_SetHashSalt");
  void* parserCreate = dlsym(expat, "XML_ParserCreate");
  dlclose(expat);  // Drops the reference taken above; libexpat stays loaded.
  // The parser functions this program calls must be that library's too (a
  // static copy of expat, say, would have a parser of another layout).
  if (setHashSalt == nullptr || parserCreate != reinterpret_cast<void*>(&XML_ParserCreate)) return nullptr;
  return reinterpret_cast<SetHashSaltFunction>(setHashSalt);
}

}  // namespace

SetHashSaltFunction expatSetHashSalt() {
  static const SetHashSaltFunction function = lookUp();
  return function;
}
