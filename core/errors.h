#pragma once

#include <QString>

#include <exception>

namespace parketon {

/**
 * Base of every failure the program raises on purpose. The message is the exact text the
 * user sees (the error box may add a full stop). One subclass per failure family, so a
 * caller that cares can tell them apart, while the event guard catches them all here.
 */
class Error : public std::exception {
public:
    explicit Error(QString message);
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }
    /**
     * What the command-line tools print: the message, or a fuller text where the window's
     * words leave out the file and the cause (EWriteError).
     */
    const QString& toolMessage() const noexcept {
        return toolMessage_.isEmpty() ? message_ : toolMessage_;
    }

protected:
    Error(QString message, QString toolMessage);

private:
    QString message_;
    QString toolMessage_;
    QByteArray utf8_;
};

/**
 * A request that cannot be met as asked (options that contradict each other, a grid the
 * picture cannot have): the command-line tools report it as bad usage, status 2.
 */
class UsageError : public Error {
public:
    using Error::Error;
};

/** A deliberate stop that shows nothing. */
class EAbort : public Error {
public:
    EAbort() : Error(QString()) {}
};

/** Text that is not a number: "'%s' is not a valid integer value". */
class EConvertError : public Error {
public:
    using Error::Error;
};

/** Localisation failures: constants, language files, stored property trees. */
class EDKLangError : public Error {
public:
    using Error::Error;
};

/** A file that cannot be opened for reading: "Cannot open file "%s". %s". */
class EFOpenError : public Error {
public:
    using Error::Error;
};

/** A file that cannot be created: "Cannot create file "%s". %s". */
class EFCreateError : public Error {
public:
    using Error::Error;
};

/** "Stream read error": a file ended inside a header that must be read whole. */
class EReadError : public Error {
public:
    EReadError() : Error(QStringLiteral("Stream read error")) {}
};

/**
 * "Stream write error": a write that failed part-way. The window shows these words alone; the
 * tools name the file and the system's reason: "Stream write error in "<absolute path>".
 * <reason>" (toolMessage).
 */
class EWriteError : public Error {
public:
    EWriteError() : Error(QStringLiteral("Stream write error")) {}
    EWriteError(const QString& path, int errnum);
};

/** A picture file that its reader refuses ("Bitmap image is not valid" and kin). */
class EInvalidGraphic : public Error {
public:
    using Error::Error;
};

/** "Can only modify an image if it contains a bitmap" and other misuse of a picture. */
class EInvalidGraphicOperation : public Error {
public:
    using Error::Error;
};

/** "Out of system resources", or the system's text for a failed allocation. */
class EOutOfResources : public Error {
public:
    using Error::Error;
};

/** "System Error.  Code: %d.\r\n%s". */
class EOSError : public Error {
public:
    EOSError(int code, const QString& text);
    int code() const noexcept { return code_; }

private:
    int code_;
};

/** The system's description of an errno value, as strerror gives it. */
QString SystemErrorText(int errnum);

/**
 * The reason part of "Cannot open file" and "Cannot create file": the system's text with
 * trailing spaces, line breaks and full stops removed.
 */
QString SystemReason(int errnum);

/** "Cannot open file "<absolute path>". <reason>" for a failed open of `path`. */
EFOpenError FileOpenError(const QString& path, int errnum);

/** "Cannot create file "<absolute path>". <reason>" for a failed creation of `path`. */
EFCreateError FileCreateError(const QString& path, int errnum);

/**
 * The text the application's error box shows for a message: a full stop is appended when
 * the message is not empty and its last character's code is above that of ".".
 */
QString ErrorBoxText(const QString& message);

}  // namespace parketon
