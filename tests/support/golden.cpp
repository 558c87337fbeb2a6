/*
 * Compares text with a stored file and reports a mismatch as a test failure, or rewrites the file
 * when the environment asks for it.
 */
#include "support/golden.h"

#include "support/files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace qvtest {

namespace {
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so replacing "1" by "11" cannot loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
}  // namespace

void expect_golden(const std::string& name, const std::string& actual, const std::string& port) {
    const std::string path = std::string(QV_SOURCE_DIR) + "/tests/golden/" + name;
    std::string expected = read_file(path);
    std::string with_port = expected;
    replace_all(with_port, "@PORT@", port);
    if (with_port == actual) return;
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::string templated = actual;
        // With port 2121, ":2121" becomes ":@PORT@", while 2121 without a colon stays. An empty
        // port would match every colon.
        if (!port.empty()) replace_all(templated, ":" + port, ":@PORT@");
        write_file(path, templated);
        return;
    }
    ADD_FAILURE() << "differs from golden file " << path << "\n--- expected\n"
                  << with_port << "\n--- actual\n"
                  << actual;
}

}  // namespace qvtest
