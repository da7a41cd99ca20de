// Start-up: the application object, its title, the main window, the event loop.
#include "mainwindow/hlavni.h"
#include "widgets/fonts.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QIcon>

#include <csignal>

int main(int argc, char* argv[]) {
    // A tile written past a file-size limit must fail with "Stream write error", not kill the
    // program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    // The program reads no argument; Qt's own options are all it takes from the command line.
    parketon::widgets::SetApplicationTitle(QStringLiteral("Parketon"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/parketon/MAINICON.svg")));
    parketon::widgets::LoadWindowFonts();

    parketon::THlavniForm window;
    window.show();
    return QApplication::exec();
}
