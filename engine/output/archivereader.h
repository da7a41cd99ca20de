#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace parketon::engine {

/**
 * Reads the file entries of a zip or tar archive one after the other, in the order they are
 * stored, as a stream: an entry's data are read in pieces, so memory stays bounded whatever
 * the size of the archive. A zip is read through its central directory, which also finds
 * entries whose sizes follow their data (as ArchiveSink writes them).
 *
 * Failures, each a parketon::Error: the file cannot be opened: EFOpenError "Cannot open file
 * "<full path>". <reason>"; it is no zip or tar, or is damaged: "Archive "<full path>" cannot
 * be read: <what is wrong>".
 */
class ArchiveReader {
public:
    explicit ArchiveReader(const QString& path);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    /** Moves to the next file entry (folders and links are passed over); false at the end. */
    bool next();

    /**
     * Moves forward to the file entry stored as `path`; false, at the end, when none follows.
     * Entries passed over are not read: in a zip or a tar on disk they are skipped.
     */
    bool find(std::string_view path);

    /** The current entry's path as stored, top folder included ("NAME/3/1_0.png"). */
    const std::string& entryPath() const { return entryPath_; }

    /** The current entry's size in bytes, as its header gives it. */
    std::int64_t entrySize() const { return entrySize_; }

    /** Reads up to `size` bytes of the current entry into `buffer`; 0 at its end. */
    std::size_t read(void* buffer, std::size_t size);

    /**
     * The whole of the current entry. One larger than `limit` bytes is refused ("Archive ...
     * cannot be read: entry ... is larger than ..."), so that a damaged or hostile header
     * cannot make the reader take all memory.
     */
    std::vector<std::uint8_t> readAll(std::size_t limit);

private:
    [[noreturn]] void fail(const QString& what) const;

    QString path_;
    struct archive* archive_ = nullptr;
    std::string entryPath_;
    std::int64_t entrySize_ = 0;
};

/** The paths of every file entry of an archive, in the order they are stored. */
std::vector<std::string> ListArchive(const QString& path);

}  // namespace parketon::engine
