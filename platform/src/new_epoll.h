// An epoll instance for the runtime's event loop and its pool: without one the runtime
// cannot deliver anything, so failing to make it ends the process with one line.
#pragma once

#include <sys/epoll.h>

#include <cstdio>
#include <cstdlib>

namespace binder_host {

inline int newEpoll() {
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        perror("binder: epoll_create1");
        abort();
    }
    return fd;
}

}  // namespace binder_host
