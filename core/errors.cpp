/*
 * Builds the texts that failures carry. Each Error keeps a UTF-8 copy beside its QString, so the
 * pointer from what() stays valid as long as the exception does. The open, create and write errors
 * join the absolute path to a reason from SystemReason, which trims what SystemErrorText returns.
 */
#include "core/errors.h"

#include <QFileInfo>

#include <cstring>

namespace parketon {

Error::Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

// what() gives the tool's text here, not the window's. utf8_ must stay declared after
// toolMessage_, because it is built from the member once the argument has been moved away.
Error::Error(QString message, QString toolMessage)
    : message_(std::move(message)),
      toolMessage_(std::move(toolMessage)),
      utf8_(toolMessage_.toUtf8()) {}

EWriteError::EWriteError(const QString& path, int errnum)
    : Error(QStringLiteral("Stream write error"),
            QStringLiteral("Stream write error in \"%1\". %2")
                .arg(QFileInfo(path).absoluteFilePath(), SystemReason(errnum))) {}

EOSError::EOSError(int code, const QString& text)
    : Error(QStringLiteral("System Error.  Code: %1.\r\n%2").arg(code).arg(text)), code_(code) {}

QString SystemErrorText(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

QString SystemReason(int errnum) {
    QString reason = SystemErrorText(errnum);
    qsizetype end = reason.size();
    while (end > 0) {
        const QChar c = reason.at(end - 1);
        if (c != u' ' && c != u'\r' && c != u'\n' && c != u'.') break;
        --end;
    }
    reason.truncate(end);
    return reason;
}

EFOpenError FileOpenError(const QString& path, int errnum) {
    return EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                           .arg(QFileInfo(path).absoluteFilePath(), SystemReason(errnum)));
}

EFCreateError FileCreateError(const QString& path, int errnum) {
    return EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                             .arg(QFileInfo(path).absoluteFilePath(), SystemReason(errnum)));
}

QString ErrorBoxText(const QString& message) {
    // "failed" gains a full stop, while "failed." and "(failed)" stay as they are, since "." and
    // ")" are not above ".".
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

}  // namespace parketon
