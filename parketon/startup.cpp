// The window's command line: a picture to open at start, and the answers that need no window.
#include "parketon/startup.h"

#include "localisation/langfile.h"
#include "localisation/langfolder.h"
#include "localisation/langmanager.h"
#include "mainwindow/hlavni.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace parketon {

// Help has a pass of its own, so --version --help gives Help; of --version and --languages the
// earlier one wins. The last pass sorts what is left into pictures and bad usage, so an unknown
// option beside any of those three goes unreported. main calls this twice, on the output of
// WithoutQtOptions and on what Qt has left.
WindowCommandLine ParseWindowArguments(const QStringList& arguments) {
    WindowCommandLine result;
    const qsizetype end = arguments.indexOf(QStringLiteral("--"));
    // Skips the program name and stops before the first "--": with parketon, --version, --, a.bmp
    // the separator is at 2, so one argument is taken from index 1. Without a separator, -1 takes
    // the rest of the list.
    const QStringList options = arguments.mid(1, end < 0 ? -1 : end - 1);
    for (const QString& option : options) {
        if (option == QStringLiteral("-h") || option == QStringLiteral("--help")) {
            result.action = WindowCommandLine::Action::Help;
            return result;
        }
    }
    for (const QString& option : options) {
        if (option == QStringLiteral("--version")) {
            result.action = WindowCommandLine::Action::Version;
            return result;
        }
        if (option == QStringLiteral("--languages")) {
            result.action = WindowCommandLine::Action::Languages;
            return result;
        }
    }

    QStringList pictures;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // The first "--" is the separator and is dropped; a second one lies past end and counts as
        // a picture name.
        if (i == end) continue;
        if (end >= 0 && i > end) {
            pictures.append(argument);
        } else if (argument.startsWith(u'-') && argument != QStringLiteral("-")) {
            result.action = WindowCommandLine::Action::BadUsage;
            result.message = QStringLiteral("unknown option '%1'").arg(argument);
            return result;
        } else {
            // A lone "-" ends up here as a name. So does an empty argument, which counts towards
            // the limit of one but by itself leaves the picture empty, so that nothing is opened.
            pictures.append(argument);
        }
    }
    if (pictures.size() > 1) {
        result.action = WindowCommandLine::Action::BadUsage;
        // Both names go in through a single arg call, so a %2 inside the first name is not taken
        // for a placeholder.
        result.message = QStringLiteral("one picture at a time (got \"%1\" and \"%2\")")
                             .arg(pictures.at(0), pictures.at(1));
        return result;
    }
    if (!pictures.isEmpty()) result.picture = pictures.front();
    return result;
}

// What remains keeps its order and its program name, which ParseWindowArguments skips: parketon
// -platform offscreen --help comes out as parketon --help.
QStringList WithoutQtOptions(const QStringList& arguments) {
    // Qt's options, each also accepted with two dashes; those with a value take the next
    // argument, and -style, -stylesheet and -qmljsdebugger also take "=VALUE".
    static const QStringList withValue = {
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"), QStringLiteral("plugin"), QStringLiteral("qmljsdebugger"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("style"),
        QStringLiteral("stylesheet"),
        // X11
        QStringLiteral("display"), QStringLiteral("geometry"), QStringLiteral("title"),
        QStringLiteral("icon"), QStringLiteral("name"), QStringLiteral("visual")};
    static const QStringList withEquals = {QStringLiteral("style"), QStringLiteral("stylesheet"),
                                           QStringLiteral("qmljsdebugger")};
    static const QStringList flags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                      QStringLiteral("testability"), QStringLiteral("qdevel"),
                                      QStringLiteral("qdebug"),
                                      // X11
                                      QStringLiteral("nograb"), QStringLiteral("dograb")};

    QStringList rest;
    qsizetype i = 0;
    for (; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (i == 0 || !argument.startsWith(u'-')) {
            rest.append(argument);
            continue;
        }
        if (argument == QStringLiteral("--")) break;
        const QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
        if (flags.contains(name)) continue;
        if (withValue.contains(name)) {
            ++i;  // and its value
            continue;
        }
        const qsizetype equals = name.indexOf(u'=');
        // For -style=fusion the sign is at 5 and style is in the list, so this one argument goes
        // and the next stays. -platform=xcb is not covered here; it is kept, and the parser
        // reports it as unknown.
        if (equals > 0 && withEquals.contains(name.left(equals))) continue;
        rest.append(argument);
    }
    // After a break i still points at "--", so the separator goes along with everything behind it
    // and the parser can tell names from options. After a full walk there is nothing left to add.
    rest.append(arguments.mid(i));
    return rest;
}

// Written out by hand: the options must agree with ParseWindowArguments and the exit statuses with
// main.
QString WindowHelpText() {
    return QStringLiteral(
        "Usage: parketon [options] [PICTURE]\n"
        "Cuts a picture into a grid of equal BMP tiles, in a window: name a picture (BMP;\n"
        "icons and metafiles load and show too), enter the tile width and height, and\n"
        "the cut button writes one file per tile into a folder you choose.\n"
        "\n"
        "PICTURE is put into the path field as if it had been typed: the field turns green\n"
        "and the picture is loaded when it names an existing file, red otherwise. A file\n"
        "dropped onto the window does the same. Without PICTURE the window starts empty.\n"
        "\n"
        "Options:\n"
        "  -h, --help     Show this help and exit.\n"
        "  --version      Show the version and exit.\n"
        "  --languages    List the language files the window can switch to, and the\n"
        "                 folder they are taken from, and exit.\n"
        "\n"
        "Qt's own options (-platform, -style, -display, ...) are accepted as well.\n"
        "\n"
        "Exit status: 0 after the window closes, 1 when a language file cannot be read\n"
        "(--languages), 2 bad usage.\n");
}

QString WindowVersionText() {
    return QStringLiteral("parketon %1\n").arg(QStringLiteral(PARKETON_VERSION));
}

QString LanguageListText() {
    // The same steps as the window's start-up, on a manager of its own.
    localisation::TDKLanguageManager manager{QByteArrayView()};
    manager.SetDefaultLanguage(localisation::kLangCzech);
    const QString folder = localisation::LanguageFolder();
    manager.ScanLanguageFolder(folder, QStringLiteral("*.lng"), false);

    QString text =
        QStringLiteral("Language folder: %1%2\n")
            .arg(folder, QFileInfo(folder).isDir() ? QString() : QStringLiteral(" (missing)"));
    text += QStringLiteral("%1  built in (Czech)\n").arg(localisation::kLangCzech);
    // An int counter, since a 16-bit one would wrap after 0xFFFF and the loop would not end.
    // Asking for each id in turn lists the languages in ascending order.
    for (int id = 1; id <= 0xFFFF; ++id) {
        const auto file = manager.LanguageFile(static_cast<localisation::LANGID>(id));
        if (!file) continue;
        // An error thrown here leaves the function before any text is returned, so main prints the
        // message alone and ends with status 1.
        const localisation::Translation translation = localisation::ReadLanguageFile(*file, false);
        std::size_t texts = 0;
        for (const auto& section : translation.sections) texts += section.texts.size();
        text += QStringLiteral("%1  %2 (%3 texts, %4 constants)\n")
                    .arg(id)
                    .arg(*file)
                    .arg(texts)
                    .arg(translation.constants.Count());
    }
    return text;
}

void OpenStartupPicture(THlavniForm& window, const QString& picture) {
    if (picture.isEmpty()) return;
    // Typing happens once the window is up: the path goes in from the running event loop, so
    // that a picture that fails to load shows its error over the window.
    QTimer::singleShot(0, &window, [target = QPointer<THlavniForm>(&window), picture] {
        // The window can be gone when the timer fires; the pointer is null then. The path is held
        // by value because this runs after the function has returned.
        if (target) target->EnterPicturePath(picture);
    });
}

}  // namespace parketon
