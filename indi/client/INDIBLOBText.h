#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

// Base64 text as it arrives in pieces, with every white-space and line-end
// character (tab, line feed, vertical tab, form feed, carriage return, blank)
// dropped from each piece as it is appended. The buffer grows geometrically,
// so n characters cost O(n) however they are split, and keeps its room until
// release().
class INDIBLOBText {
  public:
    INDIBLOBText() = default;
    INDIBLOBText(const INDIBLOBText&) = delete;
    INDIBLOBText& operator=(const INDIBLOBText&) = delete;

    void append(std::string_view piece);
    void clear() { size_ = 0; }
    // Drops the first count bytes; the rest moves to the front.
    void dropFront(size_t count);
    // Empties the text and gives its memory back.
    void release();

    std::string_view view() const { return {bytes_.get(), size_}; }
    // The same bytes, for whoever decodes them in place.
    std::span<char> bytes() { return {bytes_.get(), size_}; }
    size_t size() const { return size_; }

  private:
    void reserve(size_t needed);

    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// True for the white-space and line-end characters named above.
inline bool isINDIWhiteSpace(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}
