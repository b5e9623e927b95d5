// The byte vectors a stub reads its arguments into. Each is taken from a small pool of
// the calling thread and given back, emptied but with its capacity, when the call is
// done, so that a served call in the steady state allocates no vector. A nested call on
// the same thread takes other vectors; one beyond the pool's size, or on a thread that
// is ending, gets a fresh vector. Large vectors are not kept, so a thread holds little.
// One thread at a time: an ArgumentBytes is made and ended on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace aidl::vendor::pelk::hardware::transport::internal {

// Two calls nested on one thread, two byte arrays each.
inline constexpr size_t kPooledArgumentBytes = 4;
// A vector grown past this by a large call goes back to the heap.
inline constexpr size_t kKeptArgumentCapacity = 64 * 1024;

// True from the pool's construction on this thread to its destruction at thread exit;
// constant-initialised, so reading it never constructs the pool.
inline thread_local bool tArgumentPoolAlive = false;

struct ArgumentPool {
    std::vector<uint8_t> spare[kPooledArgumentBytes];
    size_t count = 0;
    ArgumentPool() { tArgumentPoolAlive = true; }
    ~ArgumentPool() { tArgumentPoolAlive = false; }
};

// This thread's pool, made on first use; null once it has been destroyed.
inline ArgumentPool* argumentPool() {
    thread_local ArgumentPool instance;
    return tArgumentPoolAlive ? &instance : nullptr;
}

class ArgumentBytes {
  public:
    ArgumentBytes() {
        ArgumentPool* pool = argumentPool();
        if (pool != nullptr && pool->count > 0) bytes_ = std::move(pool->spare[--pool->count]);
    }
    ~ArgumentBytes() {
        if (bytes_.capacity() == 0 || bytes_.capacity() > kKeptArgumentCapacity ||
            !tArgumentPoolAlive) {
            return;
        }
        ArgumentPool* pool = argumentPool();
        if (pool->count == kPooledArgumentBytes) return;
        bytes_.clear();
        pool->spare[pool->count++] = std::move(bytes_);
    }
    ArgumentBytes(const ArgumentBytes&) = delete;
    ArgumentBytes& operator=(const ArgumentBytes&) = delete;

    std::vector<uint8_t>& get() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace aidl::vendor::pelk::hardware::transport::internal
