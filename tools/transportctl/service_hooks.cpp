// transportctl dump and cmd: a service's dump and shell-command hooks. What the service
// writes is collected in memory files and copied out once it has answered, so that a
// service without the hook, which answers ok and writes nothing, can be told apart.
#include <binder/binder_ibinder.h>
#include <binder_host/binder_host.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"
#include "status_text.h"

namespace transportctl {
namespace {

// A memory file the service writes into; the descriptor is closed by the destructor.
class Capture {
  public:
    Capture() : fd_(memfd_create("transportctl-capture", MFD_CLOEXEC)) {}
    ~Capture() {
        if (fd_ >= 0) close(fd_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    int fd() const { return fd_; }
    // Copies what was written to `to`; returns how many bytes that was.
    size_t copyTo(FILE* to) const {
        size_t total = 0;
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::fwrite(buffer, 1, size_t(n), to);
            at += n;
            total += size_t(n);
        }
        std::fflush(to);
        return total;
    }

  private:
    const int fd_;
};

enum class Hook { kDump, kShellCommand };

// What dump and cmd share: finds the service --name names, runs its hook with the
// arguments after the options, copies out what it wrote and says when it has no hook.
int runHook(const Command& command, std::span<const std::string> args, Hook hook) {
    int exitCode = kExitOk;
    auto options = parseCommandLine(command, args, &exitCode);
    if (!options) return exitCode;
    const std::string name = serviceName(*options);
    ndk::SpAIBinder binder = findService(command, name);
    if (binder.get() == nullptr) return kExitFailure;
    std::vector<const char*> argv;
    for (const std::string& arg : options->positionals) argv.push_back(arg.c_str());
    Capture out, err;
    if (out.fd() < 0 || err.fd() < 0) {
        return fail(command, std::string("memfd_create: ") + std::strerror(errno));
    }
    const binder_status_t status =
            hook == Hook::kDump
                    ? AIBinder_dump(binder.get(), out.fd(), argv.data(), uint32_t(argv.size()))
                    : ABinderHost_shellCommand(binder.get(), STDIN_FILENO, out.fd(), err.fd(),
                                               argv.data(), uint32_t(argv.size()));
    const size_t written = out.copyTo(stdout) + err.copyTo(stderr);
    const char* what = hook == Hook::kDump ? "dump" : "shell-command";
    if (status == STATUS_INVALID_OPERATION || status == STATUS_UNKNOWN_TRANSACTION) {
        return fail(command, name + " has no " + what + " hook: " + describeTransportCode(status));
    }
    if (status != STATUS_OK) {
        return fail(command, "the service answered " + describeTransportCode(status));
    }
    if (written == 0) {
        return fail(command, name + " wrote nothing: it has no " + what +
                                     " hook, or its hook printed nothing");
    }
    return kExitOk;
}

}  // namespace

int runDump(const Command& command, std::span<const std::string> args) {
    return runHook(command, args, Hook::kDump);
}

int runCmd(const Command& command, std::span<const std::string> args) {
    return runHook(command, args, Hook::kShellCommand);
}

}  // namespace transportctl
