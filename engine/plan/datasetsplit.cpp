#include "engine/plan/datasetsplit.h"

#include "core/digest.h"
#include "core/errors.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace parketon::engine {

namespace {

bool IsNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-';
}

}  // namespace

std::vector<SplitPart> ParseSplitParts(const QString& option, const QString& text) {
    const auto refuse = [&](const QString& why) {
        throw UsageError(QStringLiteral("--%1 \"%2\": %3").arg(option, text, why));
    };
    std::vector<SplitPart> parts;
    std::set<QString> names;
    double sum = 0;
    for (const QString& item : text.split(u',')) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0) refuse(QStringLiteral("wants NAME=RATIO,..., as train=0.8,val=0.2"));
        const QString name = item.left(equals);
        if (name.isEmpty() || !std::all_of(name.cbegin(), name.cend(), IsNameCharacter)) {
            refuse(
                QStringLiteral("a split's name is letters, digits, _ and -, not \"%1\"").arg(name));
        }
        if (!names.insert(name).second) refuse(QStringLiteral("\"%1\" is named twice").arg(name));
        bool ok = false;
        const double ratio = item.mid(equals + 1).toDouble(&ok);
        if (!ok || !std::isfinite(ratio) || ratio <= 0 || ratio > 1) {
            refuse(QStringLiteral("the ratio of \"%1\" is a number above 0 and at most 1, not "
                                  "\"%2\"")
                       .arg(name, item.mid(equals + 1)));
        }
        sum += ratio;
        parts.push_back({name.toStdString(), ratio});
    }
    if (std::abs(sum - 1.0) > 1e-6) {
        refuse(QStringLiteral("the ratios sum to %1, not 1").arg(sum, 0, 'g', 10));
    }
    return parts;
}

double SplitPoint(std::string_view seed, std::string_view key) {
    std::string text(seed);
    text += '\0';
    text += key;
    const std::array<std::uint8_t, 32> hash = Sha256(text);
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k) value = value << 8 | hash[static_cast<std::size_t>(k)];
    return std::ldexp(static_cast<double>(value >> 11), -53);
}

const std::string& SplitOf(const SplitRequest& request, std::string_view key) {
    const double point = SplitPoint(request.seed, key);
    double edge = 0;
    for (std::size_t k = 0; k + 1 < request.parts.size(); ++k) {
        edge += request.parts[k].ratio;
        if (point < edge) return request.parts[k].name;
    }
    return request.parts.back().name;
}

std::string PictureSplitKey(const QString& picture) {
    return picture.toStdString();
}

std::string TileSplitKey(const QString& picture, std::int64_t col, std::int64_t row) {
    return PictureSplitKey(picture) + '#' + std::to_string(col) + ',' + std::to_string(row);
}

}  // namespace parketon::engine
