#include "tallen/cli/base64_text.h"

#include <openssl/evp.h>

#include <vector>

namespace tallen {

std::string base64Text(const std::string& bytes) {
  // Four characters for every three bytes begun, and the terminating NUL the call writes.
  std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
  const int length = EVP_EncodeBlock(text.data(),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  return std::string(text.begin(), text.begin() + length);
}

}  // namespace tallen
