#pragma once

// Shared by the fuzz targets: what must hold is checked with Require, which stops the run
// with a message libFuzzer keeps next to the crashing input.

#include "core/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace parketon::fuzz {

[[noreturn]] inline void Fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "\n*** fuzz invariant broken: %s\n", what);
    if (!detail.isEmpty()) std::fprintf(stderr, "*** %s\n", detail.toUtf8().constData());
    std::abort();
}

#define PARKETON_REQUIRE(condition, detail)                             \
    do {                                                                \
        if (!(condition)) ::parketon::fuzz::Fail(#condition, (detail)); \
    } while (false)

inline QByteArray Bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

/**
 * A file on tmpfs holding one input, for readers that take a path. One name per process and
 * extension, rewritten for every input, removed when the process ends.
 */
class InputFile {
public:
    explicit InputFile(const char* extension) {
        char name[128];
        std::snprintf(name, sizeof name, "/dev/shm/parketon-fuzz-%d.%s", int(::getpid()),
                      extension);
        path_ = QString::fromLatin1(name);
        native_ = name;
    }
    ~InputFile() { ::unlink(native_.constData()); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const QString& Write(const std::uint8_t* data, std::size_t size) {
        const int fd = ::open(native_.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) Fail("cannot create the input file", path_);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) Fail("cannot write the input file", path_);
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return path_;
    }

private:
    QString path_;
    QByteArray native_;
};

/** Whether `message` is one of `expected`, or starts with one of `prefixes`. */
inline bool IsKnownMessage(const QString& message, const QStringList& expected,
                           const QStringList& prefixes = {}) {
    if (expected.contains(message)) return true;
    for (const QString& p : prefixes)
        if (message.startsWith(p)) return true;
    return false;
}

/** The system-error text of a failed allocation. */
inline QString OutOfMemoryMessage() {
    return EOSError(12, SystemErrorText(12)).message();
}

}  // namespace parketon::fuzz
