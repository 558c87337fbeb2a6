#include "download/remote_path.h"

#include <cstdio>
#include <cstring>

namespace qv {

namespace {

// Read by Wget in any part of the path: its escape, the start of the
// parameters and of the fragment.
bool is_url_delimiter(char c) { return c == '%' || c == ';' || c == '#'; }

// Read by Wget as a pattern in the path's last part ("\" escapes in fnmatch).
bool is_pattern_character(char c) { return c == '[' || c == ']' || c == '*' || c == '?' || c == '\\'; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string url_path_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t last_part = slash == std::string::npos ? 0 : slash + 1;
    std::string url;
    url.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (is_url_delimiter(c)) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            url += escape;
        } else if (i >= last_part && is_pattern_character(c)) {
            // A bracket expression holding only c; "\" doubled, as a lone one would escape the "]".
            url += '[';
            url += c == '\\' ? "\\\\" : std::string(1, c);
            url += ']';
        } else {
            url += c;
        }
    }
    return url;
}

const char* why_not_fetchable_as_written(const std::string& path) {
    if (path.find_first_of("\r\n") != std::string::npos)
        return "holds a line break, which the fetch command would send as a blank";
    const std::size_t slash = path.rfind('/');
    for (std::size_t i = slash == std::string::npos ? 0 : slash + 1; i + 2 < path.size(); ++i) {
        if (path[i] == '%' && is_hex_digit(path[i + 1]) && is_hex_digit(path[i + 2]))
            return "would be read by the fetch command as an escape";
    }
    return nullptr;
}

bool fetchable_as_written(const char* operation, const char* what, const char* name, const std::string& path) {
    const char* why = why_not_fetchable_as_written(path);
    if (why == nullptr) return true;
    std::printf("Debug:%s() refused: %s \"%s\" %s, passed over\n", operation, what, name, why);
    return false;
}

std::string last_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int directory_level(const char* text) {
    const std::size_t length = std::strlen(text);
    int level = 0;
    for (std::size_t i = 0; i + 1 < length; ++i) level += text[i] == '/';
    return level;
}

}  // namespace qv
