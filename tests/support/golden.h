// Golden files: expected bytes kept under tests/golden. With QV_UPDATE_GOLDEN=1
// in the environment a mismatching file is rewritten instead (then review the
// diff before committing it).
#pragma once

#include <string>

namespace qvtest {

// Compares actual with the golden file tests/golden/<name>; placeholders such
// as @PORT@ in the file are replaced by the given values first.
void expect_golden(const std::string& name, const std::string& actual, const std::string& port = "");

}  // namespace qvtest
