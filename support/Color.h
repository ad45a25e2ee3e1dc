#pragma once

// A colour with components from 0 to 1. Settings store red, green and blue only;
// a colour read back from the settings has alpha 1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const Color&, const Color&) = default;
};
