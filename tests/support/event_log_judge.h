// Whether what tagging and export wrote is what a conforming XML parser
// (expat) reading the source expects: well-formed, the same events, plus
// exactly the batch that tagging adds. Of the sources that expat does not
// read as well-formed, only those holding a character that XML 1.0 does not
// hold are judged here: they must be refused.
#pragma once

#include <string>

namespace qvtest {

// Empty when the tagging of `before` (result, and the file `after` it) is
// right; otherwise what is wrong.
std::string judge_tagging(const std::string& before, int result, const std::string& after);

// Empty when the export of `source` is right: result 0 and nothing written
// (`exported` null), or result 1 and the file `exported`.
std::string judge_export(const std::string& source, int result, const std::string* exported);

}  // namespace qvtest
