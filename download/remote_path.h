// How a name from a record or a downloaded file is written into the fetch
// command's URL, so that both generations of GNU Wget (the player's 1.10 and
// today's 1.21) ask the server for exactly that name, and which names no URL
// can carry. Wget decodes "%XX" in a URL's path, ends the path at ";" and
// "#", and with "-r" matches the path's last part against the server's
// listing as a pattern; it sends every other character as it is. And the
// parts of a remote path a fetch's arguments are made of.
#pragma once

#include <string>

namespace qv {

// The URL text of a path on the server (relative, or absolute for a virtual
// program): "%", ";" and "#" are escaped in every part; in the last part, the
// one Wget matches against the listing, each of "[", "]", "*", "?" and "\"
// becomes a bracket expression of that one character ("[[]", "[]]", "[*]",
// "[?]", "[\\]"), which matches only itself on both generations. A path
// without these characters comes back unchanged.
std::string url_path_of(const std::string& path);

// Why the fetch command cannot fetch the file at `path` under that very
// name, or null when it can: a line break, which Wget sends as a blank; a
// "%" with two hexadecimal digits in the file's name, since Wget 1.21 names
// the local file after the decoded escape ("%41bc.xml" lands as "Abc.xml").
// In a folder's name an escape is stored as written.
const char* why_not_fetchable_as_written(const std::string& path);

// The check above with its line: false, after "Debug:OPERATION() refused:
// WHAT "NAME" REASON, passed over", when `path` cannot be fetched as written.
bool fetchable_as_written(const char* operation, const char* what, const char* name, const std::string& path);

// What follows the last "/" of path (all of it when it has none): where a
// single-file fetch, which cuts every directory, puts its file.
std::string last_part(const std::string& path);

// The number of '/' in text, not counting its last character: the
// directories a fetch of that path cuts.
int directory_level(const char* text);

}  // namespace qv
