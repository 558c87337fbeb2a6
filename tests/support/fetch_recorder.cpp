/*
 * Puts a shell script named zxwget first on PATH to stand in for the fetch command. The script and
 * this class talk only through files in kDir: count numbers the runs, args.N keeps the arguments
 * of run N, log.N or log.last is what the run copies to its -o file, and hold makes it wait. The
 * directory is fixed and emptied by the constructor, so only one recorder can be in use at a time.
 */
#include "support/fetch_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/files.h"

namespace qvtest {

// Compared by content in the constructor; a run given this leaves its log file unwritten.
const char kNoLog[] = "\x01(no log)";

namespace {

const char kDir[] = "/tmp/qv-fetch-recorder";

// The recording command. Arguments one per line in args.N (the tests' values
// hold no line feed).
const char kScript[] = R"(#!/bin/sh
dir=/tmp/qv-fetch-recorder
n=$(($(cat "$dir/count") + 1))
echo "$n" >"$dir/count"
: >"$dir/args.$n"
log=
for a in "$@"; do
    printf '%s\n' "$a" >>"$dir/args.$n"
    case $a in -o*) log=${a#-o} ;; esac
done
while [ -e "$dir/hold" ]; do sleep 0.01; done
if [ -e "$dir/url_counts" ]; then
    url=$1
    case $url in
        *.xml|*.she) files=1 ;;
        *) files=$(printf '%s' "$url" | sed -n 's/.*[^0-9]\([0-9][0-9]*\)$/\1/p'); [ -n "$files" ] || files=1 ;;
    esac
    printf 'FINISHED\nDownloaded: 12 bytes in %s files\n' "$files" >"$log"
    sleep 0.02
    exit 0
fi
if [ -e "$dir/log.$n" ]; then src="$dir/log.$n"; else src="$dir/log.last"; fi
[ -e "$src.none" ] || cat "$src" >"$log"
)";

}  // namespace

std::string fetch_log(int files) {
    return "--2026-12-23 10:00:00--  ftp://host/x\nFINISHED --2026-12-23 10:00:01--\n"
           "Downloaded: 12 bytes in " +
           std::to_string(files) + " files\n";
}

FetchRecorder::FetchRecorder(std::vector<std::string> logs, bool url_counts) {
    std::error_code ignored;
    std::filesystem::remove_all(kDir, ignored);
    std::filesystem::create_directories(kDir);
    write_file(std::string(kDir) + "/zxwget", kScript);
    chmod((std::string(kDir) + "/zxwget").c_str(), 0755);
    write_file(std::string(kDir) + "/count", "0\n");
    if (url_counts) write_file(std::string(kDir) + "/url_counts", "");
    // The last log is stored twice, under its number and as log.last, which serves all later runs.
    // With two logs, run 1 reads log.1, run 2 log.2, and run 3 finds no log.3 and takes log.last.
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::string name =
            std::string(kDir) + (i + 1 == logs.size() ? "/log.last" : "/log." + std::to_string(i + 1));
        for (const std::string& file : {name, std::string(kDir) + "/log." + std::to_string(i + 1)}) {
            if (logs[i] == kNoLog) {
                write_file(file + ".none", "");
                // The empty file is needed beside the marker: the script picks log.N only if it
                // exists and would otherwise fall back to log.last.
                write_file(file, "");
            } else {
                write_file(file, logs[i]);
            }
        }
    }
    const char* path = std::getenv("PATH");
    // Put in front, so that a lookup through PATH finds the script before an installed command of
    // that name.
    setenv("PATH", (std::string(kDir) + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

// Lets a command that still waits on the hold file finish.
FetchRecorder::~FetchRecorder() { release(); }

std::vector<std::vector<std::string>> FetchRecorder::runs() const {
    std::vector<std::vector<std::string>> out;
    // The script raises count before it writes the arguments, so a run caught in between may
    // appear with an incomplete list.
    const int count = std::atoi(read_file(std::string(kDir) + "/count").c_str());
    for (int n = 1; n <= count; ++n) {
        std::ifstream in(std::string(kDir) + "/args." + std::to_string(n));
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        out.push_back(args);
    }
    return out;
}

void FetchRecorder::hold() { write_file(std::string(kDir) + "/hold", ""); }

void FetchRecorder::release() { unlink((std::string(kDir) + "/hold").c_str()); }

}  // namespace qvtest
