#pragma once

// The main window as a user meets it, fresh for every test: built, shown and exposed, with a
// scratch folder beside it. Header-only, as only the window tests link the window.

#include "mainwindow/hlavni.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace parketon::testsupport {

class ShownMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<THlavniForm>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }

    QTemporaryDir dir;
    std::unique_ptr<THlavniForm> window;
};

}  // namespace parketon::testsupport
