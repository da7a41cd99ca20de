#include "engine/labels/cocomerge.h"

#include "core/errors.h"
#include "engine/output/tilefile.h"

#include <QFile>
#include <QFileInfo>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cstdint>
#include <memory>

namespace parketon::engine {

namespace {

enum class Section { Annotations, Images, Categories };

// Copies the elements of one top-level array of a COCO file, each as text, moving the ids of
// the elements' "id" (and, for annotations, "image_id") by `offset`; counts the images.
class Copier : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Copier> {
public:
    Copier(Section section, std::int64_t imageOffset, std::int64_t annotationOffset,
           std::string& out, bool& first, const CocoDrainFn* drain)
        : section_(section),
          imageOffset_(imageOffset),
          annotationOffset_(annotationOffset),
          out_(out),
          first_(first),
          drain_(drain != nullptr ? *drain : CocoDrainFn()) {}

    std::int64_t images = 0;
    std::int64_t annotations = 0;
    bool badId = false;

    bool Null() { return !copying() || writer_.Null(); }
    bool Bool(bool b) { return !copying() || writer_.Bool(b); }
    // Numbers come as their text, copied as they are; only the ids are read, and moved.
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        if (!copying()) return true;
        if (!idKey()) return writer_.RawValue(s, n, rapidjson::kNumberType);
        std::int64_t id = 0;
        const auto [end, ec] = std::from_chars(s, s + n, id);
        if (ec != std::errc() || end != s + n) return fail();
        return Integer(id);
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (copying() && idKey()) return fail();
        return !copying() || writer_.String(s, n);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (depth_ == 1) {
            top_ = std::string(s, n);
            return true;
        }
        if (depth_ == 3) key_ = std::string(s, n);
        return !copying() || writer_.Key(s, n);
    }
    bool StartObject() {
        ++depth_;
        if (depth_ == 3 && inArray()) {
            if (top_ == "images") ++images;
            if (top_ == "annotations") ++annotations;
            if (copying()) {
                buffer_.Clear();
                writer_.Reset(buffer_);
            }
        }
        if (depth_ == 3) key_.clear();
        return !copying() || writer_.StartObject();
    }
    bool EndObject(rapidjson::SizeType) {
        const bool ok = !copying() || writer_.EndObject();
        if (depth_ == 3 && copying()) flush();
        --depth_;
        return ok;
    }
    bool StartArray() {
        ++depth_;
        if (depth_ == 2) array_ = true;
        if (depth_ == 3 && copying()) {
            buffer_.Clear();
            writer_.Reset(buffer_);
        }
        return !copying() || depth_ == 2 || writer_.StartArray();
    }
    bool EndArray(rapidjson::SizeType) {
        const bool ok = !copying() || depth_ == 2 || writer_.EndArray();
        if (depth_ == 3 && copying()) flush();
        if (depth_ == 2) array_ = false;
        --depth_;
        return ok;
    }

private:
    bool inArray() const { return array_; }
    // Whether the event belongs to an element of the array being copied.
    bool copying() const {
        const char* wanted = section_ == Section::Annotations ? "annotations"
                             : section_ == Section::Images    ? "images"
                                                              : "categories";
        return depth_ >= 3 && array_ && top_ == wanted;
    }
    bool idKey() const {
        return depth_ == 3 && section_ != Section::Categories &&
               (key_ == "id" || (section_ == Section::Annotations && key_ == "image_id"));
    }
    bool Integer(std::int64_t i) {
        const std::int64_t offset =
            key_ == "image_id" || section_ == Section::Images ? imageOffset_ : annotationOffset_;
        std::int64_t moved = 0;
        if (__builtin_add_overflow(i, offset, &moved)) return fail();
        return writer_.Int64(moved);
    }
    bool fail() {
        badId = true;
        return false;
    }
    void flush() {
        if (!first_) out_ += ',';
        first_ = false;
        out_.append(buffer_.GetString(), buffer_.GetSize());
        if (drain_ && out_.size() >= (1u << 20)) drain_(out_);
    }

    Section section_;
    std::int64_t imageOffset_, annotationOffset_;
    std::string& out_;
    bool& first_;
    CocoDrainFn drain_;
    int depth_ = 0;
    bool array_ = false;
    std::string top_, key_;
    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

struct Counts {
    std::int64_t images = 0, annotations = 0;
};

Counts Copy(std::string_view text, const QString& name, Section section, std::int64_t images,
            std::int64_t annotations, std::string& out, bool& first,
            const CocoDrainFn* drain = nullptr) {
    Copier copier(section, images, annotations, out, first, drain);
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, copier);
    if (copier.badId) {
        throw Error(QStringLiteral("\"%1\": an id of the COCO file is not an integer").arg(name));
    }
    if (!result) {
        throw Error(QStringLiteral("\"%1\" is not a COCO file: %2 at byte %3")
                        .arg(name, QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                        .arg(result.Offset()));
    }
    return {copier.images, copier.annotations};
}

}  // namespace

void MergeCocoTexts(const std::vector<std::string_view>& inputs, const QStringList& names,
                    std::string& out, const CocoDrainFn& drain) {
    out += "{\"annotations\":[";
    bool first = true;
    std::vector<Counts> before(inputs.size() + 1);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const Counts counts =
            Copy(inputs[k], names[static_cast<qsizetype>(k)], Section::Annotations,
                 before[k].images, before[k].annotations, out, first, &drain);
        before[k + 1] = {before[k].images + counts.images,
                         before[k].annotations + counts.annotations};
    }
    out += "],\"images\":[";
    first = true;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        Copy(inputs[k], names[static_cast<qsizetype>(k)], Section::Images, before[k].images,
             before[k].annotations, out, first, &drain);
    }
    out += "],\"categories\":[";
    std::string firstCategories;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        std::string categories;
        bool none = true;
        Copy(inputs[k], names[static_cast<qsizetype>(k)], Section::Categories, 0, 0, categories,
             none);
        if (k == 0) {
            firstCategories = categories;
        } else if (categories != firstCategories) {
            throw Error(QStringLiteral("\"%1\": its categories are not those of \"%2\"")
                            .arg(names[static_cast<qsizetype>(k)], names.front()));
        }
    }
    out += firstCategories;
    out += "]}\n";
}

void MergeCocoFiles(const QString& out, const QStringList& inputs) {
    std::vector<std::unique_ptr<QFile>> files;  // open while their mappings are read
    std::vector<QByteArray> texts;
    std::vector<std::string_view> views;
    QStringList names;
    texts.reserve(static_cast<std::size_t>(inputs.size()));
    for (const QString& input : inputs) {
        files.push_back(std::make_unique<QFile>(input));
        QFile& file = *files.back();
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(QStringLiteral("Cannot open file \"%1\": %2")
                            .arg(QFileInfo(input).absoluteFilePath(), file.errorString()));
        }
        // Mapped, not read: the pages are the file's, and a large file costs no memory.
        const qint64 size = file.size();
        uchar* bytes = size > 0 ? file.map(0, size) : nullptr;
        texts.push_back(bytes == nullptr ? file.readAll() : QByteArray());
        views.push_back(bytes != nullptr
                            ? std::string_view(reinterpret_cast<const char*>(bytes),
                                               static_cast<std::size_t>(size))
                            : std::string_view(texts.back().constData(),
                                               static_cast<std::size_t>(texts.back().size())));
        names.append(QFileInfo(input).absoluteFilePath());
    }
    ReplacingFile file(out);
    std::uint64_t offset = 0;
    const auto write = [&](std::string& bytes) {
        if (bytes.empty()) return;
        std::vector<iovec> pieces{{bytes.data(), bytes.size()}};
        file.write(pieces, offset);
        offset += bytes.size();
        bytes.clear();
    };
    std::string merged;
    MergeCocoTexts(views, names, merged, write);
    write(merged);
    file.commit();
}

}  // namespace parketon::engine
