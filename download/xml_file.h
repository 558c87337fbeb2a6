// Loading an XML file from outside (a schedule, an update package) with
// TinyXML, within a fixed size.
#pragma once

#include <cstddef>

class TiXmlDocument;

namespace qv {

// Far above any real schedule or package list (a schedule of a thousand
// programs is some 300 KiB): a larger file is not loaded at all, so that
// TinyXML's tree (several times the file) cannot exhaust the player's memory.
constexpr long kMaxXmlFileBytes = 2L * 1024 * 1024;

// Loads a regular file of at most kMaxXmlFileBytes; false when it is missing,
// not a regular file, too large, not well-formed, or does not fit in memory.
bool LoadXmlFile(TiXmlDocument& document, const char* path);

}  // namespace qv
