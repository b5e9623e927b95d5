// Accepting a client on a listening socket, also at the descriptor limit.
//
// Safe to call from any thread; meant for the event thread.
#pragma once

#include <string>

namespace binder_host {

// Keeps a descriptor in reserve for refusing clients at the descriptor limit; called
// when a name is published, while descriptors are still to be had.
void reserveForRefusals();

// Accepts the next client of `listener` (the socket of `path`). At the descriptor
// limit, the client is taken with the reserve and shut down at once, so that it learns
// at once that it is refused instead of waiting out its timeout, and the listener does
// not stay readable for ever, spinning the event thread; standard error says so once
// per run of refusals. Returns the client's socket, or -1.
int acceptClient(int listener, const std::string& path);

}  // namespace binder_host
