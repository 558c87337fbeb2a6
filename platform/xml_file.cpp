#include "platform/xml_file.h"

#include <cstdio>
#include <new>

#include "platform/regular_file.h"
#include "tinyxml.h"

namespace qv {

bool load_xml_file(TiXmlDocument& document, const char* path, long long max_bytes, std::string* bytes) {
    File file = open_regular_file(path);
    if (!file) return false;
    const long long size = file_size(file.get());
    if (size < 0 || size > max_bytes) return false;
    if (!document.LoadFile(file.get(), TIXML_DEFAULT_ENCODING)) return false;
    if (bytes == nullptr) return true;
    // Read again from the same open file: the same bytes, whatever has been
    // renamed over the path meanwhile.
    bytes->assign(static_cast<std::size_t>(size), '\0');
    std::rewind(file.get());
    return size == 0 || std::fread(&(*bytes)[0], 1, bytes->size(), file.get()) == bytes->size();
}

bool load_xml_file_or_nothing(TiXmlDocument& document, const char* path, long long max_bytes) {
    try {
        return load_xml_file(document, path, max_bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace qv
