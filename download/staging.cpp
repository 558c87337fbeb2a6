/*
 * Works out where a download may land and clears the way to it. The name checks and path functions
 * work on text alone, while form_staging_prefix formats the system root into its caller's buffer.
 * Link removal does touch the disk: it goes from one open directory descriptor to the next, so a
 * part is examined, unlinked or opened relative to the same parent folder. Nothing is remembered
 * between calls, so a caller has to repeat the checks for each fetch.
 */
#include "download/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system_root.h"

namespace qv {

const char kStagingSubdir[] = "upgrade/stemp";
const char kFirmwareSubdir[] = "upgrade/ktemp";

bool form_staging_prefix(char* buffer, std::size_t size, const char* subdir, const char* operation) {
    const char* root = system_root_or_refuse(operation);
    if (root == nullptr) {
        // The caller's buffer becomes an empty string, so nothing left in it from before can be
        // taken for a prefix.
        std::memset(buffer, 0, size);
        return false;
    }
    return format_into(buffer, size, operation, "staging directory", "%s/%s/", root, subdir);
}

bool is_safe_entry_name(const char* name) {
    // is_contained_path accepts "a/b", so the slash has to be ruled out separately to keep the
    // name a single entry.
    return name != nullptr && std::strchr(name, '/') == nullptr && is_contained_path(name);
}

std::vector<std::string> local_names_of(const std::string& relative) {
    const auto escaped = [&relative](bool (*escapes)(unsigned char)) {
        std::string name;
        for (const char c : relative) {
            // Where char is signed, the byte 0x96 would reach the "%02X" below as -106 and not as
            // 150.
            const auto byte = static_cast<unsigned char>(c);
            if (!escapes(byte)) {
                name += c;
                continue;
            }
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            name += escape;
        }
        return name;
    };
    std::vector<std::string> names = {relative};
    for (const std::string& name : {escaped([](unsigned char b) { return b < 0x20 || (b >= 0x80 && b < 0xA0); }),
                                    escaped([](unsigned char b) { return b < 0x20 || b == 0x7F; })}) {
        // A name of printable ASCII comes out of both escapings unchanged, so the result then
        // holds just the path itself.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// With cut 1, "/a/b/c.txt" loses "a" and gives "b/c.txt"; with cut 5 it gives "c.txt", as the file
// name is never cut.
std::string landing_after_cut(const std::string& remote_path, int cut) {
    std::string landing;
    std::size_t at = remote_path.compare(0, 1, "/") == 0 ? 1 : 0;  // Wget's path starts after the host's "/"
    for (;;) {
        const std::size_t slash = remote_path.find('/', at);
        if (slash == std::string::npos) break;
        // An empty part uses up one cut but is never written: "a//b" gives "a/b" with cut 0 and
        // "b" with cut 2.
        if (cut > 0) {
            --cut;
        } else if (slash > at) {
            landing.append(remote_path, at, slash + 1 - at);
        }
        at = slash + 1;
    }
    return landing + remote_path.substr(at);
}

bool is_contained_path(const char* path) {
    if (path == nullptr || path[0] == '\0' || path[0] == '/') return false;
    for (const char* part = path;;) {
        const char* slash = std::strchr(part, '/');
        // After a trailing slash the last part has length 0, which is how "a/" is refused.
        const std::size_t length = slash != nullptr ? static_cast<std::size_t>(slash - part) : std::strlen(part);
        if (length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
            return false;
        if (slash == nullptr) return true;
        part = slash + 1;
    }
}

namespace {

bool remove_link(int dir_fd, const std::string& name, const std::string& shown, const char* operation) {
    if (unlinkat(dir_fd, name.c_str(), 0) == 0) {
        std::printf("Debug:%s() removed the symbolic link %s from the staging directory\n", operation, shown.c_str());
        return true;
    }
    // A link that has vanished in the meantime is as good as removed.
    if (errno == ENOENT) return true;
    std::string what = "cannot remove the symbolic link ";
    what += shown;
    what += ": ";
    what += std::strerror(errno);
    print_refusal(operation, what.c_str());
    return false;
}

// Removes every link below the folder dir_fd, descending without following any.
bool remove_links_below(int dir_fd, const std::string& shown, const char* operation, int depth) {
    if (depth > 64) return true;  // deeper than any folder a fetch makes
    // closedir also closes the descriptor under the stream, so a duplicate is used and dir_fd
    // stays open for the caller.
    const int own = dup(dir_fd);
    DIR* folder = own >= 0 ? fdopendir(own) : nullptr;
    if (folder == nullptr) {
        if (own >= 0) close(own);
        return true;
    }
    bool ok = true;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // The removal stands before "&& ok" so that it still runs after an earlier failure;
            // the other way round, the remaining links would be skipped.
            ok = remove_link(dirfd(folder), name, shown + "/" + name, operation) && ok;
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link after fstatat
            // looked at it.
            const int sub = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            ok = remove_links_below(sub, shown + "/" + name, operation, depth + 1) && ok;
            close(sub);
        }
    }
    closedir(folder);
    return ok;
}

}  // namespace

bool remove_links_on_path(const std::string& base, const std::string& relative, bool whole_tree,
                          const char* operation) {
    // Links in base itself are followed; only the parts of relative are examined.
    int dir_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return true;  // no staging directory yet: nothing to follow, the fetch makes it
    std::string shown = base;
    if (!shown.empty() && shown.back() == '/') shown.pop_back();
    bool ok = true;
    std::size_t at = 0;
    while (ok) {
        const std::size_t slash = relative.find('/', at);
        const std::string part = relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        const bool last = slash == std::string::npos;
        shown += '/';
        shown += part;
        struct stat st {};
        if (part.empty() || fstatat(dir_fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;  // absent
        if (S_ISLNK(st.st_mode)) {
            ok = remove_link(dir_fd, part, shown, operation);
            break;  // the rest of the path is gone with it
        }
        if (!S_ISDIR(st.st_mode)) break;
        const int sub = openat(dir_fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) break;
        // For "a/b/c" this steps from base to a, then b, then c, holding just the current folder
        // open between steps.
        close(dir_fd);
        dir_fd = sub;
        if (last) {
            if (whole_tree) ok = remove_links_below(dir_fd, shown, operation, 0);
            break;
        }
        at = slash + 1;
    }
    close(dir_fd);
    return ok;
}

}  // namespace qv
