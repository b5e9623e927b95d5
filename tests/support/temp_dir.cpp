/*
 * Makes a directory with mkdtemp and removes it in the destructor; path_ is set only on success,
 * so an empty one means there is nothing to remove.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pelk_support {

TempDir::TempDir(const std::string& stem) {
    const char* tmp = getenv("TMPDIR");
    const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    // mkdtemp writes its chosen characters over the X's, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        error_ = "mkdtemp(" + pattern + "): " + std::strerror(errno);
        return;
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace pelk_support
