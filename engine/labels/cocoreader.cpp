#include "engine/labels/cocoreader.h"

#include "core/errors.h"

#include <QFileInfo>

#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace parketon::engine {

namespace {

enum class Section { None, Images, Annotations, Categories };
enum class Field { None, Id, ImageId, CategoryId, FileName, Name, Bbox, Segmentation, IsCrowd };

// What one object of the three arrays says, as far as it is read.
struct Record {
    double id = NAN, imageId = NAN, categoryId = NAN, isCrowd = 0;
    bool hasId = false;
    std::string fileName, name;
    std::vector<double> bbox;
    std::vector<double> xy;            // the polygons' vertices, one after the other
    std::vector<std::uint32_t> rings;  // numbers a polygon
    bool rle = false;                  // run-length segmentation
    bool malformed = false;            // a value of the wrong kind in bbox or segmentation
    void clear() { *this = Record(); }
};

// The images and categories of a file: what the first pass learns.
struct Catalogue {
    std::vector<std::pair<double, std::string>> images;  // id, file_name
    std::vector<LabelCategory> categories;
};

// A SAX handler over the top-level arrays "images", "categories" and "annotations"; anything
// else is passed over. Depth 1 is the top object, 2 a section's array, 3 one of its objects,
// 4 and 5 the arrays of bbox and segmentation.
class CocoHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CocoHandler> {
public:
    std::function<void(Section, Record&)> onRecord;
    /** Called as a section starts, so that the caller can say what is taken of it. */
    std::function<void(Section)> onSection;
    bool takeAnnotations = false;
    bool takeOthers = true;  // images and categories

    bool Null() { return scalar(NAN, false); }
    bool Bool(bool b) { return scalar(b ? 1 : 0, false); }
    bool Int(int i) { return scalar(i, true); }
    bool Uint(unsigned u) { return scalar(u, true); }
    bool Int64(std::int64_t i) { return scalar(static_cast<double>(i), true); }
    bool Uint64(std::uint64_t u) { return scalar(static_cast<double>(u), true); }
    bool Double(double d) { return scalar(d, true); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        if (depth_ == 3 && wanted()) {
            if (field_ == Field::FileName) record_.fileName.assign(s, length);
            if (field_ == Field::Name) record_.name.assign(s, length);
        }
        if (depth_ >= 4 && wanted() && (field_ == Field::Bbox || field_ == Field::Segmentation)) {
            // Run-length counts may be a string inside the object.
            if (!record_.rle) record_.malformed = true;
        }
        return true;
    }
    bool StartObject() {
        ++depth_;
        if (depth_ == 1) return true;
        if (depth_ == 3 && section_ != Section::None) {
            record_.clear();
            objectDepth_ = kNoDepth;
            field_ = Field::None;
        } else if (depth_ == 4 && wanted() && field_ == Field::Segmentation) {
            record_.rle = true;
        } else if (depth_ >= 4 && wanted() && !record_.rle &&
                   (field_ == Field::Bbox || field_ == Field::Segmentation)) {
            // An object inside bbox, or inside segmentation's list, whose values would stand
            // at the depth of a polygon's numbers.
            record_.malformed = true;
            objectDepth_ = std::min(objectDepth_, depth_);
        }
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        const std::string_view key(s, length);
        if (depth_ == 1) {
            section_ = key == "images"        ? Section::Images
                       : key == "annotations" ? Section::Annotations
                       : key == "categories"  ? Section::Categories
                                              : Section::None;
            if (onSection && section_ != Section::None) onSection(section_);
        } else if (depth_ == 3) {
            field_ = key == "id"             ? Field::Id
                     : key == "image_id"     ? Field::ImageId
                     : key == "category_id"  ? Field::CategoryId
                     : key == "file_name"    ? Field::FileName
                     : key == "name"         ? Field::Name
                     : key == "bbox"         ? Field::Bbox
                     : key == "segmentation" ? Field::Segmentation
                     : key == "iscrowd"      ? Field::IsCrowd
                                             : Field::None;
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        if (depth_ == objectDepth_) objectDepth_ = kNoDepth;
        if (depth_ == 3 && wanted() && sectionArray_) onRecord(section_, record_);
        if (depth_ == 3) field_ = Field::None;
        if (depth_ == 1) section_ = Section::None;
        --depth_;
        return true;
    }
    bool StartArray() {
        ++depth_;
        if (depth_ == 1) return false;  // COCO is an object
        if (depth_ == 2) sectionArray_ = section_ != Section::None;
        if (depth_ == 5 && wanted() && field_ == Field::Segmentation && !record_.rle) {
            record_.rings.push_back(0);
        } else if (depth_ >= 5 && wanted() && field_ != Field::None && !record_.rle) {
            record_.malformed = true;
        }
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (depth_ == 2) sectionArray_ = false;
        if (depth_ == 4 && wanted()) field_ = Field::None;
        --depth_;
        return true;
    }

private:
    bool wanted() const {
        return sectionArray_ && (section_ == Section::Annotations ? takeAnnotations : takeOthers);
    }
    bool scalar(double v, bool number) {
        if (depth_ <= 1) return depth_ == 1;
        if (!wanted()) return true;
        if (depth_ == 3) {
            switch (field_) {
                case Field::Id:
                    record_.id = v;
                    record_.hasId = number;
                    break;
                case Field::ImageId:
                    record_.imageId = v;
                    break;
                case Field::CategoryId:
                    record_.categoryId = v;
                    break;
                case Field::IsCrowd:
                    record_.isCrowd = v;
                    break;
                case Field::Bbox:
                case Field::Segmentation:
                    record_.malformed = true;
                    break;
                default:
                    break;
            }
        } else if (depth_ >= objectDepth_) {
            // Inside an object nested in bbox or segmentation: refused already.
        } else if (depth_ == 4 && field_ == Field::Bbox) {
            if (!number) record_.malformed = true;
            record_.bbox.push_back(v);
        } else if (depth_ == 4 && field_ == Field::Segmentation && !record_.rle) {
            // A flat list of numbers: one polygon.
            if (record_.rings.empty()) record_.rings.push_back(0);
            if (!number) record_.malformed = true;
            record_.xy.push_back(v);
            ++record_.rings.back();
        } else if (depth_ == 5 && field_ == Field::Segmentation && !record_.rle &&
                   depth_ < objectDepth_ && !record_.rings.empty()) {
            if (!number) record_.malformed = true;
            record_.xy.push_back(v);
            ++record_.rings.back();
        }
        return true;
    }

    static constexpr int kNoDepth = 1 << 30;
    int depth_ = 0;
    int objectDepth_ = kNoDepth;  // of an object nested in bbox or segmentation
    Section section_ = Section::None;
    bool sectionArray_ = false;
    Field field_ = Field::None;
    Record record_;
};

// Runs one pass of `handler` over the file or the bytes.
template <typename Stream>
void Parse(Stream& stream, CocoHandler& handler, const QString& path) {
    rapidjson::Reader reader;
    const rapidjson::ParseResult ok = reader.Parse<rapidjson::kParseNanAndInfFlag>(stream, handler);
    if (!ok) {
        throw Error(QStringLiteral("\"%1\": not COCO JSON: %2 (at byte %3)")
                        .arg(path, QString::fromUtf8(rapidjson::GetParseError_En(ok.Code())))
                        .arg(ok.Offset()));
    }
}

struct Source {
    virtual ~Source() = default;
    virtual void pass(CocoHandler& handler) = 0;
};

struct FileSource : Source {
    FileSource(const QString& p) : path(p) {}
    void pass(CocoHandler& handler) override {
        errno = 0;
        std::unique_ptr<FILE, int (*)(FILE*)> file(
            std::fopen(QFile::encodeName(path).constData(), "rb"), &std::fclose);
        if (!file || QFileInfo(path).isDir()) {
            throw FileOpenError(path, errno != 0 ? errno : EISDIR);
        }
        char buffer[65536];
        rapidjson::FileReadStream stream(file.get(), buffer, sizeof buffer);
        Parse(stream, handler, path);
        if (std::ferror(file.get())) throw FileOpenError(path, EIO);
    }
    QString path;
};

struct BytesSource : Source {
    BytesSource(const char* b, std::size_t n, const QString& p) : bytes(b), size(n), path(p) {}
    void pass(CocoHandler& handler) override {
        rapidjson::MemoryStream stream(bytes, size);
        Parse(stream, handler, path);
    }
    const char* bytes;
    std::size_t size;
    QString path;
};

QString FileNameOf(const std::string& name) {
    return QFileInfo(QString::fromStdString(name)).fileName();
}

QString StemOf(const QString& fileName) {
    return QFileInfo(fileName).completeBaseName();
}

std::int64_t WholeId(double v) {
    return std::isfinite(v) && std::abs(v) < 9.0e18 ? static_cast<std::int64_t>(v) : -1;
}

std::vector<std::optional<LabelSet>> ReadFrom(Source& source, const QString& path,
                                              const QStringList& pictures, int threads) {
    // The images and categories first: in one pass when they come before the annotations (as
    // usual), else in a pass of their own before one over the annotations of the matched
    // images.
    Catalogue catalogue;
    std::unordered_map<double, std::size_t> pictureOf;  // image id -> picture
    std::vector<bool> matched(static_cast<std::size_t>(pictures.size()), false);
    std::unordered_set<std::int64_t> categoryIds;
    std::vector<std::unique_ptr<LabelSetBuilder>> builders(matched.size());
    const auto prepare = [&] {
        for (int byStem = 0; byStem < 2; ++byStem) {
            for (qsizetype p = 0; p < pictures.size(); ++p) {
                if (matched[static_cast<std::size_t>(p)]) continue;
                const QString name = QFileInfo(pictures[p]).fileName();
                const QString stem = StemOf(name);
                for (const auto& [id, fileName] : catalogue.images) {
                    const QString imageName = FileNameOf(fileName);
                    if (byStem == 0 ? imageName != name : StemOf(imageName) != stem) continue;
                    if (!std::isfinite(id) || pictureOf.count(id) != 0) continue;
                    pictureOf[id] = static_cast<std::size_t>(p);
                    matched[static_cast<std::size_t>(p)] = true;
                    break;
                }
            }
        }
        for (const LabelCategory& c : catalogue.categories) categoryIds.insert(c.id);
        for (std::size_t p = 0; p < matched.size(); ++p) {
            if (!matched[p]) continue;
            builders[p] = std::make_unique<LabelSetBuilder>(threads);
            for (const LabelCategory& c : catalogue.categories)
                builders[p]->addCategory(c.id, c.name);
        }
    };
    std::int64_t ordinal = 0;
    const auto annotation = [&](Record& r) {
        ++ordinal;
        const auto at = pictureOf.find(r.imageId);
        if (at == pictureOf.end()) return;
        LabelSetBuilder& builder = *builders[at->second];
        const std::int64_t id = r.hasId ? WholeId(r.id) : ordinal;
        const std::int64_t category = WholeId(r.categoryId);
        if (!std::isfinite(r.categoryId) || categoryIds.count(category) == 0) {
            throw Error(QStringLiteral("\"%1\": annotation %2 has category_id %3, which the "
                                       "categories do not list")
                            .arg(path)
                            .arg(id)
                            .arg(std::isfinite(r.categoryId) ? QString::number(category)
                                                             : QStringLiteral("none")));
        }
        const bool crowd = r.isCrowd != 0 && !std::isnan(r.isCrowd);
        if (r.malformed) {
            builder.addProblem(id, QStringLiteral("its bbox or segmentation is not a list of "
                                                  "numbers"));
        } else if (!r.rings.empty()) {
            for (const std::uint32_t count : r.rings) {
                if (count % 2 != 0) {
                    builder.addProblem(id, QStringLiteral("a polygon with an odd count of "
                                                          "coordinates"));
                    return;
                }
            }
            for (std::uint32_t& count : r.rings) count /= 2;
            builder.addPolygon(id, category, r.xy, r.rings, crowd);
        } else if (r.rle && r.bbox.size() != 4) {
            builder.addProblem(id, QStringLiteral("run-length segmentation is not read, and "
                                                  "there is no bbox"));
        } else if (r.rle) {
            builder.addProblem(id, QStringLiteral("run-length segmentation is not read"));
        } else if (r.bbox.size() == 4) {
            builder.addBox(id, category, r.bbox[0], r.bbox[1], r.bbox[2], r.bbox[3], crowd);
        } else {
            builder.addProblem(id, QStringLiteral("no segmentation and no bbox of 4 numbers"));
        }
    };
    bool sawImages = false, sawCategories = false, decided = false, live = false;
    CocoHandler handler;
    handler.onSection = [&](Section section) {
        if (section == Section::Images) sawImages = true;
        if (section == Section::Categories) sawCategories = true;
        if (section != Section::Annotations) return;
        if (!decided) {
            // Decided at the first annotations: all of them are taken in this pass, or none.
            decided = true;
            live = sawImages && sawCategories;
            if (live) prepare();
        }
        handler.takeAnnotations = live;
    };
    handler.onRecord = [&](Section section, Record& r) {
        if (section == Section::Images) {
            if (!live) catalogue.images.emplace_back(r.id, std::move(r.fileName));
        } else if (section == Section::Categories) {
            if (!live && r.hasId)
                catalogue.categories.push_back({WholeId(r.id), std::move(r.name)});
        } else {
            annotation(r);
        }
    };
    source.pass(handler);
    if (!live) {
        prepare();
        CocoHandler annotations;
        annotations.takeOthers = false;
        annotations.takeAnnotations = true;
        annotations.onRecord = [&](Section, Record& r) { annotation(r); };
        source.pass(annotations);
    }
    std::vector<std::optional<LabelSet>> sets(matched.size());
    for (std::size_t p = 0; p < matched.size(); ++p) {
        if (builders[p]) sets[p] = builders[p]->take();
    }
    return sets;
}

}  // namespace

std::vector<std::optional<LabelSet>> ReadCocoLabels(const QString& path,
                                                    const QStringList& pictures, int threads) {
    FileSource source(path);
    return ReadFrom(source, path, pictures, threads);
}

std::vector<std::optional<LabelSet>> ParseCocoLabels(const char* bytes, std::size_t size,
                                                     const QString& path,
                                                     const QStringList& pictures, int threads) {
    BytesSource source(bytes, size, path);
    return ReadFrom(source, path, pictures, threads);
}

}  // namespace parketon::engine
