#pragma once

#include <optional>

#include "image/Geometry.h"

// The arithmetic of the zoom divisor: a frame is shown at scale 1 / zoom, so a
// point of the image view times the divisor is a frame pixel.
namespace VPImageZoom {

inline constexpr double kMinimum = 0.25;  // 400 %
inline constexpr double kMaximum = 8;     // 12 %

// Halved, but not below the minimum.
double zoomedIn(double zoom);
// Doubled, but not above the maximum.
double zoomedOut(double zoom);
// 100 / zoom without its fraction, as the zoom message shows it.
int percent(double zoom);
// The divisor that fits the frame into the visible area: the larger of the two
// ratios, neither rounded nor limited. Nothing when the area or the frame has no
// size yet (a window not shown), so the caller keeps its divisor.
std::optional<double> fitting(double frameWidth, double frameHeight, double areaWidth,
                              double areaHeight);
// A rectangle of the image view in frame pixels: each value times the divisor,
// rounded to the nearest whole number, halves away from zero.
ImageRect toFrame(const ImageRect& viewRect, double zoom);

}  // namespace VPImageZoom
