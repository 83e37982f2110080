// Test output for byte texts: printable ASCII as is, a backslash doubled, and
// everything else escaped (LF, CR and TAB by name, other bytes as \xNN), so
// that a failure message shows exactly which bytes differ.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quillmark::testing {

inline std::string Show(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\\') {
      out += "\\\\";
    } else if (byte < 32 || byte >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace quillmark::testing
