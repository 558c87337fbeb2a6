// The entry points take their text arguments as char*, as the host declares
// them, and only read the ones a test passes a literal to: text() passes it.
#pragma once

namespace qvtest {

inline char* text(const char* s) { return const_cast<char*>(s); }

}  // namespace qvtest
