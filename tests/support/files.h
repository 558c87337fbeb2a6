// Whole-file reads and writes for the tests.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file's content; a file that cannot be written fails the test
// and gives false.
bool write_file(const std::string& path, const std::string& content);

// The names of the files in dir, sorted (a test's fixtures, replayed in order).
std::vector<std::string> file_names(const std::string& dir);

}  // namespace qvtest
