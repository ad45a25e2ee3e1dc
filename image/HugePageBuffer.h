#pragma once

#include <cstddef>

// A large scratch buffer mapped straight from the system and asked to be backed
// by huge pages (madvise MADV_HUGEPAGE; 2 MiB pages on x86-64), which the system
// grants when its transparent huge pages are enabled. The first touch of each
// 4 KiB page of a fresh allocation costs a page fault, and a buffer of hundreds
// of megabytes takes tens of thousands of them: more time than filling it, and
// on a virtual machine many times more. Buffers below one huge page come from
// the heap. The bytes start out unspecified.
class HugePageBuffer {
  public:
    // `bytes` bytes; empty (data() null) when the system has no memory for them.
    explicit HugePageBuffer(std::size_t bytes);
    HugePageBuffer(const HugePageBuffer&) = delete;
    HugePageBuffer& operator=(const HugePageBuffer&) = delete;
    ~HugePageBuffer();

    void* data() const { return data_; }

  private:
    void* data_ = nullptr;
    void* mapping_ = nullptr;  // what munmap takes back, when mapped
    std::size_t mappedBytes_ = 0;
};
