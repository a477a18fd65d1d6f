/*
 * Escapes text in three ways: as C-style escapes for line-oriented output, as a CSV field, and as
 * HTML. Each function walks the bytes once and leaves all other bytes unchanged, UTF-8 included.
 */
#include "tallen/text/text_escape.h"

#include <cstdio>

namespace tallen {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;

}  // namespace

std::string escapeControlCharacters(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The named escapes are matched first, so only the remaining controls below 0x20 and 0x7f fall
    // through to the \xHH form.
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        if (byte < kFirstPrintable || byte == kDelete) {
          // Five bytes hold the four characters of an escape such as \x7f plus the terminating
          // null.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          escaped += hex;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string csvField(const std::string& text) {
  // Text with no comma, quote, CR or LF is returned untouched; otherwise say "hi" becomes "say
  // ""hi""", quoted with its quotes doubled.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string escapeHtml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace tallen
