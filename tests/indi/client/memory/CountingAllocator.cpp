/*
 * Replaces every global operator new and delete with a version that counts bytes in two atomics
 * shared by all threads: what is held now and the most held at once. Each allocation goes through
 * take, and each release goes through give. Both count the block's usable size, so a release
 * removes exactly what its allocation added. The countingAllocator functions read these counts,
 * and resetPeak resets the peak.
 */
#include "tests/indi/client/memory/CountingAllocator.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> heldBytes{0};
std::atomic<size_t> peakBytes{0};

// Alignments above max_align_t go through posix_memalign, and any other alignment goes through
// malloc, including the 0 that plain new passes. A size of 0 is raised to 1, so a successful call
// still returns a distinct non-null block. A failure returns null and counts nothing.
void* take(size_t size, size_t alignment) {
    void* memory = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        if (::posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0) {
            memory = nullptr;
        }
    } else {
        memory = std::malloc(size == 0 ? 1 : size);
    }
    if (memory) {
        // The usable size can exceed the request. A 10-byte request may count, for example, 24.
        const size_t size = ::malloc_usable_size(memory);
        const size_t now = heldBytes.fetch_add(size) + size;
        size_t peak = peakBytes.load();
        // On failure, compare_exchange_weak reloads peak. The loop ends once the peak is stored,
        // or once another thread has recorded a peak at least as high.
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
    return memory;
}

void* takeOrThrow(size_t size, size_t alignment) {
    if (void* memory = take(size, alignment)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Null is ignored. Aligned blocks come from posix_memalign, so free releases them as well.
void give(void* memory) {
    if (memory) {
        heldBytes.fetch_sub(::malloc_usable_size(memory));
        std::free(memory);
    }
}

}  // namespace

namespace countingAllocator {

size_t held() {
    return heldBytes.load();
}

size_t peak() {
    return peakBytes.load();
}

// Sets the peak to the bytes held now, so a following peak() measures growth from this point.
void resetPeak() {
    peakBytes.store(heldBytes.load());
}

}  // namespace countingAllocator

// The throwing forms raise bad_alloc when take fails, and the nothrow forms return null instead.
void* operator new(size_t size) {
    return takeOrThrow(size, 0);
}
void* operator new[](size_t size) {
    return takeOrThrow(size, 0);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return take(size, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return take(size, 0);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return takeOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return takeOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return take(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return take(size, static_cast<size_t>(alignment));
}
// Each delete form ignores its size and alignment arguments, because give finds the size from the
// block itself.
void operator delete(void* memory) noexcept {
    give(memory);
}
void operator delete[](void* memory) noexcept {
    give(memory);
}
void operator delete(void* memory, size_t) noexcept {
    give(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    give(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    give(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    give(memory);
}
void operator delete(void* memory, size_t, std::align_val_t) noexcept {
    give(memory);
}
void operator delete[](void* memory, size_t, std::align_val_t) noexcept {
    give(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    give(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    give(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    give(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    give(memory);
}
