/*
 * Receives SIGINT with sigwait on a dedicated thread instead of in a handler; the destructor sends
 * that thread the same signal to wake it for joining.
 */
#include "sigint_watch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace transportctl {
namespace {

sigset_t sigintOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

SigintWatch::SigintWatch(std::string secondMessage) : secondMessage_(secondMessage + "\n") {
    const sigset_t set = sigintOnly();
    // Blocked before the thread starts, so that the thread inherits the mask sigwait relies on.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this] { watch(); });
}

SigintWatch::~SigintWatch() {
    // Set before the signal is sent, so the woken thread returns instead of recording a request.
    closing_ = true;
    // Directed at the watching thread, which alone waits for it.
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
}

void SigintWatch::watch() {
    const sigset_t set = sigintOnly();
    for (;;) {
        int received = 0;
        if (sigwait(&set, &received) != 0 || closing_) return;
        if (requested_.exchange(true)) {
            (void)!write(STDERR_FILENO, secondMessage_.data(), secondMessage_.size());
            _exit(130);
        }
    }
}

}  // namespace transportctl
