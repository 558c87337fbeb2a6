/*
 * Small helpers that move whole files through memory in binary mode, so bytes and line endings
 * survive unchanged.
 */
#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace qvtest {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a failure at that late point, such as a full disk, still
    // shows in the stream state tested next.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
    return static_cast<bool>(out);
}

std::vector<std::string> file_names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qvtest
