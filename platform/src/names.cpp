// Publishing and connecting to names.
#include "names.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

Result socketAddress(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        return Result::failure(STATUS_BAD_VALUE, "socket path " + path + " is longer than the " +
                                                         std::to_string(sizeof address->sun_path - 1) +
                                                         " bytes a Unix socket address holds");
    }
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return {};
}

// Takes the lock file that marks `path`'s name as published by a live process, for the
// life of the process: a name whose lock can be taken has no live publisher.
Result lockName(const std::string& path, const std::string& name, bool shared, UniqueFd* lock) {
    const std::string file = path + ".lock";
    UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, shared ? 0644 : 0600));
    if (!fd.valid()) return Result::ofErrno("open(" + file + ")");
    if (!holdNameLock(fd.get())) {
        if (errno == EAGAIN || errno == EACCES) {
            return Result::failure(STATUS_ALREADY_EXISTS, "fcntl(" + file + ", F_OFD_SETLK): another live process publishes " + name);
        }
        return Result::ofErrno("fcntl(" + file + ", F_OFD_SETLK)");
    }
    *lock = std::move(fd);
    return {};
}

// A socket listening at `path`: bound under a temporary name and renamed once
// listening, so that whoever sees the name appear can connect at once.
Result listenAt(const std::string& dir, const std::string& path, bool shared, UniqueFd* listening) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return Result::ofErrno("socket(AF_UNIX)");
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
            dir + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    sockaddr_un address;
    if (Result r = socketAddress(temporary, &address); !r.ok()) return r;
    unlink(temporary.c_str());
    Result failed;
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        failed = Result::ofErrno("bind(" + temporary + ")");
    } else if (chmod(temporary.c_str(), shared ? 0666 : 0600) != 0) {
        failed = Result::ofErrno("chmod(" + temporary + ")");
    } else if (listen(socket.get(), 128) != 0) {
        failed = Result::ofErrno("listen(" + temporary + ")");
    } else if (rename(temporary.c_str(), path.c_str()) != 0) {
        failed = Result::ofErrno("rename(" + temporary + ", " + path + ")");
    }
    if (!failed.ok()) {
        unlink(temporary.c_str());
        return failed;
    }
    *listening = std::move(socket);
    return {};
}

}  // namespace

Result Names::publish(AIBinder* binder, const std::string& name) {
    const std::string dir = serviceDir();
    if (Result r = prepareServiceDir(dir); !r.ok()) {
        fprintf(stderr, "binder: cannot publish %s: %s\n", name.c_str(), r.reason().c_str());
        return r;
    }
    const std::string path = dir + "/" + socketFileName(name);
    sockaddr_un address;
    if (Result r = socketAddress(path, &address); !r.ok()) return r;

    const bool shared = serviceDirShared();
    Listener* raw;
    {
        StrongRef old;
        MutexLock lock(mutex_);
        if (auto it = published_.find(path); it != published_.end()) {
            // Published again by this process: the name now stands for the new object.
            old = std::exchange(it->second.root, StrongRef::retain(binder));
            return {};
        }
        auto listener = std::make_unique<Listener>();
        if (Result r = lockName(path, name, shared, &listener->lock); !r.ok()) return r;
        if (Result r = listenAt(dir, path, shared, &listener->socket); !r.ok()) return r;
        listener->path = path;
        raw = listener.get();
        published_.emplace(path, Published{std::move(listener), StrongRef::retain(binder)});
    }
    reserveForRefusals();
    // Listeners live as long as the process.
    Runtime::instance().events().watchReadable(raw->socket.get(), [this, raw] { accept(*raw); });
    return {};
}

void Names::withdraw() {
    MutexLock lock(mutex_);
    // The lock file stays, held until the process exits: removing it while held would
    // let a publisher that opened it lock a file nobody else sees. Unheld, it makes the
    // name look alive to nobody and stands in no publisher's way.
    for (const auto& [path, published] : published_) unlink(path.c_str());
}

std::vector<Names::Entry> Names::entries() {
    auto nameOf = [](const std::string& path) {
        return nameOfSocketFile(path.substr(path.rfind('/') + 1));
    };
    std::vector<Entry> out;
    MutexLock lock(mutex_);
    for (const auto& [path, published] : published_) out.push_back(Entry{nameOf(path), true, 0});
    for (const auto& [path, opened] : opened_) {
        std::shared_ptr<Session> session = opened.session.lock();
        out.push_back(Entry{nameOf(path), false, session && !session->dead() ? session->peerPid() : 0});
    }
    return out;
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
    // A peer that cannot take the hello is gone; nobody waits to hear why.
    if (!session->sendHello(root.get()).ok()) session->breakOff();
}

Result Names::connect(const std::string& name, StrongRef* root) {
    const std::string dir = serviceDir();
    const std::string path = dir + "/" + socketFileName(name);
    sockaddr_un address;
    if (Result r = socketAddress(path, &address); !r.ok()) return r;
    if ((*root = ownRoot(path))) return {};
    if (Result r = serviceDirTrusted(dir); !r.ok()) return r;
    // A session opened earlier may not have seen its publisher die yet, nor the name
    // published again since: the lock and the socket file say whether it still speaks
    // for the name.
    struct stat socketFile;
    if (!hasLivePublisher(path)) {
        return Result::failure(STATUS_NAME_NOT_FOUND, name + " is not published: no live process holds " + path + ".lock");
    }
    if (stat(path.c_str(), &socketFile) != 0) return Result::ofErrno("stat(" + path + ")");
    if ((*root = openedRoot(path, name, socketFile))) return {};
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return Result::ofErrno("socket(AF_UNIX)");
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return Result::ofErrno("connect(" + path + ")");
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return Result::ofErrno("getsockopt(" + path + ", SO_PEERCRED)");
    }
    if (Result r = publisherTrusted(peer.uid, name); !r.ok()) return r;
    auto session = std::make_shared<Session>(std::move(socket), peer.pid, peer.uid, 0);
    if (Result r = session->sendHello(nullptr); !r.ok()) return r;
    if (Result r = session->receiveHello(kHelloTimeoutMs, root); !r.ok()) {
        // A hello refused after the root was imported (a bad frame right behind it)
        // leaves proxies that refer to the session: it would never end by itself.
        (void)session->finish();
        return r;
    }
    Runtime::instance().adopt(session);
    Opened replaced{session, WeakRef::retain(root->get()), socketFile.st_dev, socketFile.st_ino};
    {
        MutexLock lock(mutex_);
        std::swap(opened_[path], replaced);
    }
    return {};
}

StrongRef Names::ownRoot(const std::string& path) {
    MutexLock lock(mutex_);
    // This process's own names give its own objects, as they would on a device.
    auto it = published_.find(path);
    return it == published_.end() ? StrongRef() : StrongRef::retain(it->second.root.get());
}

StrongRef Names::openedRoot(const std::string& path, const std::string& name, const struct stat& socketFile) {
    std::shared_ptr<Session> session;  // outlives the lock: it may be the last owner
    StrongRef root;
    {
        MutexLock lock(mutex_);
        auto it = opened_.find(path);
        if (it == opened_.end() || it->second.device != socketFile.st_dev ||
            it->second.inode != socketFile.st_ino) {
            return {};
        }
        session = it->second.session.lock();
        root = it->second.root.promote();
    }
    // Checked after the lock: the trust check reads the settings under their own. A
    // socket file can be made again with the inode of the one it replaced, so a session
    // whose publisher has gone is known by its hang-up too, before the event thread reads it.
    if (!session || session->dead() || session->peerHungUp() || !publisherTrusted(session->peerUid(), name).ok()) return {};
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
