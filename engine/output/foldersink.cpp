#include "engine/output/foldersink.h"

#include "core/errors.h"
#include "engine/codecs/bmp.h"
#include "engine/output/bmpbytes.h"
#include "engine/output/outputfolder.h"
#include "engine/output/tilefile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace parketon::engine {

FolderSink::FolderSink(const QString& folder, TileFormat format, const QString& firstName,
                       Unopened unopened)
    : folder_(QFile::encodeName(folder)), format_(format) {
    if (!folder_.endsWith('/')) folder_ += '/';
    folderFd_ = Fd::OpenFolder(folder_.constData());
    if (!folderFd_.valid() && unopened == Unopened::Refuse)
        throw FileCreateError(QFile::decodeName(folder_) + firstName, errno);
}

FolderSink::~FolderSink() {
    // Files a failure left waiting go with their descriptors.
    for (const auto& [fd, name] : waiting_) ::close(fd);
}

void FolderSink::prepare(int writers) {
    writers_.clear();
    for (int k = 0; k < writers; ++k) {
        auto writer = std::make_unique<Writer>();
        if (folderFd_.valid()) {
            writer->folder = Fd::ReopenFolder(folderFd_.get());
            if (!writer->folder.valid()) throw FileCreateError(QFile::decodeName(folder_), errno);
        } else {
            writer->noUnnamedFiles = true;
        }
        writers_.push_back(std::move(writer));
    }
}

int FolderSink::folderOf(int writer) const {
    if (writer >= 0 && static_cast<std::size_t>(writer) < writers_.size())
        return writers_[static_cast<std::size_t>(writer)]->folder.get();
    return folderFd_.get();
}

void FolderSink::put(int writer, const TileRecord& record, std::span<const LayerBytes> bytes) {
    if (record.blank || record.kept || record.dropped) return;
    for (std::size_t k = 0; k < record.files.size() && k < bytes.size(); ++k) {
        const std::string& name = record.files[k];
        if (name.find('/') != std::string::npos) {
            writeNested(name, bytes[k]);
        } else {
            writeFlat(*writers_.at(static_cast<std::size_t>(writer)), name, bytes[k]);
        }
    }
}

void FolderSink::writeFlat(Writer& writer, const std::string& name,
                           std::span<const std::uint8_t> bytes) {
    if (writers_.size() == 1) {
        // One writer has nobody to share the naming with: each file is named at once.
        if (!writer.noUnnamedFiles &&
            WriteNewTileFile(writer.folder.get(), name.c_str(), bytes, writer.noUnnamedFiles)) {
            return;
        }
        // A name taken: the folder holds an earlier cut, whose other tiles are most likely
        // there too, so the rest go straight to the replacing write.
        writer.noUnnamedFiles = true;
        WriteTileFile(folder_ + QByteArray::fromStdString(name), bytes);
        return;
    }
    nameWaitingUnlessNaming(writer);
    if (!writer.noUnnamedFiles) {
        const int fd =
            CreateUnnamedTileFile(writer.folder.get(), name.c_str(), bytes, writer.noUnnamedFiles);
        if (fd >= 0) {
            std::unique_lock lock(waitingMutex_);
            waiting_.emplace_back(fd, name);
            const bool many = waiting_.size() >= kMostWaiting;
            lock.unlock();
            if (many) nameWaiting(writer);
            return;
        }
    }
    // No unnamed file to be had: a temporary file and a rename, as the window's fallback.
    WriteTileFile(folder_ + QByteArray::fromStdString(name), bytes);
}

// Names waiting files until none is left. In the middle of a band one writer at a time does
// this (nameWaitingUnlessNaming) while the others go on making files; at the end of a band,
// and when too many files are open, every writer takes its share.
void FolderSink::nameWaiting(Writer& writer) {
    for (;;) {
        std::pair<int, std::string> next;
        {
            const std::lock_guard lock(waitingMutex_);
            if (waiting_.empty()) return;
            next = std::move(waiting_.back());
            waiting_.pop_back();
        }
        if (!NameOrReplaceTileFile(next.first, writer.folder.get(), next.second.c_str(),
                                   folder_ + QByteArray::fromStdString(next.second),
                                   writer.noUnnamedFiles)) {
            // The name was taken: the folder holds an earlier cut, whose other tiles are most
            // likely there too, so this writer's go straight to the replacing write.
            writer.noUnnamedFiles = true;
        }
    }
}

void FolderSink::nameWaitingUnlessNaming(Writer& writer) {
    const std::unique_lock naming(namingMutex_, std::try_to_lock);
    if (naming.owns_lock()) nameWaiting(writer);
}

void FolderSink::flush(int writer) {
    if (writer >= 0 && static_cast<std::size_t>(writer) < writers_.size())
        nameWaiting(*writers_[static_cast<std::size_t>(writer)]);
}

void FolderSink::writeNested(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    const QString folderPath = QFile::decodeName(folder_ + QByteArray::fromStdString(folder));
    {
        const std::lock_guard lock(foldersMutex_);
        if (made_.insert(folder).second) {
            try {
                MakeOutputFolder(folderPath);
            } catch (...) {
                made_.erase(folder);
                throw;
            }
        }
    }
    // A new file gets its name only once complete; one of that name already there (a rerun)
    // is replaced through a temporary file and a rename.
    const Fd folderFd = Fd::OpenFolder(QFile::encodeName(folderPath).constData());
    bool unsupported = false;
    if (folderFd.valid() &&
        WriteNewTileFile(folderFd.get(), path.c_str() + slash + 1, bytes, unsupported)) {
        return;
    }
    WriteTileFile(folder_ + QByteArray::fromStdString(path), bytes);
}

void FolderSink::putFile(std::string_view path, std::span<const std::uint8_t> bytes) {
    const std::string name(path);
    if (name.find('/') != std::string::npos) {
        writeNested(name, bytes);
    } else {
        WriteTileFile(folder_ + QByteArray::fromStdString(name), bytes);
    }
}

// A BMP tile of the exact size is whole (its rows fill it); the compressed formats are told
// by their structure, as a file cut off after its header gives the right size too.
bool FolderSink::holds(int writer, const TileRecord& record) const {
    if (record.files.empty()) return false;
    const std::string& name = record.files.front();
    const bool nested = name.find('/') != std::string::npos;
    if (format_ == TileFormat::Bmp && !nested) {
        struct stat st {};
        return ::fstatat(folderOf(writer), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
               static_cast<std::uint64_t>(st.st_size) == BmpTileBytes(record.info);
    }
    const QSize size(record.info.width, record.info.height);
    if (nested) {
        return WholePictureFileThere(AT_FDCWD,
                                     (folder_ + QByteArray::fromStdString(name)).constData(), size);
    }
    return WholePictureFileThere(folderOf(writer), name.c_str(), size);
}

void FolderSink::remove(const TileRecord& record) {
    for (const std::string& name : record.files) {
        ::unlinkat(folderFd_.get(), name.c_str(), 0);
    }
}

}  // namespace parketon::engine
