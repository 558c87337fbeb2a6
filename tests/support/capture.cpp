/*
 * Points descriptors 1 and 2 at temporary files and reads these back in stop(), so output that
 * bypasses stdio is caught too. out() and err() stop the capture themselves.
 */
#include "support/capture.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace qvtest {
namespace {

int temp_file() {
    char name[] = "/tmp/qv-capture-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    // The open descriptor keeps the file alive without its name; closing it in stop() frees it.
    unlink(name);
    return fd;
}

std::string slurp(int fd) {
    std::string text;
    // Descriptors made by dup2 share one file offset, which stands after the last write.
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

Capture::Capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    file_out_ = temp_file();
    file_err_ = temp_file();
    dup2(file_out_, 1);
    dup2(file_err_, 2);
}

void Capture::stop() {
    if (stopped_) return;
    stopped_ = true;
    // Must come before dup2: text still buffered would otherwise go to the restored streams.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    out_ = slurp(file_out_);
    err_ = slurp(file_err_);
    for (int fd : {saved_out_, saved_err_, file_out_, file_err_}) close(fd);
}

Capture::~Capture() { stop(); }

const std::string& Capture::out() {
    stop();
    return out_;
}

const std::string& Capture::err() {
    stop();
    return err_;
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace qvtest
