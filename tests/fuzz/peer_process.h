// A helper process of the fuzzer's own that makes sockets for it: a connection to a
// service's socket, a socket pair. The runtime then sees their peer as another
// process, by the pid the kernel gives, as it would a real client; a peer in the
// runtime's own process could not name itself in a call chain. Started on first use,
// before the runtime's threads where possible (it forks); ended by its pid at exit.
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

#include "unique_fd.h"

namespace pelk_fuzz {

class PeerProcess {
  public:
    static PeerProcess& instance();

    pid_t pid() const { return pid_; }
    // A socket the helper connected to the Unix socket at `path`; invalid on failure.
    binder_host::UniqueFd connect(const std::string& path);
    // A connected pair of Unix stream sockets the helper made.
    bool socketPair(binder_host::UniqueFd* one, binder_host::UniqueFd* other);

  private:
    PeerProcess();
    static void end();
    // Sends one request and receives the descriptors of its answer.
    int ask(char op, const std::string& path, int* fds, int count);

    binder_host::UniqueFd requests_;
    pid_t pid_ = -1;
};

}  // namespace pelk_fuzz
