#include "engine/sources/levelchoice.h"

#include "core/errors.h"

#include <QFileInfo>

#include <cmath>

namespace parketon::engine {

namespace {

QString Name(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

QString Number(double value) {
    return QString::number(value, 'g', 6);
}

ChosenLevel Level(const SlideFacts& facts, int level, int reduce) {
    const LevelSize& size = facts.levels[static_cast<std::size_t>(level)];
    ChosenLevel chosen;
    chosen.level = level;
    chosen.reduce = reduce;
    chosen.width = size.width / reduce;
    chosen.height = size.height / reduce;
    chosen.downsample = size.downsample * reduce;
    if (facts.mppX) chosen.mppX = *facts.mppX * chosen.downsample;
    if (facts.mppY) chosen.mppY = *facts.mppY * chosen.downsample;
    if (facts.objectivePower) chosen.magnification = *facts.objectivePower / chosen.downsample;
    return chosen;
}

// The level and factor that reach `target` (a downsample against level 0); `asked` says what
// was asked for in messages.
ChosenLevel Reach(const QString& path, const SlideFacts& facts, double target,
                  const QString& asked) {
    if (target < 1 - kLevelTolerance) {
        throw UsageError(
            QStringLiteral("%1 is finer than level 0 of \"%2\"").arg(asked, Name(path)));
    }
    int coarsest = 0;
    for (std::size_t k = 0; k < facts.levels.size(); ++k) {
        if (facts.levels[k].downsample <= target * (1 + kLevelTolerance)) {
            coarsest = static_cast<int>(k);
        }
    }
    // From the coarsest level at or below the target towards level 0, the first that a whole
    // factor brings to it (3 times level 0 where level 1 is 2 times).
    for (int level = coarsest; level >= 0; --level) {
        const LevelSize& size = facts.levels[static_cast<std::size_t>(level)];
        const double left = target / size.downsample;
        const auto reduce = static_cast<int>(std::lround(left));
        if (reduce < 1 || std::abs(reduce - left) > kLevelTolerance * left) continue;
        if (size.width / reduce < 1 || size.height / reduce < 1) {
            throw UsageError(QStringLiteral("%1: level %2 of \"%3\" is only %4 x %5 pixels")
                                 .arg(asked)
                                 .arg(level)
                                 .arg(Name(path))
                                 .arg(size.width)
                                 .arg(size.height));
        }
        return Level(facts, level, reduce);
    }
    throw UsageError(QStringLiteral("%1: no level of \"%2\" reaches it by a whole factor "
                                    "(level %3 is %4 times as coarse as level 0)")
                         .arg(asked, Name(path))
                         .arg(coarsest)
                         .arg(Number(facts.levels[static_cast<std::size_t>(coarsest)].downsample)));
}

}  // namespace

ChosenLevel ChooseLevel(const QString& path, const SlideFacts& facts, const LevelChoice& choice) {
    const int count = static_cast<int>(facts.levels.size());
    if (choice.mpp) {
        if (!facts.mppX) {
            throw UsageError(
                QStringLiteral("--mpp %1: \"%2\" does not record its microns per pixel")
                    .arg(Number(*choice.mpp), Name(path)));
        }
        return Reach(path, facts, *choice.mpp / *facts.mppX,
                     QStringLiteral("--mpp %1").arg(Number(*choice.mpp)));
    }
    if (choice.magnification) {
        if (!facts.objectivePower) {
            throw UsageError(
                QStringLiteral("--magnification %1: \"%2\" does not record its objective power")
                    .arg(Number(*choice.magnification), Name(path)));
        }
        return Reach(path, facts, *facts.objectivePower / *choice.magnification,
                     QStringLiteral("--magnification %1").arg(Number(*choice.magnification)));
    }
    const int level = choice.level.value_or(0);
    if (level < 0 || level >= count) {
        throw UsageError(QStringLiteral("--level %1: \"%2\" has %3 (0 to %4)")
                             .arg(level)
                             .arg(Name(path))
                             .arg(count == 1 ? QStringLiteral("one level")
                                             : QStringLiteral("%1 levels").arg(count))
                             .arg(count - 1));
    }
    return Level(facts, level, 1);
}

}  // namespace parketon::engine
