// The bash completion script of transportctl, generated from its command table so that
// it offers exactly the commands and options the tool accepts.
//
// A pure function; safe to call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command_line.h"

namespace transportctl {

// A script that defines a completion function for `program` and registers it with
// `complete`. It offers command names, each command's options, file names after an
// option that takes a path, service names (from `program list --quiet`) after --name
// and where a command takes a service name, and the words a command lists.
std::string bashCompletion(std::string_view program, std::span<const Command> commands);

}  // namespace transportctl
