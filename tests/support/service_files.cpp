/*
 * Builds the file name byte by byte; an escaped '/' (0x2F) takes kHex[2] and kHex[15], giving %2F.
 */
#include "support/service_files.h"

#include <cctype>

namespace pelk_support {

std::string socketFileName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string file;
    // Unsigned, so bytes from 0x80 up index kHex correctly.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            file += char(c);
        } else {
            file += '%';
            file += kHex[c >> 4];
            file += kHex[c & 15];
        }
    }
    return file;
}

}  // namespace pelk_support
