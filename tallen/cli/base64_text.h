#pragma once

#include <string>

namespace tallen {

// `bytes` in standard base64 (RFC 4648, with padding): any bytes, such as a file name that is not
// UTF-8, as JSON-safe text that `base64 -d` turns back into the same bytes.
std::string base64Text(const std::string& bytes);

}  // namespace tallen
