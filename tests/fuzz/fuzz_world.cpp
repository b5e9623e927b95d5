/*
 * Gives a fuzz target a private service directory and the two kinds of peer it needs there: a real
 * echo service and a hand-served socket. Publishing, connecting and faking a publisher all go
 * through useOwnServiceDir, so whichever runs first creates the directory and the rest share it
 * through gDir. Setup failures of the directory or the echo service abort, while a failed
 * connection or fake publisher comes back as an invalid descriptor.
 */
#include "fuzz_world.h"

#include <binder/binder_manager.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "peer_process.h"
#include "wire_frames.h"

namespace pelk_fuzz {
namespace {

// Null until the directory exists; not deleted, so the exit handler can still read it.
std::string* gDir = nullptr;

void removeDir() {
    // With an error code remove_all reports a failure there instead of throwing during exit.
    std::error_code ignored;
    if (gDir) std::filesystem::remove_all(*gDir, ignored);
}

bool addressOf(const std::string& name, sockaddr_un* address) {
    const std::string path = useOwnServiceDir() + "/" + socketFileName(name);
    *address = {};
    address->sun_family = AF_UNIX;
    // The path needs room for its terminating null: with Linux's 108-byte sun_path, 107 characters
    // fit and 108 do not.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The echo object: see publishEcho.
void* echoCreate(void* args) { return args; }
void echoDestroy(void*) {}

binder_status_t echoTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    if (code == 2) return STATUS_PERMISSION_DENIED;
    // At each turn a binder is tried first, then an int32. When neither can be read the request
    // counts as used up, and that is success.
    for (;;) {
        AIBinder* binder = nullptr;
        if (AParcel_readStrongBinder(in, &binder) == STATUS_OK) {
            binder_status_t written = AParcel_writeStrongBinder(out, binder);
            // The read handed over a strong reference, which must be dropped whether or not the
            // write worked.
            if (binder) AIBinder_decStrong(binder);
            if (written != STATUS_OK) return written;
            continue;
        }
        int32_t word;
        if (AParcel_readInt32(in, &word) != STATUS_OK) return STATUS_OK;
        if (binder_status_t written = AParcel_writeInt32(out, word); written != STATUS_OK) {
            return written;
        }
    }
}

binder_status_t echoLine(int fd, uint32_t count) {
    char line[64];
    // The longest line, for 4294967295 arguments, is 27 characters, so 64 bytes leave no
    // truncation to handle.
    int n = snprintf(line, sizeof line, "echo: %u arguments\n", count);
    // The reader may have gone or stopped reading; the line is not worth waiting for.
    (void)!send(fd, line, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    return STATUS_OK;
}

binder_status_t echoDump(AIBinder*, int fd, const char**, uint32_t count) { return echoLine(fd, count); }

binder_status_t echoShell(AIBinder*, int, int out, int, const char**, uint32_t count) {
    return echoLine(out, count);
}

}  // namespace

const char* const kEchoDescriptor = "pelk.fuzz.IEcho";

const std::string& useOwnServiceDir() {
    if (gDir) return *gDir;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelk-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("fuzz: mkdtemp");
        abort();
    }
    gDir = new std::string(pattern);
    atexit(removeDir);
    if (ABinderHost_setServiceDir(gDir->c_str()) != STATUS_OK) {
        fprintf(stderr, "fuzz: the runtime refused the service directory %s\n", gDir->c_str());
        abort();
    }
    return *gDir;
}

// A later call returns the first object and ignores its name.
AIBinder* publishEcho(const char* name) {
    static AIBinder* echo = nullptr;
    if (echo) return echo;
    useOwnServiceDir();
    AIBinder_Class* clazz = AIBinder_Class_define(kEchoDescriptor, echoCreate, echoDestroy, echoTransact);
    // Callbacks belong to the class and must be set before an object of it is made.
    AIBinder_Class_setOnDump(clazz, echoDump);
    AIBinder_Class_setHandleShellCommand(clazz, echoShell);
    echo = AIBinder_new(clazz, nullptr);
    if (AServiceManager_addService(echo, name) != EX_NONE) {
        fprintf(stderr, "fuzz: cannot publish %s\n", name);
        abort();
    }
    ABinderProcess_startThreadPool();
    return echo;
}

binder_host::UniqueFd connectTo(const std::string& name, int timeoutMs) {
    binder_host::UniqueFd fd = PeerProcess::instance().connect(useOwnServiceDir() + "/" + socketFileName(name));
    if (!fd.valid()) return {};
    wire::FrameHeader h;
    std::vector<uint8_t> body;
    // Taking the hello off the stream here means the caller's first read starts at the frame after
    // it.
    if (!readFrame(fd.get(), &h, &body, Clock::now() + std::chrono::milliseconds(timeoutMs)) ||
        h.kind != wire::kHello) {
        return {};
    }
    return fd;
}

FakePublisher::FakePublisher(const std::string& name) {
    sockaddr_un address;
    if (!addressOf(name, &address)) return;
    const std::string path = address.sun_path;
    lock_.reset(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct flock whole{};  // a write lock on the whole file, as a publisher holds it
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // This does not wait: if another open file description holds the lock, lock_ is dropped and
    // valid() turns false.
    if (lock_.valid() && fcntl(lock_.get(), F_OFD_SETLK, &whole) != 0) lock_.reset();
    socket_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // bind fails when the path already exists, even if it is a dead socket's leftover.
    unlink(path.c_str());
    if (!socket_.valid() || bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(socket_.get(), 16) != 0) {
        socket_.reset();
    }
}

binder_host::UniqueFd FakePublisher::accept(int timeoutMs) {
    if (!waitReadable(socket_.get(), Clock::now() + std::chrono::milliseconds(timeoutMs))) return {};
    return binder_host::UniqueFd(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace pelk_fuzz
