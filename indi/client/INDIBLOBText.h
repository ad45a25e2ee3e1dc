#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

// The base64 text of one BLOB as it arrives in pieces, with every white-space
// and line-end character (tab, line feed, vertical tab, form feed, carriage
// return, blank) dropped from each piece as it is appended. The buffer grows
// geometrically, so a BLOB of n characters costs O(n) however it is split,
// and keeps its room for the next BLOB of the connection (which is most often
// a frame of the same size) until release().
class INDIBLOBText {
  public:
    INDIBLOBText() = default;
    INDIBLOBText(const INDIBLOBText&) = delete;
    INDIBLOBText& operator=(const INDIBLOBText&) = delete;

    void append(std::string_view piece);
    void clear() { size_ = 0; }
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
