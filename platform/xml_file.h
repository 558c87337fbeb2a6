// Loading an XML file from outside (a schedule, an update package, the
// emergency-text feed, an event log) with TinyXML, within a fixed size, so
// that TinyXML's tree (several times the file) cannot exhaust the player's
// memory.
#pragma once

#include <string>

class TiXmlDocument;

namespace qv {

// Loads a regular file of at most max_bytes, opened without blocking; false
// when it is missing, not a regular file, too large or not well-formed.
// bytes (when given) receives the file's bytes as the document was read from
// them. Memory exhausted while loading throws std::bad_alloc.
bool load_xml_file(TiXmlDocument& document, const char* path, long long max_bytes, std::string* bytes = nullptr);

// load_xml_file where memory exhausted reads as a file that is not loaded.
bool load_xml_file_or_nothing(TiXmlDocument& document, const char* path, long long max_bytes);

}  // namespace qv
