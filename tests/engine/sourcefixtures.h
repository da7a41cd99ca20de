#pragma once

// The band sources' fixtures, which make_source_fixtures.py writes into the build tree, and the
// small file helpers their tests share.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parketon::engine::sourcetest {

inline QString Fixture(const std::string& name) {
    return QStringLiteral(FIXTURES_DIR) + u'/' + QString::fromStdString(name);
}

inline std::vector<unsigned char> ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    return {data.begin(), data.end()};
}

inline void WriteAll(const QString& path, const std::vector<unsigned char>& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
}

}  // namespace parketon::engine::sourcetest
