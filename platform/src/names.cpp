// Publishing and connecting to names.
#include "names.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "accept_client.h"
#include "runtime.h"
#include "session.h"
#include "settings.h"
#include "trust.h"

namespace binder_host {
namespace {

constexpr int kHelloTimeoutMs = 5000;

bool socketAddress(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

binder_exception_t Names::publish(AIBinder* binder, const std::string& name) {
    const std::string dir = serviceDir();
    if (std::string problem = prepareServiceDir(dir); !problem.empty()) {
        fprintf(stderr, "binder: cannot publish %s: %s\n", name.c_str(), problem.c_str());
        return EX_ILLEGAL_STATE;
    }
    const std::string path = dir + "/" + socketFileName(name);
    sockaddr_un address;
    if (!socketAddress(path, &address)) return EX_ILLEGAL_ARGUMENT;

    const bool shared = serviceDirShared();
    Listener* raw;
    {
        StrongRef old;
        MutexLock lock(mutex_);
        if (auto it = published_.find(path); it != published_.end()) {
            // Published again by this process: the name now stands for the new object.
            old = std::exchange(it->second.root, StrongRef::retain(binder));
            return EX_NONE;
        }
        UniqueFd lockFd(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                             shared ? 0644 : 0600));
        if (!lockFd.valid()) return EX_ILLEGAL_STATE;
        // The lock is held for the life of the process: a name whose lock can be taken has
        // no live publisher.
        if (flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0) return EX_ILLEGAL_STATE;

        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid()) return EX_ILLEGAL_STATE;
        // Bound under a temporary name and renamed once listening, so that whoever sees
        // the name appear can connect at once.
        static std::atomic<unsigned> counter{0};
        const std::string temporary =
                dir + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        sockaddr_un tempAddress;
        if (!socketAddress(temporary, &tempAddress)) return EX_ILLEGAL_ARGUMENT;
        unlink(temporary.c_str());
        if (bind(socket.get(), reinterpret_cast<sockaddr*>(&tempAddress), sizeof tempAddress) != 0 ||
            chmod(temporary.c_str(), shared ? 0666 : 0600) != 0 || listen(socket.get(), 128) != 0 ||
            rename(temporary.c_str(), path.c_str()) != 0) {
            unlink(temporary.c_str());
            return EX_ILLEGAL_STATE;
        }
        auto listener = std::make_unique<Listener>();
        listener->socket = std::move(socket);
        listener->lock = std::move(lockFd);
        listener->path = path;
        raw = listener.get();
        published_.emplace(path, Published{std::move(listener), StrongRef::retain(binder)});
    }
    reserveForRefusals();
    // Listeners live as long as the process.
    Runtime::instance().events().watchReadable(raw->socket.get(), [this, raw] { accept(*raw); });
    return EX_NONE;
}

void Names::accept(const Listener& listener) {
    int fd = acceptClient(listener.socket.get(), listener.path);
    if (fd < 0) return;
    UniqueFd socket(fd);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return;
    uint64_t id = 0;
    while (id == 0) {
        if (getrandom(&id, sizeof id, 0) != ssize_t(sizeof id)) return;
    }
    auto session = std::make_shared<Session>(std::move(socket), peer.pid, peer.uid, id);
    StrongRef root;
    {
        MutexLock lock(mutex_);
        root = StrongRef::retain(published_.at(listener.path).root.get());
    }
    // Known by its id before the peer learns it: the peer may name it at once, in a
    // hand-off that reaches another thread of ours.
    Runtime::instance().adopt(session);
    if (!session->sendHello(root.get())) session->breakOff(nullptr);
}

StrongRef Names::connect(const std::string& name) {
    const std::string dir = serviceDir();
    const std::string path = dir + "/" + socketFileName(name);
    sockaddr_un address;
    if (!socketAddress(path, &address)) return {};
    {
        MutexLock lock(mutex_);
        // This process's own names give its own objects, as they would on a device.
        if (auto it = published_.find(path); it != published_.end()) {
            return StrongRef::retain(it->second.root.get());
        }
    }
    if (!serviceDirTrusted(dir)) return {};
    // A session opened earlier may not have seen its publisher die yet, nor the name
    // published again since: the lock, the socket file and a hang-up on the session's
    // own socket say whether it still speaks for the name.
    struct stat socketFile;
    if (!hasLivePublisher(path) || stat(path.c_str(), &socketFile) != 0) return {};
    {
        std::shared_ptr<Session> known;  // outlives the lock: it may be the last owner
        MutexLock lock(mutex_);
        if (auto it = opened_.find(path); it != opened_.end()) {
            known = it->second.session.lock();
            if (known && !known->dead() && !known->peerHungUp() && it->second.device == socketFile.st_dev &&
                it->second.inode == socketFile.st_ino && publisherTrusted(known->peerUid(), name)) {
                if (StrongRef root = it->second.root.promote()) return root;
            }
        }
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return {};
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        !publisherTrusted(peer.uid, name)) {
        return {};
    }
    auto session = std::make_shared<Session>(std::move(socket), peer.pid, peer.uid, 0);
    if (!session->sendHello(nullptr)) return {};
    StrongRef root = session->receiveHello(kHelloTimeoutMs);
    if (!root) {
        // A hello refused after the root was imported (a bad frame right behind it)
        // leaves proxies that refer to the session: it would never end by itself.
        (void)session->finish();
        return {};
    }
    Runtime::instance().adopt(session);
    Opened replaced{session, WeakRef::retain(root.get()), socketFile.st_dev, socketFile.st_ino};
    {
        MutexLock lock(mutex_);
        std::swap(opened_[path], replaced);
    }
    return root;
}

void Names::ended(const std::shared_ptr<Session>& session) {
    Opened gone;  // let go of after the lock
    MutexLock lock(mutex_);
    for (auto it = opened_.begin(); it != opened_.end(); ++it) {
        const std::weak_ptr<Session>& known = it->second.session;
        if (known.owner_before(session) || session.owner_before(known)) continue;
        gone = std::move(it->second);
        opened_.erase(it);
        return;
    }
}

}  // namespace binder_host
