#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace parketon::versioninfo {

/**
 * The contents of the section called `sectionName` in the ELF file at `path`, at most
 * `maxBytes` of them. Reads 32- and 64-bit files of either byte order. Gives nothing when
 * the file cannot be read, is no ELF file, has no such section (or one without contents), or
 * when any header or offset points outside the file; never throws for a bad file.
 */
std::optional<QByteArray> ReadElfSection(const QString& path, const QByteArray& sectionName,
                                         qint64 maxBytes);

}  // namespace parketon::versioninfo
