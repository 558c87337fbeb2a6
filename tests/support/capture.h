// Captures what the library writes to standard output and standard error.
#pragma once

#include <string>

namespace qvtest {

class Capture {
public:
    Capture();   // starts capturing both streams
    ~Capture();  // restores them
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Stops capturing (once) and keeps what was written.
    void stop();
    const std::string& out();
    const std::string& err();

private:
    int saved_out_ = -1, saved_err_ = -1;
    int file_out_ = -1, file_err_ = -1;
    bool stopped_ = false;
    std::string out_, err_;
};

// Number of non-overlapping occurrences of needle in text.
int count(const std::string& text, const std::string& needle);

}  // namespace qvtest
