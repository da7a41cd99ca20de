#pragma once

// The band sources' fixtures, which make_source_fixtures.py writes into the build tree, and the
// small file helpers their tests share.

#include <QByteArray>
#include <QFile>
#include <QRgb>
#include <QString>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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

/**
 * The background and the independent decode the fixture script gave `file` (cases.tsv, or
 * whole.tsv for the pictures decoded whole); false for a file in neither.
 */
inline bool FindCase(const std::string& file, QRgb& background, std::string& expected) {
    for (const char* list : {"cases.tsv", "whole.tsv"}) {
        std::ifstream in(Fixture(list).toStdString());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, bg;
            int width = 0, height = 0;
            fields >> name >> bg >> width >> height >> expected;
            if (name != file) continue;
            background = 0xFF000000u | static_cast<QRgb>(std::stoul(bg, nullptr, 16));
            return true;
        }
    }
    return false;
}

}  // namespace parketon::engine::sourcetest
