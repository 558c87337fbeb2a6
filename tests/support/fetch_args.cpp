/*
 * Builds the argument list expected for one fetch: a common head, then the options of the kind,
 * then the switch for active FTP. The list is ordered, so a comparison with a recorded run also
 * checks the position of each option. url_path() is separate: fetch_args() takes source.url as it
 * is, and the caller must have escaped it.
 */
#include "support/fetch_args.h"

namespace qvtest {

namespace {

int tries(qv::FetchKind kind) {
    switch (kind) {
        case qv::FetchKind::Schedule:
        case qv::FetchKind::ProgramXml:
        case qv::FetchKind::ProgramFolder: return 10;
        default: return 5;
    }
}

}  // namespace

std::string url_path(const std::string& path) {
    // Index where the last part starts, 0 without a slash. Wildcards are bracketed only from there
    // on: "a[1]/b[1].xml" becomes "a[1]/b[[]1[]].xml".
    const std::size_t last = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            out += "%25";
        } else if (c == ';') {
            out += "%3B";
        } else if (c == '#') {
            out += "%23";
        } else if (i >= last && c == '\\') {
            // The literal stands for two backslashes in brackets, not four.
            out += "[\\\\]";
        } else if (i >= last && (c == '[' || c == ']' || c == '*' || c == '?')) {
            out += std::string("[") + c + "]";
        } else {
            out += c;
        }
    }
    return out;
}

FetchArgs fetch_args(qv::FetchKind kind, const FetchSource& source) {
    FetchArgs args = {source.url,
                      "--user=" + source.user,
                      "--password=" + source.password,
                      "--connect-timeout=60",
                      "--read-timeout=120",
                      "--dns-timeout=60",
                      "--tries=" + std::to_string(tries(kind)),
                      "-r",
                      "--cut-dirs=" + std::to_string(source.cut_dirs)};
    const std::string dir = "--directory-prefix=" + source.prefix;
    const std::string log = "-o/tmp/ftpret.txt";
    switch (kind) {
        case qv::FetchKind::Firmware:
        case qv::FetchKind::Schedule:
        case qv::FetchKind::ProgramXml:
            args.insert(args.end(), {"-nH", dir, log, "--waitretry=5", "--retry-connrefused", "-c"});
            break;
        case qv::FetchKind::ProgramFolder:
            // The same options as the group above, but with -c in front instead of at the end,
            // hence a case of its own.
            args.insert(args.end(), {"-c", "-nH", dir, log, "--waitretry=5", "--retry-connrefused"});
            break;
        case qv::FetchKind::VirtualXml:
        case qv::FetchKind::VirtualFolder: args.insert(args.end(), {"-c", "-nH", dir, log}); break;
        case qv::FetchKind::Package:
        case qv::FetchKind::UpdateFile: args.insert(args.end(), {"-nH", dir, log}); break;
    }
    if (source.ftp_mode == 0) args.push_back("--no-passive-ftp");
    return args;
}

}  // namespace qvtest
