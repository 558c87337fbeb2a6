// How large a downloaded schedule or package list may be.
#pragma once

namespace qv {

// Far above any real schedule or package list (a schedule of a thousand
// programs is some 300 KiB): a larger file is not loaded at all.
constexpr long kMaxXmlFileBytes = 2L * 1024 * 1024;

}  // namespace qv
