// GBK (code page 936) text of the engine's log, shown as UTF-8.
#pragma once

#include <string>

namespace zads_tool {

// Converts GBK bytes to UTF-8. Bytes that are not valid GBK become '?'.
// Where no converter is available the bytes are passed through unchanged.
std::string GbkToUtf8(const std::string& gbk);

}  // namespace zads_tool
