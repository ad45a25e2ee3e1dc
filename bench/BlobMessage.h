#pragma once

#include <random>
#include <string>

// A setBLOBVector of the CCD simulator's image property whose oneBLOB holds
// the text and declares the size.
inline std::string blobVector(const std::string& text, size_t size) {
    return "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\" timeout=\"60\" "
           "timestamp=\"2026-01-01T00:00:00\">\n<oneBLOB name=\"CCD1\" size=\"" +
           std::to_string(size) + "\" format=\".fits\" len=\"" + std::to_string(size) + "\">\n" +
           text + "\n</oneBLOB>\n</setBLOBVector>\n";
}

// A setBLOBVector of about the given size, base64 characters in lines of 76.
inline std::string blobMessage(size_t textBytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 generator(7);
    std::string text;
    text.reserve(textBytes + textBytes / 76 + 1);
    while (text.size() < textBytes) {
        text.push_back(alphabet[generator() % 64]);
        if (text.size() % 77 == 76) {
            text.push_back('\n');
        }
    }
    return blobVector(text, textBytes / 4 * 3);
}
