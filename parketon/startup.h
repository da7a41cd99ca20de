#pragma once

#include <QString>
#include <QStringList>

namespace parketon {

class THlavniForm;

/** What the window's command line asks for. */
struct WindowCommandLine {
    enum class Action { Run, Help, Version, Languages, BadUsage };
    Action action = Action::Run;
    QString picture;  // Run: the picture to open at start, empty for none
    QString message;  // BadUsage: what is wrong
};

/**
 * Reads `parketon [--help | --version | --languages] [--] [PICTURE]` (program name first).
 * --help, --version and --languages win wherever they stand (before "--"), so they can be
 * answered before Qt has taken its own options (-platform, -style, ...) from the list; any
 * other option, or a second picture, is bad usage.
 */
WindowCommandLine ParseWindowArguments(const QStringList& arguments);

/**
 * The command line less what Qt's application object takes for itself (-platform NAME,
 * -style=NAME, --reverse, the X11 options and their kind), so that it can be read before that
 * object exists: without a display, its construction ends the program. An option Qt may not
 * take after all (-display on another platform) is left to the second reading, after Qt has
 * taken its own. Nothing after "--" is Qt's.
 */
QStringList WithoutQtOptions(const QStringList& arguments);

/** The text of `parketon --help`. */
QString WindowHelpText();

/** The text of `parketon --version`. */
QString WindowVersionText();

/**
 * The text of `parketon --languages`: the folder the window takes its language files from
 * and every language found there, each file read completely as a switch to it would read it.
 * A file that fails to read throws its error.
 */
QString LanguageListText();

/**
 * Puts the picture named on the command line into the window's path field once the event
 * loop runs, as if the user had typed it (nothing when `picture` is empty).
 */
void OpenStartupPicture(THlavniForm& window, const QString& picture);

}  // namespace parketon
