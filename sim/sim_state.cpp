/*
 * Turns the text file named by QV_SIM_STATE into a State and answers typed lookups on it.
 * load_state reads the whole file, splits it into key=value lines, sends eeprom.N keys to the byte
 * array and checks the others against the key table, whose kind picks the parser. Lines that fail
 * are collected and handed to report, which prints them once per change. The lookups go through
 * value_of, which falls back to the table's default, parsed by the same code as a file value. A
 * State is a snapshot owned by the caller; what outlives a call is the last reported identity,
 * guarded by its mutex.
 */
#include "sim_state.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qvsim {
namespace {

struct KeyInfo {
    const char* name;
    Kind kind;
    const char* fallback;  // parsed like a file value; "" for date means the clock
};

// Keep in step with sim/README.md.
const KeyInfo kKeys[] = {
    {"device_name", Kind::Text, "QV-SIM-0001"},
    {"player_name", Kind::Text, "Lobby Player"},
    {"resolution", Kind::Text, "1920x1080"},
    {"ntp_server", Kind::Text, "192.168.0.1"},
    {"fw_version", Kind::Text, "1.0.0"},
    {"schedule_file", Kind::Text, ""},
    {"dns_server", Kind::Text, "192.168.0.1"},
    {"server_ip", Kind::Text, "127.0.0.1"},
    {"syslog_file", Kind::Text, "/tmp/eventlog_mem.xml"},
    {"time_zone", Kind::Text, "GMT+0"},
    {"company", Kind::Text, "Example Company"},
    {"location", Kind::Text, "Main Hall"},
    {"description", Kind::Text, "Development player"},
    {"ip", Kind::Text, "192.168.0.100"},
    {"mac", Kind::Text, "00:11:22:33:44:55"},
    {"mask", Kind::Text, "255.255.255.0"},
    {"gateway", Kind::Text, "192.168.0.1"},
    {"dhcp", Kind::Integer, "1"},
    {"server_port", Kind::Integer, "0"},
    {"memory_usage", Kind::Integer, "25"},
    {"ntp_on", Kind::Integer, "0"},
    {"dst_on", Kind::Integer, "0"},
    {"monitor_status", Kind::Integer, "1"},
    {"play_status", Kind::Integer, "1"},
    {"start_player_result", Kind::Integer, "0"},
    {"kernel_version", Kind::Version, "2.6"},
    {"loader_version", Kind::Version, "1.0"},
    {"space_total", Kind::Float, "1048576"},
    {"space_used", Kind::Float, "262144"},
    {"date", Kind::Date, ""},
};

// Exact, case-sensitive match. The result points into the static table, so it stays valid and is
// not to be freed; null means an unknown key.
const KeyInfo* find_key(const std::string& name) {
    for (const KeyInfo& k : kKeys)
        if (name == k.name) return &k;
    return nullptr;
}

// Newline is not in the set because load_state has already split at it; '\r' is, so files with
// CRLF line ends read the same.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The whole string has to be a number: "12x" stops strtol at 'x' and fails. strtol would skip
// leading blanks by itself, hence the test of v[0]. The int limits matter because callers narrow
// the long to int.
bool parse_integer(const std::string& v, long* out) {
    if (v.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < INT_MIN || n > INT_MAX || is_blank(v[0])) return false;
    *out = n;
    return true;
}

// Decimal or 0x hexadecimal, 0..max.
bool parse_byte_like(const std::string& v, long max, long* out) {
    int base = 10;
    std::string digits = v;
    // "0x1F" goes on as "1F" in base 16 and gives 31. A bare "0x" is too short for this branch and
    // fails as decimal at the 'x'; "010" is decimal 10, not octal.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        digits = v.substr(2);
    }
    // Stops a sign or a blank, which strtol would accept. A letter in a decimal value passes here
    // but is refused below, since strtol then leaves it unread.
    if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0]))) return false;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(digits.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || n < 0 || n > max) return false;
    *out = n;
    return true;
}

// strtof also understands "inf" and "nan"; the isfinite test turns them away, so a stored number
// is always finite.
bool parse_float(const std::string& v, float* out) {
    if (v.empty() || is_blank(v[0])) return false;
    errno = 0;
    char* end = nullptr;
    float f = std::strtof(v.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(f)) return false;
    *out = f;
    return true;
}

// Digits only, no sign, and a range running past the end fails instead of being read. The callers
// ask for at most 6 digits, so n stays below 1000000 and cannot overflow.
bool parse_digits(const std::string& v, std::size_t from, std::size_t count, int* out) {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (i >= v.size() || v[i] < '0' || v[i] > '9') return false;
        n = n * 10 + (v[i] - '0');
    }
    *out = n;
    return true;
}

bool parse_version(const std::string& v, int* major, int* minor) {
    std::size_t dot = v.find('.');
    // Needs 1 to 6 characters on each side of the first dot. "2.10" gives 2 and 10; "1.0.3" fails
    // later, because the second dot is not a digit.
    if (dot == 0 || dot == std::string::npos || dot + 1 >= v.size() || dot > 6 || v.size() - dot - 1 > 6) return false;
    return parse_digits(v, 0, dot, major) && parse_digits(v, dot + 1, v.size() - dot - 1, minor);
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(int y, int m, int d) {
    // Years are counted from March, so that a leap day is the last day of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // Day of the March-based year, from 0: 1 March gives 2 / 5 = 0 and 1 April gives 155 / 5 = 31.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "YYYY-MM-DD HH:MM:SS", exactly.
bool parse_date(const std::string& v, std::tm* out) {
    int y, mo, d, h, mi, s;
    // The length is tested first, which makes the fixed indexes after it valid.
    if (v.size() != 19 || v[4] != '-' || v[7] != '-' || v[10] != ' ' || v[13] != ':' || v[16] != ':') return false;
    if (!parse_digits(v, 0, 4, &y) || !parse_digits(v, 5, 2, &mo) || !parse_digits(v, 8, 2, &d) ||
        !parse_digits(v, 11, 2, &h) || !parse_digits(v, 14, 2, &mi) || !parse_digits(v, 17, 2, &s))
        return false;
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || mo < 1 || mo > 12 || d < 1) return false;
    // 2024-02-29 passes, 2023-02-29 and 1900-02-29 do not.
    if (d > kMonthDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return false;
    // Second 60 is let through for a leap second, as std::tm allows. No test for negatives is
    // needed, as parse_digits cannot produce them.
    if (h > 23 || mi > 59 || s > 60) return false;
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    const long days = days_from_civil(y, mo, d);
    // Days before 1970 are negative and so is their remainder, down to -6; adding 11 makes it
    // positive and shifts day 0 to 11 % 7 = 4, Thursday. Day -1 gives 10 % 7 = 3, Wednesday.
    t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t.tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1));
    t.tm_isdst = 0;
    *out = t;
    return true;
}

// Parses one value of a known key; false when it does not parse.
bool parse_value(const KeyInfo& k, const std::string& v, Value* out) {
    // Set for each kind, so text() also works on a number or a date and gives it as written.
    out->text = v;
    switch (k.kind) {
        // An empty value is accepted too: "device_name=" sets an empty name and does not bring
        // back the default.
        case Kind::Text: return true;
        case Kind::Integer: return parse_integer(v, &out->integer);
        case Kind::Float: return parse_float(v, &out->number);
        case Kind::Version: return parse_version(v, &out->major, &out->minor);
        case Kind::Date:
            if (v == "none") {
                out->date_none = true;
                return true;
            }
            return parse_date(v, &out->date);
    }
    return false;
}

// "bad integer for server_port: \"abc\"", with a hint of the form when it helps.
std::string bad_value(Kind kind, const std::string& key, const std::string& value) {
    std::string what;
    switch (kind) {
        case Kind::Integer: what = "bad integer for " + key; break;
        case Kind::Float: what = "bad number for " + key; break;
        case Kind::Version: what = "bad version for " + key + " (want major.minor)"; break;
        case Kind::Date: what = "bad date for " + key + " (want YYYY-MM-DD HH:MM:SS or none)"; break;
        case Kind::Text: what = "bad value for " + key; break;
    }
    return what + ": \"" + value + "\"";
}

// Appends until read returns 0. After a failure content may hold a part of the file, so it counts
// only when the result is true.
bool read_file(const char* path, std::string* content, int* error) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // errno is saved before close, which may overwrite it.
        if (n < 0) {
            *error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content->append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Every call re-reads the file; its complaints are printed only when the file
// (or its name) changed since the last call, so a loop of calls does not flood.
std::mutex g_report_mutex;
// Path and full content of the last load, not a hash. Only one is remembered, so going from one
// file to another and back prints the complaints again.
std::string g_last_reported;

// A file without complaints also replaces the identity, so a mistake that is corrected and then
// made again is reported again. Printing under the lock keeps the lines of two threads apart.
void report(const char* who, const std::string& identity, const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lock(g_report_mutex);
    if (identity == g_last_reported) return;
    g_last_reported = identity;
    for (const std::string& line : lines) std::fprintf(stderr, "%s: %s\n", who, line.c_str());
}

}  // namespace

State load_state(const char* who) {
    State state;
    const char* path = std::getenv("QV_SIM_STATE");
    if (path == nullptr || *path == '\0') return state;

    std::string content;
    int error = 0;
    if (!read_file(path, &content, &error)) {
        const std::string line = std::string(path) + ": cannot read: " + std::strerror(error);
        // The '\1' sets a failed read apart from a file whose content happens to be the same text.
        // A different error changes the line and is therefore printed anew.
        report(who, std::string(path) + '\0' + '\1' + line, {line});
        return state;
    }

    std::vector<std::string> complaints;
    std::size_t start = 0;
    // Blank and comment lines count as well, so the number matches an editor's. A final newline
    // adds no extra line, because start then equals the size.
    for (int number = 1; start < content.size(); ++number) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string raw = content.substr(start, end - start);
        start = end + 1;

        const std::string line = trim(raw);
        // '#' starts a comment only at the beginning of a line; in "location=Hall # 2" it is part
        // of the value.
        if (line.empty() || line[0] == '#') continue;
        const std::string where = std::string(path) + ":" + std::to_string(number) + ": ";
        // The first "=" divides the line, so a value may contain more of them.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            complaints.push_back(where + "no \"=\" in line: \"" + line + "\"");
            continue;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));

        if (key.compare(0, 7, "eeprom.") == 0) {
            long address = 0, byte = 0;
            if (!parse_byte_like(key.substr(7), 255, &address)) {
                complaints.push_back(where + "EEPROM address out of range (0..255): \"" + key + "\"");
            } else if (!parse_byte_like(value, 255, &byte)) {
                complaints.push_back(where + "bad byte for " + key + " (want 0..255): \"" + value + "\"");
            } else {
                // A later line for the same address wins, while a bad one leaves the earlier byte
                // in place.
                state.eeprom[static_cast<std::size_t>(address)] = static_cast<int>(byte);
            }
            continue;
        }
        const KeyInfo* info = find_key(key);
        if (info == nullptr) {
            complaints.push_back(where + "unknown key \"" + key + "\"");
            continue;
        }
        // Fresh for each line: a parser that fails halfway leaves its traces here, and an earlier
        // good value of the key stays.
        Value parsed;
        if (!parse_value(*info, value, &parsed)) {
            complaints.push_back(where + bad_value(info->kind, key, value));
            continue;
        }
        state.values[key] = parsed;  // a later line for the same key wins
    }
    report(who, std::string(path) + '\0' + content, complaints);
    return state;
}

namespace {

// A key that is in neither the file nor the table gives an empty Value: empty text and zeros.
Value value_of(const State& s, const char* key) {
    auto it = s.values.find(key);
    if (it != s.values.end()) return it->second;
    Value v;
    const KeyInfo* info = find_key(key);
    // A date has no default to parse; whoever needs it has to look in values to tell an absent
    // date from a set one.
    if (info != nullptr && info->kind != Kind::Date) parse_value(*info, info->fallback, &v);
    return v;
}

}  // namespace

std::string text(const State& s, const char* key) { return value_of(s, key).text; }
long integer(const State& s, const char* key) { return value_of(s, key).integer; }
float number(const State& s, const char* key) { return value_of(s, key).number; }

void version(const State& s, const char* key, int* major, int* minor) {
    const Value v = value_of(s, key);
    if (major != nullptr) *major = v.major;
    if (minor != nullptr) *minor = v.minor;
}

// With size 4, "abcdef" becomes "abc" and the terminator. The cut is made by bytes and may split a
// UTF-8 character. A null buffer or size 0 is left alone, which also keeps size - 1 from wrapping.
void put_text(char* buffer, std::size_t size, const std::string& text) {
    if (buffer == nullptr || size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace qvsim
