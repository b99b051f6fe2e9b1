// Which runner a statement text goes to: the one that answers an affected-row
// count, or the one that answers rows.
//
// A text is modifying when, after its leading Unicode white space, it starts
// with insert, update, delete, replace, create, drop, alter or truncate in any
// letter case. It is a plain prefix test: "dropdown" counts, and a leading
// comment, parenthesis or WITH clause makes the text non-modifying.
#pragma once

#include <string_view>

namespace morvo {

bool is_modifying_statement(std::string_view text);

}  // namespace morvo
