// Service names. On the host a name is a Unix socket in the service directory, with a
// lock file beside it that its publisher holds for as long as it lives: publishing
// binds the socket, connecting opens a session to it, looking up waits for it to
// appear, listing reads the directory.
//
// Safe to call from any thread.
#pragma once

#include <binder/binder_status.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ref.h"
#include "result.h"
#include "thread_safety.h"
#include "unique_fd.h"

namespace binder_host {

class Session;

// The names this process publishes and the sessions it opened to others' names.
class Names {
public:
    Names() = default;
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;

    // Publishes `binder` under `name` (a valid name), or makes the name stand for it
    // when this process already publishes it. On failure, the step that failed and why.
    Result publish(AIBinder* binder, const std::string& name) EXCLUDES(mutex_);
    // Sets `*root` to the root object of the live publisher of `name`, at once: this
    // process's own object for its own names, the same proxy while an earlier one
    // lives. On failure, the step that failed and why, and `*root` stays empty.
    Result connect(const std::string& name, StrongRef* root) EXCLUDES(mutex_);
    // Removes the socket files of every name this process publishes, for a process
    // about to exit; sessions already open go on.
    void withdraw() EXCLUDES(mutex_);
    // The names this process publishes, and those it opened with their publisher's pid
    // (0 once that session has ended), for introspection.
    struct Entry {
        std::string name;
        bool published;
        pid_t peer;
    };
    [[nodiscard]] std::vector<Entry> entries() EXCLUDES(mutex_);
    // `session` has ended: the name's entry lets go of its root, whose memory would
    // otherwise keep the session and its sockets until the next lookup.
    void ended(const std::shared_ptr<Session>& session) EXCLUDES(mutex_);

private:
    // A published name: its listening socket, the lock that marks it alive, its object.
    struct Listener {
        UniqueFd socket;
        UniqueFd lock;
        std::string path;
    };
    struct Published {
        std::unique_ptr<Listener> listener;
        StrongRef root;  // the object the name stands for
    };
    // A session this process opened to a name, with a weak reference to the root
    // proxy, so that looking the name up again gives the same proxy while it lives.
    struct Opened {
        std::weak_ptr<Session> session;
        WeakRef root;
        // The socket file it was opened through: a name published again has a new one.
        dev_t device = 0;
        ino_t inode = 0;
    };

    // On the event thread: a peer connects to `listener`.
    void accept(const Listener& listener) EXCLUDES(mutex_);
    // The root of this process's own name at `path`, or empty.
    StrongRef ownRoot(const std::string& path) EXCLUDES(mutex_);
    // The root of the session opened earlier through `socketFile` at `path`, while it
    // still speaks for `name`, or empty.
    StrongRef openedRoot(const std::string& path, const std::string& name, const struct stat& socketFile)
            EXCLUDES(mutex_);

    Mutex mutex_;
    std::map<std::string, Published> published_ GUARDED_BY(mutex_);  // by socket path
    std::map<std::string, Opened> opened_ GUARDED_BY(mutex_);        // by socket path
};

// Names as files: letters, digits, '.', '_' and '-' stay; every other byte becomes %XX,
// so that no name can reach outside the directory.
std::string socketFileName(const std::string& name);
// The name of a socket file, or empty when the file is not one.
std::string nameOfSocketFile(const std::string& file);
[[nodiscard]] bool isValidServiceName(const char* name);
// Takes the lock of a name (its open lock file `lockFd`, writable) for as long as the
// file stays open; false when another publisher holds it.
[[nodiscard]] bool holdNameLock(int lockFd);
// True when some process holds the lock beside the socket at `socketPath`: the name is
// published and its publisher alive. Never takes the lock itself.
[[nodiscard]] bool hasLivePublisher(const std::string& socketPath);

// Waits up to `timeoutMs` (negative: without bound) for `name` to be published and
// connects to it, setting `*root`; fails when the time is up or the name is not valid.
Result waitForName(const char* name, int32_t timeoutMs, StrongRef* root);
// Calls `visit` for every name published by a live process, in name order; how many
// there were, or a negative status when the directory cannot be read.
int32_t listNames(void (*visit)(const char* name, void* cookie), void* cookie);

}  // namespace binder_host
