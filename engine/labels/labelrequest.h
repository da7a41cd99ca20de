#pragma once

#include "core/nametable.h"
#include "engine/labels/geometry.h"

#include <QString>

#include <optional>

namespace parketon::engine {

/** The forms a cut writes its tiles' labels in. */
enum class LabelFormat { Coco, Yolo };

/** Their names, for --write-labels. */
inline constexpr NameTable<LabelFormat, 2> kLabelFormatNames{
    {{LabelFormat::Coco, u"coco"}, {LabelFormat::Yolo, u"yolo"}}};

/** The names of PartialPolicy, for --partial. */
inline constexpr NameTable<PartialPolicy, 2> kPartialPolicyNames{
    {{PartialPolicy::Drop, u"drop"}, {PartialPolicy::Crowd, u"crowd"}}};

/** What a cut does with a picture's labels. */
struct LabelRequest {
    QString labels;   // a COCO .json, or a YOLO file or folder; {stem} and {dir} filled per picture
    QString classes;  // YOLO class names; empty: the file beside the labels, if any
    std::optional<LabelFormat> write;  // none: the labels only choose tiles
    KeepRule rule;
    /** The share of the tiles holding no label that are cut: 1 all, 0 none, else those whose
     *  key's SHA-256 falls below it. */
    double emptyTiles = 1.0;
};

}  // namespace parketon::engine
