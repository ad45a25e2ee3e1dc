#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A large scratch buffer mapped straight from the system and asked to be backed
// by huge pages (madvise MADV_HUGEPAGE; 2 MiB pages on x86-64), which the system
// grants when its transparent huge pages are enabled. The first touch of each
// 4 KiB page of a fresh allocation costs a page fault, and a buffer of hundreds
// of megabytes takes tens of thousands of them: more time than filling it, and
// on a virtual machine many times more. Buffers below one huge page come from
// the heap. The bytes start out unspecified.
class HugePageBuffer {
  public:
    // `bytes` bytes; empty (data() null) for 0 bytes, or when the system cannot
    // map a buffer of one huge page or more.
    explicit HugePageBuffer(std::size_t bytes);
    HugePageBuffer(const HugePageBuffer&) = delete;
    HugePageBuffer& operator=(const HugePageBuffer&) = delete;
    ~HugePageBuffer();

    void* data() const { return data_; }

  private:
    std::unique_ptr<std::byte[]> heap_;  // a buffer below one huge page
    void* data_ = nullptr;
    void* mapping_ = nullptr;  // what munmap takes back, when mapped
    std::size_t mappedBytes_ = 0;
};

// Gives `samples` `count` zero samples in memory that is asked, where it
// spans whole huge pages, to be backed by them, as a HugePageBuffer is: the zeros
// then touch a few huge pages instead of thousands of small ones.
void assignZerosOnHugePages(std::vector<uint16_t>& samples, std::size_t count);
