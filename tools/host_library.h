// What qvhost needs around the library it loads: the loader, the two ways a
// run fails, and the quoting and number parsing of its command line and output.
#pragma once

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace qvhost {

// A bad command line: exit 2, before anything is loaded.
struct UsageError {
    std::string message;
};
// The library, a symbol or the status area is not usable: exit 1.
struct RuntimeError {
    std::string message;
};

[[noreturn]] inline void usage_error(std::string message) { throw UsageError{std::move(message)}; }
[[noreturn]] inline void runtime_error(std::string message) { throw RuntimeError{std::move(message)}; }

// Text as a C-style quoted string on one line, so that every output line of
// qvhost stays one line whatever the library hands back.
inline std::string quote(const char* text, std::size_t length) {
    std::string out = "\"";
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

inline std::string quote(const char* text) { return quote(text, std::strlen(text)); }

// Strict decimal: optional sign, digits only, within [low, high].
inline bool parse_decimal(const std::string& text, long long low, long long high, long long* value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == text.size()) return false;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

class Library {
public:
    explicit Library(std::string path) : path_(std::move(path)) {}

    void open() {
        if (handle_ != nullptr) return;
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            runtime_error("cannot load " + path_ + ": " + (why != nullptr ? why : "unknown error"));
        }
    }

    void* symbol(const char* symbol, const char* name) {
        open();
        dlerror();
        void* address = dlsym(handle_, symbol);
        if (address == nullptr) {
            runtime_error(std::string("symbol ") + symbol + " (" + name + ") is missing from " + path_);
        }
        return address;
    }

    template <class Fn>
    Fn function(const char* symbol, const char* name) {
        return reinterpret_cast<Fn>(this->symbol(symbol, name));
    }

    // The library's own entry point by its table name, for the helpers that
    // qvhost needs around a call (list building and release).
    template <class Fn>
    Fn helper(const char* name);

private:
    std::string path_;
    void* handle_ = nullptr;  // never closed: the library may leave a thread running
};

}  // namespace qvhost
