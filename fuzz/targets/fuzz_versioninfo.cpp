// The version-data reader, from a whole executable file (its ELF section) down to the version
// block and its values. The same bytes are also queried as a bare version block, so the
// block parser is fuzzed directly too. Nothing here may throw; every answer stays inside the
// bytes it came from.

#include "fuzzsupport.h"
#include "versioninfo/versionquery.h"

#include <QRegularExpression>

using namespace parketon;

namespace {

const QStringList kQueries = {
    QStringLiteral("\\"),
    QStringLiteral("\\StringFileInfo\\040504E2\\ProductVersion"),
    QStringLiteral("\\StringFileInfo\\040504E2\\FileVersion"),
    QStringLiteral("\\VarFileInfo\\Translation"),
    QStringLiteral("\\\\StringFileInfo"),
};

void QueryBlock(QByteArrayView block) {
    for (const QString& query : kQueries) {
        const std::optional<QByteArrayView> value = versioninfo::VerQueryValue(block, query);
        if (!value) continue;
        PARKETON_REQUIRE(!value->isEmpty(), query);
        PARKETON_REQUIRE(value->data() >= block.data() &&
                             value->data() + value->size() <= block.data() + block.size(),
                         query);
        const QString text = versioninfo::VersionValueText(*value);
        PARKETON_REQUIRE(text.size() <= value->size() / 2, query);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("exe");
    static const QRegularExpression versionText(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)$"));
    const QByteArray bytes = fuzz::Bytes(data, size);
    try {
        QueryBlock(bytes);

        const QString& path = input.Write(data, size);
        const qsizetype blockSize = versioninfo::GetFileVersionInfoSize(path);
        PARKETON_REQUIRE(blockSize >= 0 && blockSize <= 0xFFFF && blockSize <= qsizetype(size),
                         QString::number(blockSize));
        if (blockSize > 0) {
            const std::optional<QByteArray> block =
                versioninfo::GetFileVersionInfo(path, blockSize);
            PARKETON_REQUIRE(block && block->size() <= blockSize && bytes.contains(*block),
                             QString());
            QueryBlock(*block);
        }

        const QString text = versioninfo::GetVersionText(path);
        if (!text.isEmpty()) {
            PARKETON_REQUIRE(blockSize > 0, text);
            const QRegularExpressionMatch m = versionText.match(text);
            PARKETON_REQUIRE(m.hasMatch(), text);
            for (int part = 1; part <= 3; ++part)
                PARKETON_REQUIRE(m.captured(part).toUInt() <= 0xFFFF, text);
        }
    } catch (...) {
        fuzz::Fail("the version reader threw");
    }
    return 0;
}
