#include "engine/labels/labelwriters.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>

namespace parketon::engine {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Number(JsonWriter& w, double v) {
    // Whole numbers as integers, which is how COCO files usually hold pixel coordinates.
    if (v == static_cast<double>(static_cast<std::int64_t>(v)) && std::abs(v) < 9.0e15) {
        w.Int64(static_cast<std::int64_t>(v));
    } else {
        w.Double(v);
    }
}

void Box(JsonWriter& w, const ClippedLabel& l) {
    w.StartArray();
    Number(w, l.minX);
    Number(w, l.minY);
    Number(w, l.maxX - l.minX);
    Number(w, l.maxY - l.minY);
    w.EndArray();
}

void Segmentation(JsonWriter& w, const Annotation& a, const ClippedLabels& labels,
                  const ClippedLabel& l) {
    w.StartArray();
    if (a.kind == ShapeKind::Polygon) {
        for (std::uint32_t r = l.firstRing; r < l.firstRing + l.ringCount; ++r) {
            const double* xy = labels.ringVertices(r);
            w.StartArray();
            for (std::uint32_t k = 0; k < 2 * labels.ringVertexCount(r); ++k) Number(w, xy[k]);
            w.EndArray();
        }
    }
    w.EndArray();
}

std::string_view View(const rapidjson::StringBuffer& b) {
    return {b.GetString(), b.GetSize()};
}

void Append(std::string& out, double v) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    out.append(text, ec == std::errc() ? end : text);
}

std::size_t ClassOf(const LabelSet& set, std::int64_t category) {
    const auto at =
        std::lower_bound(set.categories.begin(), set.categories.end(), category,
                         [](const LabelCategory& c, std::int64_t id) { return c.id < id; });
    return static_cast<std::size_t>(at - set.categories.begin());
}

}  // namespace

CocoWriter::CocoWriter(std::vector<LabelCategory> categories, WriteFn write)
    : categories_(std::move(categories)), write_(std::move(write)) {
    pending_ = "{\"annotations\":[";
}

void CocoWriter::AnnotationBodies(const LabelSet& set, const ClippedLabels& labels,
                                  std::string& bodies, std::vector<std::size_t>& ends) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    for (const ClippedLabel& l : labels.labels) {
        const Annotation& a = set.annotations[l.annotation];
        buffer.Clear();
        w.Reset(buffer);
        w.StartObject();
        w.Key("category_id");
        w.Int64(a.category);
        w.Key("bbox");
        Box(w, l);
        w.Key("area");
        Number(w, l.area);
        w.Key("iscrowd");
        w.Int(l.crowd ? 1 : 0);
        w.Key("segmentation");
        Segmentation(w, a, labels, l);
        w.Key("source_id");
        w.Int64(a.id);
        w.EndObject();
        // Without its opening brace: the ids go before it.
        bodies.append(buffer.GetString() + 1, buffer.GetSize() - 1);
        ends.push_back(bodies.size());
    }
}

void CocoWriter::addTile(const std::string& file, const TileInfo& tile, const std::string& picture,
                         const LabelSet& set, const ClippedLabels& labels) {
    std::string bodies;
    std::vector<std::size_t> ends;
    AnnotationBodies(set, labels, bodies, ends);
    addTile(file, tile, picture, bodies, ends);
}

void CocoWriter::addTile(const std::string& file, const TileInfo& tile, const std::string& picture,
                         std::string_view bodies, const std::vector<std::size_t>& ends) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    const std::int64_t image = ++imageId_;
    w.StartObject();
    w.Key("id");
    w.Int64(image);
    w.Key("file_name");
    w.String(file.data(), static_cast<rapidjson::SizeType>(file.size()));
    w.Key("width");
    w.Int(tile.width);
    w.Key("height");
    w.Int(tile.height);
    w.Key("source");
    w.String(picture.data(), static_cast<rapidjson::SizeType>(picture.size()));
    w.Key("window");
    w.StartArray();
    w.Int(tile.x);
    w.Int(tile.y);
    w.Int(tile.width - tile.padRight);
    w.Int(tile.height - tile.padBottom);
    w.EndArray();
    w.EndObject();
    if (!images_.empty()) images_ += ',';
    images_ += View(buffer);
    std::size_t from = 0;
    const std::string imageText = std::to_string(image);
    for (const std::size_t end : ends) {
        if (annotationId_ > 0) pending_ += ',';
        pending_ += "{\"id\":";
        pending_ += std::to_string(++annotationId_);
        pending_ += ",\"image_id\":";
        pending_ += imageText;
        pending_ += ',';
        pending_.append(bodies.substr(from, end - from));
        from = end;
    }
    if (pending_.size() >= (1u << 20)) {
        write_(pending_);
        pending_.clear();
    }
}

void CocoWriter::finish() {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartArray();
    for (const LabelCategory& c : categories_) {
        w.StartObject();
        w.Key("id");
        w.Int64(c.id);
        w.Key("name");
        w.String(c.name.data(), static_cast<rapidjson::SizeType>(c.name.size()));
        w.EndObject();
    }
    w.EndArray();
    pending_ += "],\"images\":[";
    write_(pending_);
    pending_.clear();
    write_(images_);
    std::string end = "],\"categories\":";
    end += View(buffer);
    end += "}\n";
    write_(end);
}

std::string LabelsJson(const LabelSet& set, const ClippedLabels& labels) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartArray();
    for (const ClippedLabel& l : labels.labels) {
        const Annotation& a = set.annotations[l.annotation];
        w.StartObject();
        w.Key("id");
        w.Int64(a.id);
        w.Key("category_id");
        w.Int64(a.category);
        if (const LabelCategory* c = set.category(a.category)) {
            w.Key("category");
            w.String(c->name.data(), static_cast<rapidjson::SizeType>(c->name.size()));
        }
        w.Key("bbox");
        Box(w, l);
        w.Key("area");
        Number(w, l.area);
        w.Key("iscrowd");
        w.Int(l.crowd ? 1 : 0);
        if (a.kind == ShapeKind::Polygon) {
            w.Key("segmentation");
            Segmentation(w, a, labels, l);
        }
        w.EndObject();
    }
    w.EndArray();
    return std::string(View(buffer));
}

std::string YoloTileText(const LabelSet& set, const ClippedLabels& labels, int width, int height) {
    std::string out;
    const double w = width, h = height;
    for (const ClippedLabel& l : labels.labels) {
        if (l.crowd) continue;
        const Annotation& a = set.annotations[l.annotation];
        const std::string cls = std::to_string(ClassOf(set, a.category));
        if (a.kind == ShapeKind::Box) {
            out += cls;
            for (const double v : {(l.minX + l.maxX) / 2 / w, (l.minY + l.maxY) / 2 / h,
                                   (l.maxX - l.minX) / w, (l.maxY - l.minY) / h}) {
                out += ' ';
                Append(out, v);
            }
            out += '\n';
            continue;
        }
        for (std::uint32_t r = l.firstRing; r < l.firstRing + l.ringCount; ++r) {
            if (labels.ringHole[r] != 0) continue;
            out += cls;
            const double* xy = labels.ringVertices(r);
            for (std::uint32_t k = 0; k < labels.ringVertexCount(r); ++k) {
                out += ' ';
                Append(out, xy[2 * k] / w);
                out += ' ';
                Append(out, xy[2 * k + 1] / h);
            }
            out += '\n';
        }
    }
    return out;
}

std::string YoloClassesText(const LabelSet& set) {
    std::string out;
    for (const LabelCategory& c : set.categories) {
        out += c.name;
        out += '\n';
    }
    return out;
}

}  // namespace parketon::engine
