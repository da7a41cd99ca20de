#include "engine/labels/yoloreader.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

namespace parketon::engine {

namespace {

// Without names the classes are numbered 0 .. the highest met: this many at most.
constexpr std::int64_t kMostUnnamedClasses = 10000;

QByteArray ReadWhole(const QString& path) {
    QFile file(path);
    errno = 0;
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        throw FileOpenError(path, errno != 0 ? errno : EISDIR);
    }
    return file.readAll();
}

// A YAML scalar as a name: quotes taken off, a comment after it dropped.
QString YamlScalar(QByteArray v) {
    v = v.trimmed();
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return QString::fromUtf8(v.mid(1, v.size() - 2));
    }
    const qsizetype hash = v.indexOf(" #");
    if (hash >= 0) v = v.left(hash).trimmed();
    return QString::fromUtf8(v);
}

}  // namespace

QStringList ParseYoloClasses(const QByteArray& text, const QString& path, bool yaml) {
    QStringList names;
    const QList<QByteArray> lines = text.split('\n');
    if (!yaml) {
        for (QByteArray line : lines) {
            line = line.trimmed();
            if (!line.isEmpty()) names.append(QString::fromUtf8(line));
        }
        if (names.isEmpty()) throw Error(QStringLiteral("\"%1\": no class names").arg(path));
        return names;
    }
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QByteArray line = lines[k];
        if (!line.startsWith("names:")) continue;
        const QByteArray rest = line.mid(6).trimmed();
        if (rest.startsWith('[')) {
            const qsizetype end = rest.lastIndexOf(']');
            if (end < 0) break;
            for (const QByteArray& item : rest.mid(1, end - 1).split(',')) {
                if (!item.trimmed().isEmpty()) names.append(YamlScalar(item));
            }
            break;
        }
        // A block: "- name" items, or "N: name" entries numbered from 0 in order.
        for (++k; k < lines.size(); ++k) {
            const QByteArray item = lines[k].trimmed();
            if (item.isEmpty() || item.startsWith('#')) continue;
            if (!lines[k].startsWith(' ') && !lines[k].startsWith('-')) break;
            if (item.startsWith('-')) {
                names.append(YamlScalar(item.mid(1)));
                continue;
            }
            const qsizetype colon = item.indexOf(':');
            bool ok = false;
            const int number = colon > 0 ? item.left(colon).trimmed().toInt(&ok) : -1;
            if (!ok || number != names.size()) {
                throw Error(QStringLiteral("\"%1\", line %2: names are numbered 0, 1, 2 ... "
                                           "in order")
                                .arg(path)
                                .arg(k + 1));
            }
            names.append(YamlScalar(item.mid(colon + 1)));
        }
        break;
    }
    if (names.isEmpty()) throw Error(QStringLiteral("\"%1\": no names: list").arg(path));
    return names;
}

QStringList ReadYoloClasses(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return ParseYoloClasses(ReadWhole(path), path, suffix == u"yaml" || suffix == u"yml");
}

std::optional<QString> FindYoloClasses(const QString& labels) {
    const QFileInfo info(labels);
    QDir folder = info.isDir() ? QDir(info.absoluteFilePath()) : info.absoluteDir();
    for (int up = 0; up < 2; ++up) {
        for (const char* name : {"classes.txt", "data.yaml", "dataset.yaml"}) {
            const QString candidate = folder.filePath(QString::fromLatin1(name));
            if (QFileInfo(candidate).isFile()) return candidate;
        }
        if (!folder.cdUp()) break;
    }
    return std::nullopt;
}

LabelSet ParseYoloLabels(const QByteArray& text, const QString& path, int width, int height,
                         const QStringList* classes) {
    LabelSetBuilder builder;
    std::set<std::int64_t> seen;
    std::vector<double> values;
    std::vector<double> xy;
    std::int64_t lineNumber = 0;
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p < end) {
        ++lineNumber;
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (eol == nullptr) eol = end;
        const char* at = p;
        p = eol + (eol < end ? 1 : 0);
        values.clear();
        bool number = true;
        while (true) {
            while (at < eol && (*at == ' ' || *at == '\t' || *at == '\r')) ++at;
            if (at == eol) break;
            double v = 0;
            const auto [next, ec] = std::from_chars(at, eol, v);
            if (ec != std::errc() ||
                (next < eol && *next != ' ' && *next != '\t' && *next != '\r')) {
                number = false;
                break;
            }
            values.push_back(v);
            at = next;
        }
        if (number && values.empty()) continue;  // a blank line
        if (!number) {
            builder.addProblem(lineNumber, QStringLiteral("a value that is not a number"));
            continue;
        }
        const double cls = values[0];
        if (!(cls >= 0) || cls != std::floor(cls) || cls > 1e9) {
            builder.addProblem(lineNumber, QStringLiteral("a class that is not a whole number "
                                                          "from 0"));
            continue;
        }
        const auto category = static_cast<std::int64_t>(cls);
        if (classes != nullptr && category >= classes->size()) {
            throw Error(QStringLiteral("\"%1\", line %2: class %3, and there are only %4 class "
                                       "names")
                            .arg(path)
                            .arg(lineNumber)
                            .arg(category)
                            .arg(classes->size()));
        }
        if (classes == nullptr && category >= kMostUnnamedClasses) {
            builder.addProblem(lineNumber, QStringLiteral("class %1 is past the %2 classes "
                                                          "read without a class-names file")
                                               .arg(category)
                                               .arg(kMostUnnamedClasses));
            continue;
        }
        if (values.size() == 5) {
            const double w = values[3] * width, h = values[4] * height;
            builder.addBox(lineNumber, category, values[1] * width - w / 2,
                           values[2] * height - h / 2, w, h, false);
        } else if (values.size() % 2 == 1 && values.size() >= 7) {
            xy.clear();
            for (std::size_t k = 1; k < values.size(); k += 2) {
                xy.push_back(values[k] * width);
                xy.push_back(values[k + 1] * height);
            }
            builder.addPolygon(lineNumber, category, xy,
                               {static_cast<std::uint32_t>(xy.size() / 2)}, false);
        } else if (values.size() % 2 == 1) {
            builder.addProblem(lineNumber, QStringLiteral("a ring of fewer than 3 points"));
            continue;
        } else {
            builder.addProblem(lineNumber, QStringLiteral("an odd count of coordinates"));
            continue;
        }
        seen.insert(category);
    }
    if (classes != nullptr) {
        for (qsizetype k = 0; k < classes->size(); ++k) {
            builder.addCategory(k, classes->at(k).toStdString());
        }
    } else {
        // Numbered from 0 to the highest met, so that a class's place in the list stays its
        // number.
        const std::int64_t most = seen.empty() ? -1 : *seen.rbegin();
        for (std::int64_t c = 0; c <= most; ++c) builder.addCategory(c, std::to_string(c));
    }
    return builder.take();
}

LabelSet ReadYoloLabels(const QString& path, int width, int height, const QStringList* classes) {
    return ParseYoloLabels(ReadWhole(path), path, width, height, classes);
}

}  // namespace parketon::engine
