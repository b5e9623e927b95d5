// A growable byte array whose new bytes are left uninitialised: received data is read
// straight into it, so zero-filling first would only cost a pass over the memory. Its
// size changes inline (a parcel's every write changes it), and it grows only when the
// capacity runs out.
//
// One thread at a time; the usual move rules (a moved-from buffer is empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace binder_host {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() {
        if (data_ != nullptr) std::free(data_);  // most are moved from: no call then
    }
    ByteBuffer(ByteBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        ByteBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint8_t* begin() { return data_; }
    uint8_t* end() { return data_ + size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    void clear() { size_ = 0; }
    // New bytes are not initialised; past the capacity it at least doubles.
    void resize(size_t size) {
        if (size > capacity_) grow(size > 2 * capacity_ ? size : 2 * capacity_);
        size_ = size;
    }
    void reserve(size_t capacity) {
        if (capacity > capacity_) grow(capacity);
    }
    void assign(const uint8_t* first, const uint8_t* last) {
        const size_t n = size_t(last - first);
        // `first` may point into this buffer: move, then size.
        if (n > capacity_) {
            ByteBuffer fresh;
            fresh.resize(n);
            if (n) memcpy(fresh.data_, first, n);
            swap(fresh);
            return;
        }
        if (n) memmove(data_, first, n);
        size_ = n;
    }
    // Removes [first, last), moving what follows down.
    void erase(uint8_t* first, uint8_t* last) {
        const size_t tail = size_t(end() - last);
        if (tail) memmove(first, last, tail);
        size_ -= size_t(last - first);
    }
    void swap(ByteBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    void grow(size_t capacity) {
        void* grown = std::realloc(data_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

inline void swap(ByteBuffer& a, ByteBuffer& b) noexcept { a.swap(b); }

}  // namespace binder_host
