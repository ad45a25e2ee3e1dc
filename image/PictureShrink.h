#pragma once

#include <QImage>

// A Format_RGB888 picture reduced to a smaller Format_RGB32 one by averaging: every source
// pixel counts towards exactly one target pixel, so small bright details (stars)
// stay visible instead of falling between sampled pixels. The target must not be
// larger than the source in either direction.
QImage shrinkPicture(const QImage& source, int width, int height);
