// The check every download makes of the record the host hands it, before
// reading any of its text fields.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/format_or_refuse.h"

namespace qv {

// A record's text field holds its terminator within the field.
template <std::size_t N>
bool is_terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

// A download's record is there and its name, ftpPath, ftpUser and ftpPwd are
// terminated; false, after the operation's refusal line, when not.
template <class Record>
bool usable_record(const Record* source, const char* operation) {
    if (source == nullptr) {
        print_refusal(operation, "no parameter record");
        return false;
    }
    if (!is_terminated(source->name) || !is_terminated(source->ftpPath) || !is_terminated(source->ftpUser) ||
        !is_terminated(source->ftpPwd)) {
        print_refusal(operation, "a text field of the record is not terminated");
        return false;
    }
    return true;
}

}  // namespace qv
