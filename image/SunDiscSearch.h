#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// A read-only view of a gray plane for the solar disc searches. The searches
// count rows upwards from the bottom: sample (x, y) lies in column x of memory
// row height - 1 - y.
struct SunSearchPlane {
    const uint16_t* samples = nullptr;
    int width = 0;
    int height = 0;

    uint16_t at(int x, int y) const {
        return samples[static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) +
                       static_cast<size_t>(x)];
    }
};

struct DiscCentre {
    int x = 0;
    int y = 0;
    friend bool operator==(const DiscCentre&, const DiscCentre&) = default;
};

// Locates a disc of the given radius (at least 1) made of samples above the
// threshold, also when part of it is missing. A coarse search tries centres 8
// pixels apart and counts every 8th sample in both directions; the best of them
// must hold a fifth of the samples a whole disc would. A fine search then counts
// every sample of the trial circles around it, following the best position as
// it moves. Nothing when the coarse search finds too few bright samples.
std::optional<DiscCentre> findDiscOfRadius(const SunSearchPlane& plane, int radius, int threshold);

// The same search counting each sample of each trial circle one by one: slow,
// and the yardstick that findDiscOfRadius has to match exactly.
std::optional<DiscCentre> findDiscOfRadiusReference(const SunSearchPlane& plane, int radius,
                                                    int threshold);
