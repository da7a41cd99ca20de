#pragma once

#include <QString>

class QWidget;

namespace parketon::widgets {

/** The application title: the caption of every message box, set once at start-up. */
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

/**
 * The application's error box: the application title as caption, the error icon, one OK
 * button; the text is the message with a full stop added where ErrorBoxText says so.
 * Modal to the whole application. An empty message shows nothing.
 */
void ShowErrorBox(const QString& message);

/**
 * The plain message box: the application title as caption, no icon, one "OK" button that
 * is both the default and the cancel button, centred on the screen. Modal.
 */
void ShowPlainMessage(const QString& text);

}  // namespace parketon::widgets
