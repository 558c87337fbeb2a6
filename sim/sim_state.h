// The stand-ins' state: the file named by QV_SIM_STATE, read afresh on every
// call so that a test or a person can change the player between two calls.
// Shared by both stand-in libraries (linked into each, hidden in both).
#pragma once

#include <array>
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace qvsim {

enum class Kind { Text, Integer, Float, Version, Date };

// One key as it was read from the file; absent keys have no entry.
struct Value {
    std::string text;     // Text: the trimmed value
    long integer = 0;     // Integer
    float number = 0.0f;  // Float
    int major = 0;        // Version
    int minor = 0;
    bool date_none = false;  // Date: "none"
    std::tm date{};          // Date: the parsed time
};

struct State {
    std::map<std::string, Value> values;
    std::array<std::optional<int>, 256> eeprom;
};

// Reads QV_SIM_STATE (or nothing when it is unset or empty). Bad lines and an
// unreadable file are reported on standard error, prefixed with `who`, once per
// content of the file and process; the good lines still count.
State load_state(const char* who);

// The value of a key, or its default when the file does not set it.
std::string text(const State& s, const char* key);
long integer(const State& s, const char* key);
float number(const State& s, const char* key);
void version(const State& s, const char* key, int* major, int* minor);

// Copies text into a buffer of size bytes, cut to fit, always terminated.
void put_text(char* buffer, std::size_t size, const std::string& text);

}  // namespace qvsim
