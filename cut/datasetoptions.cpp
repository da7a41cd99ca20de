#include "cut/datasetoptions.h"

#include "cut/cutoptions.h"
#include "engine/output/archivesink.h"
#include "engine/sources/memorybudget.h"

#include <algorithm>

namespace parketon::cut {

namespace {

bool IsKeyName(const QString& text) {
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'-';
    });
}

}  // namespace

void DeclareDatasetOptions(CutOptions& o, int section) {
    cli::CommandLine& line = o.line;
    o.splits = line.addValue(section, QStringLiteral("splits"), QStringLiteral("NAME=R,..."),
                             QStringLiteral("Named splits of a data set with their ratios, "
                                            "summing to 1 (train=0.8,val=0.1,test=0.1); {split} "
                                            "in --out and --name gives each its folder."));
    o.splitBy = line.addValue(
        section, QStringLiteral("split-by"), NamesIn(engine::kSplitUnitNames).join(u'|'),
        QStringLiteral("Draw the split per picture (default: overlapping tiles of one picture "
                       "never straddle splits) or per tile."));
    o.splitSeed = line.addValue(section, QStringLiteral("split-seed"), QStringLiteral("TEXT"),
                                QStringLiteral("Seed of the split's hash (default 0); a unit's "
                                               "split depends on it and its own name alone."));
    o.webdataset = line.addValue(
        section, QStringLiteral("webdataset"), QStringLiteral("NAME"),
        QStringLiteral("Write WebDataset shards NAME[-SPLIT]-000000.tar ... into --out, with "
                       "a wids index per split and NAME.samples.json, instead of tile files."));
    o.shardSize = line.addValue(section, QStringLiteral("shard-size"), QStringLiteral("SIZE"),
                                QStringLiteral("Close a shard before it passes SIZE (512M, 1G; "
                                               "default 1G), headers included."));
    o.shardSamples = line.addValue(section, QStringLiteral("shard-samples"), QStringLiteral("N"),
                                   QStringLiteral("Close a shard before it passes N samples "
                                                  "(default 100000)."));
}

void ParseDatasetOptions(const CutOptions& o, engine::CutRequest& request) {
    const cli::CommandLine& line = o.line;
    if (line.isSet(o.splits)) {
        engine::SplitRequest splits;
        splits.parts = engine::ParseSplitParts(o.splits.name, line.value(o.splits));
        if (line.isSet(o.splitBy)) {
            const std::optional<engine::SplitUnit> unit =
                ValueNamed(engine::kSplitUnitNames, line.value(o.splitBy));
            if (!unit) {
                throw UsageError(
                    QStringLiteral("--split-by is %1, not \"%2\"")
                        .arg(SpokenList(NamesIn(engine::kSplitUnitNames)), line.value(o.splitBy)));
            }
            splits.unit = *unit;
        }
        if (line.isSet(o.splitSeed)) splits.seed = line.value(o.splitSeed).toStdString();
        request.splits = std::move(splits);
    } else {
        for (const cli::Option* option : {&o.splitBy, &o.splitSeed}) {
            if (line.isSet(*option))
                throw UsageError(QStringLiteral("--%1 is for --splits").arg(option->name));
        }
    }

    if (!line.isSet(o.webdataset)) {
        for (const cli::Option* option : {&o.shardSize, &o.shardSamples}) {
            if (line.isSet(*option))
                throw UsageError(QStringLiteral("--%1 is for --webdataset").arg(option->name));
        }
        return;
    }
    engine::ShardRequest shards;
    shards.name = line.value(o.webdataset);
    if (!IsKeyName(shards.name)) {
        throw UsageError(QStringLiteral("--webdataset wants a name of letters, digits, _ and -, "
                                        "not \"%1\"")
                             .arg(shards.name));
    }
    if (line.isSet(o.shardSize)) {
        const std::optional<std::uint64_t> bytes =
            engine::MemoryBudget::Parse(line.value(o.shardSize));
        if (!bytes) {
            throw UsageError(QStringLiteral("--shard-size: \"%1\" is not a size (try 256M or 1G)")
                                 .arg(line.value(o.shardSize)));
        }
        shards.limits.bytes = *bytes;
    }
    if (line.isSet(o.shardSamples)) {
        shards.limits.samples = static_cast<std::uint64_t>(
            NumberIn(o.shardSamples.name, line.value(o.shardSamples), 1, 1 << 30));
    }
    if (request.outDir.isEmpty() || request.outDir.contains(u'{')) {
        throw UsageError(
            QStringLiteral("--webdataset writes its shards into one folder: give it "
                           "--out DIR, with no fields"));
    }
    if (engine::ArchiveKindOf(request.outDir)) {
        throw UsageError(QStringLiteral("--webdataset writes shards into a folder, not into "
                                        "\"%1\"")
                             .arg(request.outDir));
    }
    if (request.pyramid) throw UsageError(QStringLiteral("--webdataset is for a flat cut"));
    if (request.format == engine::TileFormat::Bmp) {
        throw UsageError(
            QStringLiteral("--webdataset samples are PNG, JPEG or WebP: give "
                           "--format png, jpg or webp"));
    }
    for (const auto& [set, option] :
         {std::pair{request.resume, QStringLiteral("resume")},
          std::pair{request.keepGoing, QStringLiteral("keep-going")},
          std::pair{!request.manifest.isEmpty(), QStringLiteral("manifest")}}) {
        if (set) {
            throw UsageError(QStringLiteral("--%1 cannot be used with --webdataset: a run's "
                                            "shards are made whole or not at all, with their "
                                            "own NAME.samples.json")
                                 .arg(option));
        }
    }
    request.shards = std::move(shards);
}

}  // namespace parketon::cut
