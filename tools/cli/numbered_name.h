// File names numbered so that they sort as they are numbered: the number has as many digits as
// the largest one of the set needs, at least four (picture_0002.jpg).
#pragma once

#include <cstddef>
#include <string>

namespace cli {

inline std::string NumberedName(const std::string& prefix, size_t index, size_t count,
                                const std::string& suffix) {
    size_t digits = 4;
    for (size_t n = count > 0 ? count - 1 : 0; n >= 10000; n /= 10) ++digits;
    std::string number = std::to_string(index);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return prefix + number + suffix;
}

}  // namespace cli
