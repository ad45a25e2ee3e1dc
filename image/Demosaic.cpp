#include "image/Demosaic.h"

#include <cmath>

namespace demosaic {

namespace {

// A result truncated to an integer and kept within 16 bits.
uint16_t sample16(double value) {
    const double whole = std::trunc(value);
    if (!(whole > 0)) {
        return 0;
    }
    return whole >= 65535 ? 65535 : static_cast<uint16_t>(whole);
}

class Raw {
  public:
    Raw(std::span<const uint16_t> samples, int width) : samples_(samples), width_(width) {}
    double operator()(int row, int column) const {
        return samples_[static_cast<size_t>(row) * static_cast<size_t>(width_) +
                        static_cast<size_t>(column)];
    }

  private:
    std::span<const uint16_t> samples_;
    int width_;
};

class Output {
  public:
    Output(Plane& plane, int width) : plane_(plane), width_(width) {}
    uint16_t& operator()(int row, int column) {
        return plane_[static_cast<size_t>(row) * static_cast<size_t>(width_) +
                      static_cast<size_t>(column)];
    }

  private:
    Plane& plane_;
    int width_;
};

// Red-green-green-blue cells; each site keeps its own colour, the missing
// colours are averaged from the neighbouring sites inside the frame and taken
// from the cell itself on the border.
void redGreenGreenBlue(const Raw& g, int width, int height, const Settings& k, Output red,
                       Output green, Output blue) {
    for (int i = k.offsetY; i <= height - 2; i += 2) {
        for (int x = k.offsetX; x <= width - 2; x += 2) {
            red(i, x) = sample16(g(i, x) * k.red);
            green(i, x + 1) = sample16(g(i, x + 1) * k.green);
            green(i + 1, x) = sample16(g(i + 1, x) * k.green);
            blue(i + 1, x + 1) = sample16(g(i + 1, x + 1) * k.blue);

            const bool interior = i != 0 && i != height - 2 && x != 0 && x != width - 2;
            if (interior) {
                red(i, x + 1) = sample16((g(i, x) + g(i, x + 2)) * k.red / 2);
                red(i + 1, x) = sample16((g(i, x) + g(i + 2, x)) * k.red / 2);
                red(i + 1, x + 1) = sample16((g(i, x) + g(i + 2, x + 2)) * k.red / 2);
                green(i, x) =
                    sample16((g(i, x + 1) + g(i + 1, x) + g(i, x - 1) + g(i - 1, x)) * k.green / 4);
                green(i + 1, x + 1) = sample16(
                    (g(i, x + 1) + g(i + 1, x) + g(i + 1, x + 2) + g(i + 2, x + 1)) * k.green / 4);
                blue(i, x) = sample16((g(i + 1, x + 1) + g(i - 1, x - 1)) * k.blue / 2);
                blue(i, x + 1) = sample16((g(i + 1, x + 1) + g(i - 1, x + 1)) * k.blue / 2);
                blue(i + 1, x) = sample16((g(i + 1, x + 1) + g(i + 1, x - 1)) * k.blue / 2);
            } else {
                const uint16_t cellRed = sample16(g(i, x) * k.red);
                const uint16_t cellBlue = sample16(g(i + 1, x + 1) * k.blue);
                const uint16_t cellGreen = sample16((g(i, x + 1) + g(i + 1, x)) * k.green / 2);
                red(i, x + 1) = red(i + 1, x) = red(i + 1, x + 1) = cellRed;
                blue(i, x) = blue(i, x + 1) = blue(i + 1, x) = cellBlue;
                green(i, x) = green(i + 1, x + 1) = cellGreen;
            }
        }
    }
}

// One colour value of a complementary-colour cell spread over the cell: whole
// in the first cell row and column, elsewhere half of it added to the sample
// already built up and to the left of each site.
void spreadCell(Output plane, int i, int x, uint16_t value) {
    if (i == 0 || x == 0) {
        plane(i, x) = plane(i, x + 1) = plane(i + 1, x) = plane(i + 1, x + 1) = value;
        return;
    }
    const int half = value / 2;
    plane(i + 1, x + 1) = value;
    plane(i, x) = sample16(half + plane(i - 1, x - 1));
    plane(i, x + 1) = sample16(half + plane(i - 1, x + 1));
    plane(i + 1, x) = sample16(half + plane(i + 1, x - 1));
}

void complementary(const Raw& g, int width, int height, const Settings& k, Output red, Output green,
                   Output blue) {
    for (int i = 0; i <= height - 2; i += 2) {
        const bool swapped = (i & 2) != 0;
        for (int x = 0; x <= width - 2; x += 2) {
            const double a = g(i, x);
            const double b = g(i, x + 1);
            const double c = swapped ? g(i + 1, x + 1) : g(i + 1, x);
            const double d = swapped ? g(i + 1, x) : g(i + 1, x + 1);
            const double sum = a + b + c + d;
            spreadCell(red, i, x, sample16((b - a - c + d + k.red * sum) * 0.25));
            spreadCell(green, i, x, sample16((a - b - c + d + k.green * sum) * 0.25));
            spreadCell(blue, i, x, sample16((k.blue * sum - 2 * (d - c)) * 0.25));
        }
    }
}

}  // namespace

std::optional<ColourPlanes> colourPlanes(std::span<const uint16_t> gray, int width, int height,
                                         const Settings& settings) {
    if ((settings.maskType != 0 && settings.maskType != 1) || settings.offsetX < 0 ||
        settings.offsetY < 0) {
        return std::nullopt;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    ColourPlanes planes{Plane(count, 0), Plane(count, 0), Plane(count, 0)};
    const Raw raw(gray, width);
    Output red(planes.red, width);
    Output green(planes.green, width);
    Output blue(planes.blue, width);
    if (settings.maskType == 0) {
        redGreenGreenBlue(raw, width, height, settings, red, green, blue);
    } else {
        complementary(raw, width, height, settings, red, green, blue);
    }
    return planes;
}

}  // namespace demosaic
