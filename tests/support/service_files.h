// The file a service name's socket has in the service directory, written here apart
// from the runtime's own encoding so that the tests check it: every byte other than
// letters, digits, '.', '_' and '-' becomes %XX, as docs/wire.md gives it.
#pragma once

#include <string>

namespace pelk_support {

std::string socketFileName(const std::string& name);

}  // namespace pelk_support
