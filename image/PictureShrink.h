#pragma once

#include <QImage>
#include <cstdint>

#include "image/DisplayStretch.h"

// A Format_RGB888 picture reduced to a smaller Format_RGB32 one by averaging: every source
// pixel counts towards exactly one target pixel, so small bright details (stars)
// stay visible instead of falling between sampled pixels. The target must not be
// larger than the source in either direction.
QImage shrinkPicture(const QImage& source, int width, int height);
// The same into `target`, which keeps its buffer when it has the size asked for,
// is Format_RGB32 and is held by no one else; otherwise it gets a new one. False,
// with `target` untouched, for sizes shrinkPicture refuses.
bool shrinkPictureInto(const QImage& source, int width, int height, QImage& target);
// The picture shrinkPicture makes of the gray plane stretched for display (a
// sample of 65535 pure red), computed from the plane itself row by row, into
// `target` as above.
bool shrinkGrayInto(const uint16_t* gray, int sourceWidth, int sourceHeight,
                    const DisplayStretch& stretch, int width, int height, QImage& target);
