#pragma once

// Replaces the program's operator new and delete with ones that count what the sound server's
// thread (the main loop thread libpulse names "threaded-ml") allocates while counting is on.
// Include it in exactly one file of a test program of its own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <pthread.h>

namespace tarnwick::test {

inline std::atomic<bool> countLoopAllocations{false};
inline std::atomic<uint64_t> loopAllocations{0};

inline bool OnLoopThread()
{
    thread_local int onLoop = -1;
    if (onLoop < 0) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        onLoop = std::strcmp(name, "threaded-ml") == 0 ? 1 : 0;
    }
    return onLoop == 1;
}

inline void* CountedAllocate(std::size_t size, std::size_t alignment = 0)
{
    if (countLoopAllocations.load(std::memory_order_relaxed) && OnLoopThread())
        loopAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                    : std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace tarnwick::test

void* operator new(std::size_t size) { return tarnwick::test::CountedAllocate(size); }
void* operator new[](std::size_t size) { return tarnwick::test::CountedAllocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return tarnwick::test::CountedAllocate(size, std::size_t(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return tarnwick::test::CountedAllocate(size, std::size_t(alignment)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
