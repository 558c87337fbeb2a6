// What every download shares besides the fetch itself: the staging
// directories under QV_SYSTEM_PATH, and the check that a name from outside
// stays one folder entry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/export_guard.h"
#include "platform/format_or_refuse.h"
#include "platform/regular_file.h"

namespace qv {

extern const char kStagingSubdir[];   // "upgrade/stemp"
extern const char kFirmwareSubdir[];  // "upgrade/ktemp"
constexpr std::size_t kPathBufferSize = 512;
// The staging prefix of a virtual program's and a package's download.
constexpr std::size_t kStagingPrefixSize = 256;

// "%s/%s/" from QV_SYSTEM_PATH and the sub-directory. A missing QV_SYSTEM_PATH
// is refused: a download into "(null)/upgrade/stemp/" would land in the host's
// working directory.
bool form_staging_prefix(char* buffer, std::size_t size, const char* subdir, const char* operation);

// A name that stays one entry of the folder it is joined to: not empty, not
// "." or "..", without "/".
bool is_safe_entry_name(const char* name);

// A relative path that stays inside the folder it is joined to: not empty,
// not absolute, and each of its "/"-separated parts neither empty nor "." nor
// "..". "2024/lunch" is one; "..", "a/../b", "/a", "a//b" and "a/" are not.
bool is_contained_path(const char* path);

// Before a fetch writes to base + "/" + relative: every existing part of that
// path which is a symbolic link is removed (the staging directories hold no
// link of their own, and a fetch through one would write outside them), with
// a line saying so; with whole_tree, so is every link below the path's last
// part. Nothing is followed. False, after a refusal line, when a link could
// not be removed or the path cannot be looked at: the fetch must not run.
bool remove_links_on_path(const std::string& base, const std::string& relative, bool whole_tree, const char* operation);

// The names under which GNU Wget stores a relative path it fetches: as it is,
// and with the bytes each generation writes as "%XX" in local file names
// (1.10: controls and 0x80-0x9F, so UTF-8 "\xe6\x96\x87" as "\xe6%96%87";
// 1.21: controls and DEL). The first is the path itself; none repeats.
std::vector<std::string> local_names_of(const std::string& relative);

// Where a fetch with "-nH" and "--cut-dirs=CUT" writes a path on the server,
// below its directory prefix: the path's directories after the first CUT
// (empty ones count, as Wget counts them), then its file name.
std::string landing_after_cut(const std::string& remote_path, int cut);

}  // namespace qv
