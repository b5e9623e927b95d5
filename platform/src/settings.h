// The runtime's settings: where service sockets live and how large a transaction may
// be. Read from the environment on first use; changed through the host operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "result.h"

namespace binder_host {

[[nodiscard]] std::string serviceDir();
[[nodiscard]] bool serviceDirShared();
[[nodiscard]] uint32_t maxTransactionSize();

// Makes the service directory if needed and checks that it is safe to use: a real
// directory owned by this user and, unless shared, closed to others.
[[nodiscard]] Result prepareServiceDir(const std::string& dir);

}  // namespace binder_host
