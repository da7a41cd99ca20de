#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace parketon::versioninfo {

// What Windows' version library answers, for files that carry their version block in the
// ELF section kVersionSectionName. Any file that cannot be read, has no such section or
// holds a damaged block gives the "no version information" answer; nothing here throws.

/**
 * Size in bytes of the file's version block (what GetFileVersionInfoSizeA answers), or 0
 * when the file has no readable version information.
 */
qsizetype GetFileVersionInfoSize(const QString& fileName);

/**
 * The file's version block, at most `size` bytes of it (what GetFileVersionInfoA fills in),
 * or nothing when it cannot be read.
 */
std::optional<QByteArray> GetFileVersionInfo(const QString& fileName, qsizetype size);

/**
 * The value of a node of a version block (what VerQueryValueA finds): "\" is the root,
 * whose value is the fixed part; "\StringFileInfo\040504E2\ProductVersion" is a string;
 * "\VarFileInfo\Translation" the translation entries. Keys are compared without regard to
 * case. Gives nothing when the path names no node, the node has no value, or the block is
 * damaged on the way.
 */
std::optional<QByteArrayView> VerQueryValue(QByteArrayView block, QStringView subBlock);

/** A text value of VerQueryValue decoded from UTF-16, up to its terminator. */
QString VersionValueText(QByteArrayView value);

/**
 * The product version of the named executable as "major.minor.release" in unsigned decimal
 * (the build number is not shown), or empty text when the file has no readable version
 * information or no fixed part in it.
 */
QString GetVersionText(const QString& fileName);

}  // namespace parketon::versioninfo
