#include "engine/output/archivereader.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace parketon::engine {

namespace {

constexpr std::size_t kReadBlock = 256 * 1024;

}  // namespace

ArchiveReader::ArchiveReader(const QString& path) : path_(QFileInfo(path).absoluteFilePath()) {
    const QByteArray native = QFile::encodeName(path_);
    // libarchive's own message for a file it cannot open is not the one the programs show:
    // the file is tried here first.
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) throw FileOpenError(path_, errno);
    // A folder passes stat() and can be readable, so it needs its own refusal.
    if (S_ISDIR(st.st_mode)) throw FileOpenError(path_, EISDIR);
    if (::access(native.constData(), R_OK) != 0) throw FileOpenError(path_, errno);

    archive_ = archive_read_new();
    if (archive_ == nullptr) throw FileOpenError(path_, ENOMEM);
    // Only the two containers that are written; the seekable zip reader goes by the central
    // directory, which is the authority on what a zip holds.
    archive_read_support_format_zip_seekable(archive_);
    archive_read_support_format_tar(archive_);
    if (archive_read_open_filename(archive_, native.constData(), kReadBlock) != ARCHIVE_OK) {
        // The message is copied before the free because the handle owns its text. The free is
        // explicit since a destructor does not run when its constructor throws.
        const QString what = QString::fromUtf8(archive_error_string(archive_));
        archive_read_free(archive_);
        archive_ = nullptr;
        fail(what);
    }
}

ArchiveReader::~ArchiveReader() {
    if (archive_ != nullptr) archive_read_free(archive_);
}

bool ArchiveReader::next() {
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(archive_, &entry);
        if (status == ARCHIVE_EOF) return false;
        // After a warning the entry is still usable; every other status ends the reading.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            fail(QString::fromUtf8(archive_error_string(archive_)));
        }
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const char* name = archive_entry_pathname(entry);
        entryPath_ = name != nullptr ? name : "";
        // -1 marks a size the header leaves open.
        entrySize_ = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        return true;
    }
}

// The search starts after the current entry, so a path already passed is not found again.
bool ArchiveReader::find(std::string_view path) {
    while (next()) {
        if (entryPath_ == path) return true;
    }
    return false;
}

std::size_t ArchiveReader::read(void* buffer, std::size_t size) {
    const la_ssize_t n = archive_read_data(archive_, buffer, size);
    if (n < 0) fail(QString::fromUtf8(archive_error_string(archive_)));
    return static_cast<std::size_t>(n);
}

std::vector<std::uint8_t> ArchiveReader::readAll(std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    // An unknown (-1) or zero size skips this early check; the loop below still enforces the
    // limit.
    if (entrySize_ > 0) {
        if (static_cast<std::uint64_t>(entrySize_) > limit) {
            fail(QStringLiteral("entry \"%1\" is larger than %2 bytes")
                     .arg(QString::fromStdString(entryPath_))
                     .arg(limit));
        }
        bytes.reserve(static_cast<std::size_t>(entrySize_));
    }
    std::uint8_t piece[64 * 1024];
    while (const std::size_t n = read(piece, sizeof piece)) {
        // Counts the bytes really delivered, whatever the header said. With a limit of 100000, a
        // first piece of 65536 fits, and a second full one would make 131072 and throws.
        if (bytes.size() + n > limit) {
            fail(QStringLiteral("entry \"%1\" is larger than %2 bytes")
                     .arg(QString::fromStdString(entryPath_))
                     .arg(limit));
        }
        bytes.insert(bytes.end(), piece, piece + n);
    }
    return bytes;
}

void ArchiveReader::fail(const QString& what) const {
    throw Error(QStringLiteral("Archive \"%1\" cannot be read: %2").arg(path_, what));
}

std::vector<std::string> ListArchive(const QString& path) {
    ArchiveReader reader(path);
    std::vector<std::string> paths;
    while (reader.next()) paths.push_back(reader.entryPath());
    return paths;
}

}  // namespace parketon::engine
