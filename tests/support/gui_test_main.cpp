// main() for GoogleTest executables that drive real windows.
#include "widgets/fonts.h"
#include "widgets/messagebox.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Windows closed by a test must not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
    parketon::widgets::SetApplicationTitle(QStringLiteral("Parketon"));
    parketon::widgets::LoadWindowFonts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
