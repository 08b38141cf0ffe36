// libexpat's own XML_SetHashSalt.
//
// The XML-RPC library's bundled parser exports a function of the same name
// that works on its own parser structure. In a program linked with both,
// which of the two an ordinary call reaches depends on the order in which
// the libraries were loaded, and the wrong one corrupts an expat parser. The
// function returned here is looked up in libexpat itself.
//
// Thread-safe: the lookup is made once, on the first call.
#ifndef KELVO_DAEMON_EXPAT_SALT_H_
#define KELVO_DAEMON_EXPAT_SALT_H_

#include <expat.h>

using SetHashSaltFunction = int (*)(XML_Parser parser, unsigned long salt);

// libexpat's XML_SetHashSalt, or null when libexpat is not loaded as a
// shared library or its function cannot be told apart from the other.
SetHashSaltFunction expatSetHashSalt();

#endif  // KELVO_DAEMON_EXPAT_SALT_H_
