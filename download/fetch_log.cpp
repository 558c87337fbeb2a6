#include "download/fetch_log.h"

#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/regular_file.h"

namespace qv {
namespace {

constexpr std::size_t kMaxLogLine = 4096;  // longer lines are none of those looked at below

// Lines that end a try of a file without it: Wget ran out of tries, lost the
// control connection, had the data transfer aborted by the server, or could
// not write the file (its HTTP side's wording, kept for any command that
// uses it).
const char* const kTryFailures[] = {"Giving up.", "Control connection closed.", "Data transfer aborted.",
                                    "Cannot write to "};

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// "--TIME--  URL": the head of a try. TIME is 1.10's "HH:MM:SS" or 1.21's
// "YYYY-MM-DD HH:MM:SS"; the URL is the file's key in the verdict.
bool try_head(const char* line, std::string* url) {
    if (!starts_with(line, "--")) return false;
    const char* end = std::strstr(line + 2, "--  ");
    if (end == nullptr) return false;
    for (const char* c = line + 2; c < end; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c)) && *c != ':' && *c != '-' && *c != ' ') return false;
    }
    url->assign(end + 4);
    while (!url->empty() && (url->back() == '\n' || url->back() == '\r')) url->pop_back();
    return !url->empty();
}

// The local name after "=> ", without the quotes of either generation
// (`PATH', 'PATH', or the typographic ones).
bool local_name(const char* line, std::string* name) {
    const char* arrow = std::strstr(line, "=> ");
    if (arrow == nullptr || line[0] != ' ') return false;
    std::string text(arrow + 3);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (const char* open : {"\xe2\x80\x98", "`", "'", "\""}) {
        if (text.compare(0, std::strlen(open), open) == 0) {
            text.erase(0, std::strlen(open));
            break;
        }
    }
    for (const char* close : {"\xe2\x80\x99", "'", "\""}) {
        const std::size_t n = std::strlen(close);
        if (text.size() >= n && text.compare(text.size() - n, n, close) == 0) {
            text.erase(text.size() - n);
            break;
        }
    }
    *name = text;
    return !text.empty();
}

// Wget's own line about a local file that it could not open, write or read:
// "PATH: ERROR" (the system's error text, ", closing control connection."
// after it for a write), with PATH below the directory prefix.
bool local_file_error(const char* line, const std::string& local_prefix) {
    if (local_prefix.empty() || !starts_with(line, local_prefix.c_str())) return false;
    return std::strstr(line + local_prefix.size(), ": ") != nullptr;
}

// A number as Wget prints it: an optional minus, digits, thousands
// separators between them (1.10's "150,109"). Returns the end, or null.
const char* number_at(const char* text, long long* value) {
    const char* c = text;
    const bool negative = *c == '-';
    if (negative) ++c;
    if (!std::isdigit(static_cast<unsigned char>(*c))) return nullptr;
    long long v = 0;
    for (;; ++c) {
        if (std::isdigit(static_cast<unsigned char>(*c))) {
            if (v > (static_cast<long long>(1) << 56)) return nullptr;
            v = v * 10 + (*c - '0');
        } else if (*c == ',' && std::isdigit(static_cast<unsigned char>(c[1]))) {
            continue;
        } else {
            break;
        }
    }
    *value = negative ? -v : v;
    return c;
}

// " (TEXT)" as Wget adds a size in units after a number; returns the end.
const char* units_after(const char* c) {
    if (c[0] != ' ' || c[1] != '(') return c;
    const char* close = std::strchr(c + 2, ')');
    return close != nullptr ? close + 1 : c;
}

struct FileState {
    bool failed = false;
    bool larger_than_served = false;  // in its latest try
};

}  // namespace

// "Length: SIZE[ (UNITS)], REMAINDER[ (UNITS)] remaining[ (unauthoritative)]":
// 1.21 "Length: 150109 (147K), 0 remaining", the later 1.1x "..., 0 (0)
// remaining", 1.10 "Length: 150,109 (147K), 0 (0) remaining".
bool length_line_remainder(const char* line, long long* remainder) {
    if (!starts_with(line, "Length: ")) return false;
    long long size = 0;
    const char* c = number_at(line + 8, &size);
    if (c == nullptr) return false;
    c = units_after(c);
    if (!starts_with(c, ", ")) return false;
    c = number_at(c + 2, remainder);
    if (c == nullptr) return false;
    c = units_after(c);
    return starts_with(c, " remaining");
}

FetchLogVerdict judge_fetch_log(const char* path, const std::string& local_prefix) {
    FetchLogVerdict verdict;
    const File owned_log = open_regular_file(path);
    FILE* log = owned_log.get();
    if (log == nullptr) return verdict;
    std::map<std::string, FileState> files;  // by URL; "" for what stands before any try
    std::string current, current_local;
    FileState* state = &files[current];
    bool nothing_remained = false;
    // getline's buffer, freed however the loop is left (a failed allocation throws).
    struct Line {
        char* text = nullptr;
        ~Line() { std::free(text); }
    } owned_line;
    char*& line = owned_line.text;
    std::size_t capacity = 0;
    ssize_t length;
    int last_byte = -1;
    while ((length = getline(&line, &capacity, log)) >= 0) {
        if (length > 0) last_byte = static_cast<unsigned char>(line[length - 1]);
        if (static_cast<std::size_t>(length) > kMaxLogLine || std::strlen(line) != static_cast<std::size_t>(length))
            continue;
        std::string url, name;
        long long remainder = 0;
        if (try_head(line, &url)) {
            current = url;
            current_local.clear();
            state = &files[current];
            state->larger_than_served = false;
            nothing_remained = false;
        } else if (local_name(line, &name)) {
            current_local = name;
        } else if (length_line_remainder(line, &remainder)) {
            nothing_remained = remainder == 0;
            if (remainder < 0) {
                state->failed = state->larger_than_served = true;
                verdict.larger_than_served.push_back(current_local.empty() ? current : current_local);
            }
            verdict.last_file_whole = false;
        } else if (std::strstr(line, " saved [") != nullptr) {
            if (!state->larger_than_served) state->failed = false;
            verdict.last_file_whole = nothing_remained;
        } else if (local_file_error(line, local_prefix)) {
            state->failed = true;
        } else {
            for (const char* failure : kTryFailures) {
                if (std::strstr(line, failure) != nullptr) state->failed = true;
            }
        }
    }
    verdict.cut = last_byte >= 0 && last_byte != '\n';
    for (const auto& file : files) verdict.file_failed = verdict.file_failed || file.second.failed;
    return verdict;
}

}  // namespace qv
