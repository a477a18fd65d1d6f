#pragma once

#include <string>

namespace tallen {

// `text` with '\\' and every control character written as a C escape (\n, \t, \r, \\, others as
// \xHH), so that a path in a result line or message can neither end the line nor fake a column.
// Other bytes, UTF-8 included, stay as they are.
std::string escapeControlCharacters(const std::string& text);

// `text` as one CSV field (RFC 4180): quoted, with each '"' doubled, when it holds a comma, a
// quote or a line break; as it is otherwise.
std::string csvField(const std::string& text);

// `text` with &, <, >, " and ' written as HTML character references, for element text and
// quoted attribute values.
std::string escapeHtml(const std::string& text);

}  // namespace tallen
