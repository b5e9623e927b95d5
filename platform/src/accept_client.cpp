#include "accept_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace binder_host {
namespace {

std::atomic<int> gReserve{-1};
std::atomic<bool> gRefusing{false};

}  // namespace

void reserveForRefusals() {
    if (gReserve.load() >= 0) return;
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int none = -1;
    if (fd >= 0 && !gReserve.compare_exchange_strong(none, fd)) close(fd);
}

int acceptClient(int listener, const std::string& path) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            gRefusing.store(false);
            return fd;
        }
        if (errno == EINTR) continue;
        if (errno != EMFILE && errno != ENFILE) return -1;
        const int error = errno;
        int reserve = gReserve.exchange(-1);
        if (reserve < 0) return -1;
        close(reserve);
        int refused = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (!gRefusing.exchange(true)) {
            fprintf(stderr, "binder: refusing clients of %s: too many open files (%s)\n",
                    path.c_str(), strerrorname_np(error));
        }
        if (refused >= 0) {
            // The client learns of its refusal from the shutdown; its descriptor then
            // becomes the reserve, so the slot is never free for another thread to take
            // between the refusal and the next one.
            shutdown(refused, SHUT_RDWR);
            int none = -1;
            if (!gReserve.compare_exchange_strong(none, refused)) close(refused);
        } else {
            reserveForRefusals();
        }
        // One client per wake-up, as a readable listener has one at least.
        return -1;
    }
}

}  // namespace binder_host
