#include "cut/labeloptions.h"

#include "cut/cutoptions.h"

namespace parketon::cut {

namespace {

// A ratio from 0 to 1, as a number of the C locale.
double RatioIn(const QString& option, const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0 && value <= 1)) {
        throw UsageError(
            QStringLiteral("--%1 wants a ratio from 0 to 1, not \"%2\"").arg(option, text));
    }
    return value;
}

}  // namespace

void DeclareLabelOptions(CutOptions& o, int section) {
    cli::CommandLine& line = o.line;
    o.labels = line.addValue(
        section, QStringLiteral("labels"), QStringLiteral("PATH"),
        QStringLiteral("The picture's labels: a COCO file (.json; its image matched by "
                       "file_name, then by stem), or a YOLO file or folder of <stem>.txt files "
                       "(boxes and polygons). Takes {stem} and {dir}."));
    o.classes = line.addValue(section, QStringLiteral("classes"), QStringLiteral("FILE"),
                              QStringLiteral("YOLO class names: one a line, or a YAML names: "
                                             "list (default: classes.txt or data.yaml beside "
                                             "the labels)."));
    o.writeLabels = line.addValue(
        section, QStringLiteral("write-labels"), NamesIn(engine::kLabelFormatNames).join(u'|'),
        QStringLiteral("Write the tiles' labels beside them, in tile coordinates, under "
                       "labels/: one coco.json, or a .txt per tile and classes.txt."));
    o.minVisible = line.addValue(section, QStringLiteral("min-visible"), QStringLiteral("RATIO"),
                                 QStringLiteral("Keep an object in a tile when at least RATIO "
                                                "of its area shows there (default 0.1)."));
    o.partial = line.addValue(
        section, QStringLiteral("partial"), NamesIn(engine::kPartialPolicyNames).join(u'|'),
        QStringLiteral("Objects showing less: drop (default), or keep as crowd regions."));
    o.emptyTiles = line.addValue(
        section, QStringLiteral("empty-tiles"), QStringLiteral("keep|drop|FRACTION"),
        QStringLiteral("Tiles holding no label: cut them all (default), none, or a FRACTION "
                       "of them chosen by a hash of the tile."));
}

void ParseLabelOptions(const CutOptions& o, engine::CutRequest& request) {
    const cli::CommandLine& line = o.line;
    if (!line.isSet(o.labels)) {
        for (const cli::Option* other :
             {&o.classes, &o.writeLabels, &o.minVisible, &o.partial, &o.emptyTiles}) {
            if (line.isSet(*other)) {
                throw UsageError(
                    QStringLiteral("--%1 is for a cut with --labels").arg(other->name));
            }
        }
        return;
    }
    if (request.pyramid)
        throw UsageError(QStringLiteral("--labels is for a flat cut, not a pyramid"));
    engine::LabelRequest labels;
    labels.labels = line.value(o.labels);
    if (labels.labels.isEmpty()) throw UsageError(QStringLiteral("--labels wants a path"));
    labels.classes = line.value(o.classes);
    if (line.isSet(o.writeLabels)) {
        labels.write = ValueNamed(engine::kLabelFormatNames, line.value(o.writeLabels));
        if (!labels.write) {
            throw UsageError(QStringLiteral("--write-labels is %1, not \"%2\"")
                                 .arg(SpokenList(NamesIn(engine::kLabelFormatNames)),
                                      line.value(o.writeLabels)));
        }
    }
    if (line.isSet(o.minVisible)) {
        labels.rule.minVisible = RatioIn(o.minVisible.name, line.value(o.minVisible));
    }
    if (line.isSet(o.partial)) {
        const auto policy = ValueNamed(engine::kPartialPolicyNames, line.value(o.partial));
        if (!policy) {
            throw UsageError(
                QStringLiteral("--partial is %1, not \"%2\"")
                    .arg(SpokenList(NamesIn(engine::kPartialPolicyNames)), line.value(o.partial)));
        }
        labels.rule.partial = *policy;
    }
    if (line.isSet(o.emptyTiles)) {
        const QString value = line.value(o.emptyTiles);
        if (value == u"keep") {
            labels.emptyTiles = 1;
        } else if (value == u"drop") {
            labels.emptyTiles = 0;
        } else {
            labels.emptyTiles = RatioIn(o.emptyTiles.name, value);
        }
    }
    request.labels = labels;
}

}  // namespace parketon::cut
