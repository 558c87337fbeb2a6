// A record's fixed text field, filled as the host fills it: cleared, then
// the value with its terminator. A value that does not fit fails the test
// and leaves the field as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace qvtest {

template <size_t N>
void set(char (&field)[N], const std::string& value) {
    ASSERT_LT(value.size(), N) << "a value for a " << N << "-byte field";
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), value.size());
}

}  // namespace qvtest
