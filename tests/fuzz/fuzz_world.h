// What the fuzz targets share about the runtime in their own process: a service
// directory of their own, an echo service published in it, raw connections to names,
// and a stand-in publisher whose socket a fuzzer serves by hand. Set up once per
// process, from LLVMFuzzerInitialize; one fuzzing thread.
#pragma once

#include <binder/binder_ibinder.h>

#include <string>

#include "unique_fd.h"

namespace pelk_fuzz {

// Points the runtime at a new private directory (mode 0700), removed at exit.
// Idempotent; returns the directory.
const std::string& useOwnServiceDir();

// The interface of the echo object.
extern const char* const kEchoDescriptor;

// Publishes, once, an echo object as `name` and starts the thread pool. For every
// transaction the echo object copies its request into the reply after the token: each
// binder it can read goes back as a binder, every other 4 bytes as an int32; code 2
// answers with an error status instead. Its dump and shell command write one line to
// their output descriptor. Returns the object (the publisher keeps it).
AIBinder* publishEcho(const char* name);

// A raw connection to the socket of `name` in the service directory, made by the
// helper process (so its peer is another process), with the publisher's hello read;
// invalid when nobody listens or no hello comes in `timeoutMs`.
binder_host::UniqueFd connectTo(const std::string& name, int timeoutMs);

// A socket in the service directory that looks like a live publisher of `name` (its
// lock is held) but is served by hand: connections wait in its backlog for accept().
class FakePublisher {
  public:
    explicit FakePublisher(const std::string& name);
    bool valid() const { return socket_.valid() && lock_.valid(); }
    // The next connection, waiting up to `timeoutMs`; invalid when none came.
    binder_host::UniqueFd accept(int timeoutMs);

  private:
    binder_host::UniqueFd socket_;
    binder_host::UniqueFd lock_;
};

}  // namespace pelk_fuzz
