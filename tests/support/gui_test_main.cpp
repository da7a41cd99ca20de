// main() for GoogleTest executables that drive real windows.
#include "widgets/fonts.h"
#include "widgets/messagebox.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {
// The offscreen platform warns about every fixed-size window; that says nothing about a test.
QtMessageHandler defaultHandler = nullptr;
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    defaultHandler(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
    defaultHandler = qInstallMessageHandler(QuietHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Windows closed by a test must not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
    parketon::widgets::SetApplicationTitle(QStringLiteral("Parketon"));
    parketon::widgets::LoadWindowFonts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
