// Start-up: the application object, its title, the main window, the event loop.
#include "mainwindow/hlavni.h"
#include "widgets/fonts.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The program reads no argument; Qt's own options are all it takes from the command line.
    parketon::widgets::SetApplicationTitle(QStringLiteral("Parketon"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/parketon/MAINICON.svg")));
    parketon::widgets::LoadWindowFonts();

    parketon::THlavniForm window;
    window.show();
    return QApplication::exec();
}
