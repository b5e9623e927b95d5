// The per-thread pool of the vectors a stub reads its byte arrays into.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "argument_bytes.h"

namespace {

using aidl::vendor::pelk::hardware::transport::internal::ArgumentBytes;
using aidl::vendor::pelk::hardware::transport::internal::kKeptArgumentCapacity;
using aidl::vendor::pelk::hardware::transport::internal::kPooledArgumentBytes;

// Guards against a served call allocating its argument vectors anew every time: a
// vector given back comes out again, empty, with its storage.
TEST(ArgumentBytesTest, AVectorGivenBackIsTakenAgainEmptyWithItsStorage) {
    const uint8_t* storage = nullptr;
    {
        ArgumentBytes first;
        first.get().assign(64, 0x5a);
        storage = first.get().data();
    }
    ArgumentBytes again;
    EXPECT_TRUE(again.get().empty());
    EXPECT_GE(again.get().capacity(), 64u);
    EXPECT_EQ(again.get().data(), storage);
}

// Nested calls on one thread each get vectors of their own, also past the pool's size,
// and a vector grown by a large call is not kept.
TEST(ArgumentBytesTest, NestedTakersGetTheirOwnVectorsAndLargeOnesAreNotKept) {
    struct Case {
        const char* name;
        size_t bytes;
        bool kept;
    };
    const Case cases[] = {
            {"small", 64, true},
            {"the largest kept", kKeptArgumentCapacity, true},
            {"one past it", kKeptArgumentCapacity + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const uint8_t*> given;
        {
            std::vector<ArgumentBytes> nested(kPooledArgumentBytes + 2);
            for (size_t i = 0; i < nested.size(); ++i) {
                nested[i].get().assign(c.bytes, uint8_t(i));
                given.push_back(nested[i].get().data());
            }
            for (size_t i = 0; i < nested.size(); ++i) {
                EXPECT_EQ(nested[i].get()[c.bytes - 1], uint8_t(i)) << "vector " << i;
            }
        }
        ArgumentBytes next;
        bool reused = false;
        for (const uint8_t* data : given) reused = reused || next.get().data() == data;
        EXPECT_EQ(reused, c.kept);
    }
}

// Each thread has its own pool: a vector given back on one thread is not taken on
// another.
TEST(ArgumentBytesTest, AnotherThreadDoesNotTakeThisThreadsVectors) {
    const uint8_t* storage = nullptr;
    {
        ArgumentBytes mine;
        mine.get().assign(64, 1);
        storage = mine.get().data();
    }
    const uint8_t* theirs = nullptr;
    std::thread([&] {
        ArgumentBytes other;
        theirs = other.get().data();
    }).join();
    EXPECT_NE(theirs, storage);
    ArgumentBytes again;
    EXPECT_EQ(again.get().data(), storage);
}

}  // namespace
