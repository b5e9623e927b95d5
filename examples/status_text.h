// One line for a status, as a user reads it: "ok", "EX_SECURITY (-1): not this
// user's service", "dead object (-32)", "service-specific error 3".
#pragma once

#include <binder/binder_status.h>

#include <string>

std::string describeStatus(const AStatus* status);
