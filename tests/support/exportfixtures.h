#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

namespace parketon::engine::testing_helpers {

/** A picture whose every pixel differs from its neighbours and from black. */
inline QImage PatternPicture(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb(1 + (x * 7) % 250, 1 + (y * 13) % 250, 1 + (x + y * 3) % 250));
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/** The names in a folder, sorted, hidden ones (temporary files) included. */
inline QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace parketon::engine::testing_helpers
