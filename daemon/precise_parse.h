// parsePrecisely: strict JSON into a document, with every real number
// converted to the double nearest to its literal.
//
// RapidJSON's default parse converts reals with a fast method that can miss
// the nearest double by a unit or two in the last place, so a double written
// by Config::Save would not always read back as itself; its full-precision
// mode is wrong outright for some long integer literals. Here RapidJSON still
// reads and checks the text and builds the document; each number reaches it
// as its literal, which gets the type the default parse would give it (an
// integer of some width, or a real) and, for a real, the value of a
// correctly rounding conversion.
//
// Free function without state: safe from several threads on distinct
// arguments.
#ifndef KELVO_DAEMON_PRECISE_PARSE_H_
#define KELVO_DAEMON_PRECISE_PARSE_H_

#include <rapidjson/document.h>
#include <rapidjson/filereadstream.h>

#include <cstddef>

// The deepest nesting of objects and arrays accepted, the root counting as
// one level. A configuration is a flat object; the bound only keeps a hostile
// text from costing memory and time without end.
constexpr std::size_t MAX_JSON_NESTING = 512;

// On success `document` holds the parsed root; a real below the range of a
// double reads as a zero of its sign. On any syntax error, a real whose
// nearest double is infinite (whether RapidJSON's own conversion refuses it
// or makes it infinite), or nesting deeper than MAX_JSON_NESTING, it keeps
// the value it had; the reason is not kept.
void parsePrecisely(rapidjson::FileReadStream& stream, rapidjson::Document* document);

#endif  // KELVO_DAEMON_PRECISE_PARSE_H_
