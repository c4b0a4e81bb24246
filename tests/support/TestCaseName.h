#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vexalo::testing {

// A parameterised case's name from a text describing it: letters and digits as they are, a minus
// sign as "m", a point as "p" and anything else as "_", so that CTest names stay readable and
// free of characters a test filter treats specially.
inline std::string CaseName(std::string_view text) {
    std::string name;
    name.reserve(text.size());
    for (const char c : text) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c
                : c == '-'                                       ? 'm'
                : c == '.'                                       ? 'p'
                                                                 : '_';
    }
    return name;
}

}  // namespace vexalo::testing
