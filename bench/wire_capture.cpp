/*
 * Defines sendmsg and recvmsg for the whole program, forwarding each call to the next definition
 * and noting its result. A thread-local pointer names the list to fill, so threads without a live
 * WireCapture pay only a null check.
 */
#include "wire_capture.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

thread_local std::vector<WireMessage>* tRecording = nullptr;

template <typename Function>
Function next(const char* name) {
    // RTLD_NEXT searches past this object; an ordinary lookup could return the replacement itself
    // and recurse.
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        fprintf(stderr, "pelk_bench: dlsym(RTLD_NEXT, %s) found nothing\n", name);
        abort();
    }
    return reinterpret_cast<Function>(found);
}

void record(int fd, bool sent, ssize_t n) {
    std::vector<WireMessage>* recording = tRecording;
    if (recording == nullptr || n <= 0) return;
    // Pieces of 16 and 96 bytes received in a row on one socket become one message of 112.
    if (!recording->empty() && recording->back().fd == fd && recording->back().sent == sent) {
        recording->back().bytes += size_t(n);
    } else {
        recording->push_back({fd, sent, size_t(n)});
    }
}

}  // namespace

// Captures nest: the inner one takes over recording, and its destructor hands it back, so they
// must end in reverse order on the same thread.
WireCapture::WireCapture() : outer_(tRecording) { tRecording = &messages_; }

WireCapture::~WireCapture() { tRecording = outer_; }

}  // namespace bench

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    using Send = ssize_t (*)(int, const struct msghdr*, int);
    static const Send real = bench::next<Send>("sendmsg");
    ssize_t n = real(fd, message, flags);
    bench::record(fd, true, n);
    return n;
}

extern "C" ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    using Receive = ssize_t (*)(int, struct msghdr*, int);
    static const Receive real = bench::next<Receive>("recvmsg");
    ssize_t n = real(fd, message, flags);
    bench::record(fd, false, n);
    return n;
}
