// Start-up: the command line, the application object, its title, the main window, the event
// loop.
#include "core/errors.h"
#include "mainwindow/hlavni.h"
#include "parketon/startup.h"
#include "widgets/fonts.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QIcon>

#include <csignal>
#include <cstdio>

namespace {

QStringList ArgumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

int Print(std::FILE* stream, const QString& text, int status) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    return status;
}

int BadUsage(const QString& message) {
    return Print(
        stderr,
        QStringLiteral("parketon: %1\nTry 'parketon --help' for more information.\n").arg(message),
        2);
}

}  // namespace

int main(int argc, char* argv[]) {
    // A tile written past a file-size limit must fail with "Stream write error", not kill the
    // program.
    std::signal(SIGXFSZ, SIG_IGN);
    using parketon::WindowCommandLine;
    // --help, --version, --languages and bad usage are answered before the application object
    // exists, so they need no display.
    const WindowCommandLine early =
        parketon::ParseWindowArguments(parketon::WithoutQtOptions(ArgumentsOf(argc, argv)));
    switch (early.action) {
        case WindowCommandLine::Action::Help:
            return Print(stdout, parketon::WindowHelpText(), 0);
        case WindowCommandLine::Action::Version:
            return Print(stdout, parketon::WindowVersionText(), 0);
        case WindowCommandLine::Action::Languages:
            try {
                return Print(stdout, parketon::LanguageListText(), 0);
            } catch (const parketon::Error& error) {
                return Print(stderr, QStringLiteral("parketon: %1\n").arg(error.message()), 1);
            }
        case WindowCommandLine::Action::BadUsage:
            return BadUsage(early.message);
        default:
            break;
    }

    QApplication application(argc, argv);
    // Qt has taken its own options; what is left is ours.
    const WindowCommandLine commandLine = parketon::ParseWindowArguments(QApplication::arguments());
    if (commandLine.action == WindowCommandLine::Action::BadUsage)
        return BadUsage(commandLine.message);
    parketon::widgets::SetApplicationTitle(QStringLiteral("Parketon"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/parketon/MAINICON.svg")));
    parketon::widgets::LoadWindowFonts();

    parketon::THlavniForm window;
    window.show();
    parketon::OpenStartupPicture(window, commandLine.picture);
    return QApplication::exec();
}
