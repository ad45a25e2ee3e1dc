// Headers compiled once per target and reused by each of its sources, for the
// larger targets (see vp_precompile in VelmoTargets.cmake). Only headers that
// change nothing by being seen first belong here: the standard library, and Qt
// and GoogleTest for the targets that already link them.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Qt's keyword macros (slots, signals, emit) would clash with plain identifiers
// in targets that do not use Qt, so Qt comes only where Qt Widgets is linked.
#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#endif

// GoogleTest's targets define GTEST_HAS_PTHREAD for the programs that link them.
#if defined(GTEST_HAS_PTHREAD)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#endif
