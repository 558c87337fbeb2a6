// The fetch command's argument list of each kind, spelled once for the tests
// and the fuzz targets: what the player's fetch command expects.
#pragma once

#include <string>
#include <vector>

#include "download/fetch_runner.h"

namespace qvtest {

using FetchArgs = std::vector<std::string>;

struct FetchSource {
    std::string url;
    std::string user;
    std::string password;
    int cut_dirs;
    std::string prefix;  // --directory-prefix
    int ftp_mode = 1;    // 0: active FTP
};

// A path on the server as the URL carries it to both generations of Wget:
// "%" ";" "#" as "%25" "%3B" "%23" in every part, and in the last part each
// of "[" "]" "*" "?" "\" alone in brackets ("[[]", "[\\]"); anything else as it is.
std::string url_path(const std::string& path);

// The arguments of one run of the kind, after the command's own name.
FetchArgs fetch_args(qv::FetchKind kind, const FetchSource& source);

}  // namespace qvtest
