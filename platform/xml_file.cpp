#include "platform/xml_file.h"

#include <new>

#include "platform/regular_file.h"
#include "tinyxml.h"

namespace qv {

bool load_xml_file(TiXmlDocument& document, const char* path, long long max_bytes) {
    File file = open_regular_file(path);
    if (!file) return false;
    const long long size = file_size(file.get());
    if (size < 0 || size > max_bytes) return false;
    return document.LoadFile(file.get(), TIXML_DEFAULT_ENCODING);
}

bool load_xml_file_or_nothing(TiXmlDocument& document, const char* path, long long max_bytes) {
    try {
        return load_xml_file(document, path, max_bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace qv
