#include "engine/output/archivesink.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

// libarchive rather than libzip: libzip gathers the entries of an archive and writes them all
// in zip_close(), so each entry's data would have to stay in memory or in a file of its own
// until the end; libarchive writes each entry as it comes, which is what a cut of millions of
// tiles needs, and it writes tar as well as zip with one interface.

namespace parketon::engine {

namespace {

// Deflate level for the entries that are deflated (text). They shrink well at the fastest
// level; higher levels cost several times the time for a few percent.
constexpr const char* kDeflateLevel = "1";

// Bytes handed to the file per write: large enough that small entries do not each cost a
// system call.
constexpr int kBlockBytes = 256 * 1024;

// Distinguishes the temporary names of one process; the process id, those of processes.
std::atomic<unsigned> temporaryCounter{0};

bool EndsWith(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    const auto tail = text.substr(text.size() - ending.size());
    for (std::size_t k = 0; k < ending.size(); ++k) {
        const char c = tail[k];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != ending[k]) return false;
    }
    return true;
}

// SOURCE_DATE_EPOCH, the reproducible-builds convention for "the time to write", when it is a
// plain number of seconds; otherwise 0.
std::int64_t EntryTime() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0') return 0;
    std::int64_t seconds = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [ptr, ec] = std::from_chars(text, end, seconds);
    if (ec != std::errc() || ptr != end || seconds < 0) return 0;
    return seconds;
}

QByteArray HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
    QByteArray host(name);
    host.replace('/', '_');
    return host;
}

// Removes the temporary files of earlier runs on this machine for the same archive, named
// PREFIX<pid>-<n>, whose process is gone: a run killed where the file system has no unnamed
// files, or between naming its file and renaming it.
void RemoveStaleTemporaries(const QByteArray& folder, const QByteArray& prefix) {
    DIR* dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= std::size_t(prefix.size()) ||
            name.substr(0, std::size_t(prefix.size())) !=
                std::string_view(prefix.constData(), std::size_t(prefix.size()))) {
            continue;
        }
        const std::string_view rest = name.substr(std::size_t(prefix.size()));
        long pid = 0;
        unsigned counter = 0;
        const auto [dash, pidError] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (pidError != std::errc() || pid <= 0 || dash == rest.data() + rest.size() ||
            *dash != '-') {
            continue;
        }
        const auto [end, counterError] =
            std::from_chars(dash + 1, rest.data() + rest.size(), counter);
        if (counterError != std::errc() || end != rest.data() + rest.size()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

std::optional<ArchiveKind> ArchiveKindOf(const QString& path) {
    if (path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) return ArchiveKind::Zip;
    // .szi: the name vips dzsave gives a zip of a Deep Zoom pyramid.
    if (path.endsWith(QLatin1String(".szi"), Qt::CaseInsensitive)) return ArchiveKind::Zip;
    if (path.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive)) return ArchiveKind::Tar;
    return std::nullopt;
}

QString ArchiveTopFolder(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return ArchiveKindOf(name) ? name.left(name.size() - 4) : name;
}

bool AlreadyCompressed(std::string_view entryPath) {
    for (const std::string_view ending : {".png", ".jpg", ".jpeg", ".webp"}) {
        if (EndsWith(entryPath, ending)) return true;
    }
    return false;
}

bool StoredInArchive(std::string_view entryPath) {
    return AlreadyCompressed(entryPath) || EndsWith(entryPath, ".bmp");
}

ArchiveSink::ArchiveSink(const QString& path, const QString& droppedPrefix)
    : path_(QFileInfo(path).absoluteFilePath()),
      kind_(ArchiveKindOf(path).value_or(ArchiveKind::Zip)),
      nativePath_(QFile::encodeName(path_)),
      top_(QFile::encodeName(ArchiveTopFolder(path_)).toStdString() + '/'),
      mtime_(EntryTime()),
      droppedPrefix_(QFile::encodeName(droppedPrefix).toStdString()) {
    // The temporary name sits beside the final one, so the rename in commit() stays within
    // one file system; the leading dot keeps it out of ordinary listings meanwhile. The host
    // is in it so that a run only ever takes away its own machine's leftovers.
    const qsizetype slash = nativePath_.lastIndexOf('/');
    const QByteArray folder = nativePath_.left(slash + 1);
    const QByteArray prefix = '.' + nativePath_.mid(slash + 1) + '.' + HostName() + '-';
    RemoveStaleTemporaries(folder, prefix);
    temporaryPath_ = folder + prefix + QByteArray::number(::getpid()) + '-' +
                     QByteArray::number(temporaryCounter.fetch_add(1));
    // Written as an unnamed file, the archive cannot outlive the process (a SIGKILL, a lost
    // node); it gets the temporary name only in commit(), just before its own.
    fd_ =
        ::open(folder.isEmpty() ? "." : folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        named_ = true;
        for (int attempt = 0;; ++attempt) {
            fd_ = ::open(temporaryPath_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0 || errno != EEXIST || attempt == 100) break;
            temporaryPath_ = folder + prefix + QByteArray::number(::getpid()) + '-' +
                             QByteArray::number(temporaryCounter.fetch_add(1));
        }
    }
    if (fd_ < 0) {
        const int error = errno;
        temporaryPath_.clear();
        throw FileCreateError(path_, error);
    }

    archive_ = archive_write_new();
    const bool zip = kind_ == ArchiveKind::Zip;
    // A restricted pax tar is plain ustar unless a name is too long for it.
    if (archive_ == nullptr ||
        (zip ? archive_write_set_format_zip(archive_)
             : archive_write_set_format_pax_restricted(archive_)) != ARCHIVE_OK ||
        // Options are taken only before the archive is open; the method (store or deflate)
        // is chosen per entry in writeEntry and keeps this level.
        (zip && archive_write_set_format_option(archive_, "zip", "compression-level",
                                                kDeflateLevel) != ARCHIVE_OK) ||
        archive_write_set_bytes_per_block(archive_, kBlockBytes) != ARCHIVE_OK ||
        // A zip ends where its data end; a tar is padded to whole 512-byte records.
        archive_write_set_bytes_in_last_block(archive_, zip ? 1 : 512) != ARCHIVE_OK ||
        archive_write_open_fd(archive_, fd_) != ARCHIVE_OK) {
        const int error = archive_ != nullptr ? archive_errno(archive_) : ENOMEM;
        discard();
        throw FileCreateError(path_, error > 0 ? error : EIO);
    }
}

ArchiveSink::~ArchiveSink() {
    if (!committed_) discard();
}

void ArchiveSink::add(std::string_view relativePath, std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    writeEntry(relativePath, bytes);
}

void ArchiveSink::put(int, const TileRecord& record, std::span<const LayerBytes> bytes) {
    if (record.blank || record.kept || record.dropped) return;
    for (std::size_t k = 0; k < record.files.size() && k < bytes.size(); ++k) {
        putFile(record.files[k], bytes[k]);
    }
}

void ArchiveSink::putFile(std::string_view path, std::span<const std::uint8_t> bytes) {
    if (!droppedPrefix_.empty() && path.starts_with(droppedPrefix_)) {
        path.remove_prefix(droppedPrefix_.size());
    }
    add(path, bytes);
}

void ArchiveSink::commit() {
    const std::lock_guard lock(mutex_);
    if (failed_ || committed_) throw EWriteError();
    if (archive_write_close(archive_) != ARCHIVE_OK) fail(archive_errno(archive_));
    archive_write_free(archive_);
    archive_ = nullptr;
    if (!named_) {
        char self[32] = "/proc/self/fd/";
        *std::to_chars(self + 14, self + sizeof self - 1, fd_).ptr = '\0';
        // A file of the temporary name may already be there (left by another process that had
        // this pid, or made by someone else): take the next number rather than fail.
        for (int attempt = 0;
             ::linkat(AT_FDCWD, self, AT_FDCWD, temporaryPath_.constData(), AT_SYMLINK_FOLLOW) != 0;
             ++attempt) {
            const int error = errno;
            if (error == EEXIST && attempt < 100) {
                temporaryPath_ = temporaryPath_.left(temporaryPath_.lastIndexOf('-') + 1) +
                                 QByteArray::number(temporaryCounter.fetch_add(1));
                continue;
            }
            failed_ = true;
            discard();
            throw FileCreateError(path_, error);
        }
        named_ = true;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    if (::rename(temporaryPath_.constData(), nativePath_.constData()) != 0) {
        const int error = errno;
        failed_ = true;
        discard();
        throw FileCreateError(path_, error);
    }
    committed_ = true;
}

void ArchiveSink::writeEntry(std::string_view relativePath, std::span<const std::uint8_t> bytes) {
    if (failed_ || committed_) throw EWriteError();
    const std::string name = top_ + std::string(relativePath);

    if (kind_ == ArchiveKind::Zip &&
        (StoredInArchive(name)
             ? archive_write_zip_set_compression_store(archive_)
             : archive_write_zip_set_compression_deflate(archive_)) != ARCHIVE_OK) {
        fail(archive_errno(archive_));
    }

    archive_entry* entry = archive_entry_new();
    if (entry == nullptr) fail(ENOMEM);
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry, static_cast<time_t>(mtime_), 0);
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
    const int header = archive_write_header(archive_, entry);
    archive_entry_free(entry);
    if (header != ARCHIVE_OK) fail(archive_errno(archive_));

    // archive_write_data takes the whole entry but may return after part of it.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const la_ssize_t n = archive_write_data(archive_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) fail(archive_errno(archive_));
        done += static_cast<std::size_t>(n);
    }
    if (archive_write_finish_entry(archive_) != ARCHIVE_OK) fail(archive_errno(archive_));
}

// The temporary file goes at once: the archive can no longer be completed. The message names
// the archive, the file the user asked for; libarchive passes on the errno of its failed write
// (its own failures have none, or its "miscellaneous" -1).
void ArchiveSink::fail(int errnum) {
    failed_ = true;
    discard();
    throw EWriteError(path_, errnum > 0 ? errnum : EIO);
}

void ArchiveSink::discard() {
    if (archive_ != nullptr) {
        // Closed before it is freed: libarchive frees its write buffer only in a close (a
        // failed archive freed without one leaks it). What the close writes, or fails to
        // write, goes with the temporary file.
        archive_write_close(archive_);
        archive_write_free(archive_);
        archive_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (named_ && !temporaryPath_.isEmpty()) ::unlink(temporaryPath_.constData());
    temporaryPath_.clear();
}

}  // namespace parketon::engine
