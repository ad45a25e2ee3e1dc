/*
 * Allocates a buffer of one huge page or more with mmap, aligns its start to a 2 MiB boundary and
 * advises huge pages for it. Smaller buffers come from the heap, and the destructor unmaps only
 * what was mapped.
 */
#include "image/HugePageBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

HugePageBuffer::HugePageBuffer(std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    if (bytes < kHugePage) {
        heap_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
        data_ = heap_.get();
        return;
    }
    // Room to start on a huge page boundary; only the pages touched take memory.
    if (bytes > SIZE_MAX - kHugePage) {
        return;
    }
    const std::size_t mapped = bytes + kHugePage;
    void* mapping =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return;
    }
    // The start is rounded up to the next 2 MiB multiple. The extra huge page that was mapped
    // keeps all `bytes` inside the mapping.
    const auto start =
        (reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
    // Without huge pages the buffer still works, in small pages.
    madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
    mapping_ = mapping;
    mappedBytes_ = mapped;
    data_ = reinterpret_cast<void*>(start);
}

HugePageBuffer::~HugePageBuffer() {
    if (mapping_ != nullptr) {
        munmap(mapping_, mappedBytes_);
    }
}

// The advice covers only whole huge pages within the storage: start rounds the beginning up and
// end rounds the end down. It is given between reserve and resize, before resize writes the zeros.
void assignZerosOnHugePages(std::vector<uint16_t>& samples, std::size_t count) {
    samples.clear();
    samples.reserve(count);
    const auto begin = reinterpret_cast<std::uintptr_t>(samples.data());
    const std::uintptr_t start = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (begin + count * sizeof(uint16_t)) & ~(kHugePage - 1);
    if (end > start) {
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    samples.resize(count);
}
