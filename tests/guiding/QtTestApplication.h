#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <memory>

// A QApplication for the whole test program (widgets need one), made before the
// first test and gone after the last. Tests run with QT_QPA_PLATFORM=offscreen.
class QtTestApplication : public ::testing::Environment {
  public:
    void SetUp() override { application_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { application_.reset(); }

  private:
    int argc_ = 1;
    char name_[8] = "vp-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

// Registers the environment once per test program; gtest owns it.
inline ::testing::Environment* const qtTestApplication =
    ::testing::AddGlobalTestEnvironment(new QtTestApplication);
