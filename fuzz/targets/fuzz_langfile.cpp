// Language files through ReadLanguageFile, both modes, from a file as the program reads them.
// The encoding follows the bytes: an FF FE mark gives UTF-16LE, anything else 8-bit text.
// What was read, written out again as a UTF-16LE language file, must read back the same.

#include "core/errors.h"
#include "fuzzsupport.h"
#include "localisation/langfile.h"

using namespace parketon;
using localisation::Translation;

namespace {

// Escapes a value so that reading resolves it to exactly `text`: control characters and
// spaces (which trimming would drop at the ends, and which cannot stand in a line) as two
// decimal digits, the backslash doubled.
QString Escape(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c.unicode() <= 32) {
            out += QStringLiteral("\\%1").arg(int(c.unicode()), 2, 10, QChar(u'0'));
        } else {
            out += c;
        }
    }
    return out;
}

QString Write(const Translation& t) {
    QString out;
    // Header values are taken as they stand, without escapes.
    for (const auto& [name, value] : t.parameters)
        out += name + u'=' + value + QStringLiteral("\r\n");
    if (t.constants.Count() > 0) {
        out += QStringLiteral("[$CONSTANTS]\r\n");
        for (const auto& c : t.constants.Constants())
            out += QString::fromLatin1(c.name) + u'=' + Escape(c.text) + QStringLiteral("\r\n");
    }
    for (const Translation::Section& s : t.sections) {
        out +=
            s.name.isEmpty() ? QStringLiteral("[ ]\r\n") : u'[' + s.name + QStringLiteral("]\r\n");
        for (const auto& [id, text] : s.texts)
            out += QString::number(id) + u'=' + Escape(text) + QStringLiteral("\r\n");
    }
    return out;
}

QByteArray Utf16File(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

bool SameConstants(const localisation::ConstantTable& a, const localisation::ConstantTable& b) {
    if (a.Count() != b.Count()) return false;
    for (qsizetype i = 0; i < a.Count(); ++i) {
        const auto& x = a.Constants()[std::size_t(i)];
        const auto& y = b.Constants()[std::size_t(i)];
        if (x.name != y.name || x.text != y.text || x.defaultText != y.defaultText) return false;
    }
    return true;
}

bool Same(const Translation& a, const Translation& b) {
    if (a.parameters != b.parameters || !SameConstants(a.constants, b.constants) ||
        a.sections.size() != b.sections.size())
        return false;
    for (std::size_t i = 0; i < a.sections.size(); ++i)
        if (a.sections[i].name != b.sections[i].name || a.sections[i].texts != b.sections[i].texts)
            return false;
    return true;
}

bool IsLoadingFailure(const QString& message) {
    static const QString prefix = QStringLiteral("Loading translations failed.\r\nLine ");
    if (!message.startsWith(prefix)) return false;
    const qsizetype colon = message.indexOf(u": ", prefix.size());
    if (colon <= prefix.size()) return false;
    bool ok = false;
    const int line = message.sliced(prefix.size(), colon - prefix.size()).toInt(&ok);
    if (!ok || line < 0) return false;
    const QString reason = message.sliced(colon + 2);
    return reason.startsWith(QStringLiteral("Invalid constant name (\"")) ||
           reason.startsWith(QStringLiteral("Duplicate constant name (\"")) ||
           reason.startsWith(QStringLiteral("Duplicate property value translation ID ("));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("lng");
    static fuzz::InputFile again("again.lng");
    const QString& path = input.Write(data, size);

    // Written out and read again in the same mode, a result is the same.
    auto requireRereads = [&](const Translation& t, bool headerOnly) {
        const QByteArray written = Utf16File(Write(t));
        const QString& writtenPath =
            again.Write(reinterpret_cast<const std::uint8_t*>(written.constData()),
                        std::size_t(written.size()));
        PARKETON_REQUIRE(Same(localisation::ReadLanguageFile(writtenPath, headerOnly), t),
                         Write(t));
    };

    // The header never fails: only constant and entry lines can. (It is not compared with the
    // full reading's parameters: a lone "[" ends the one and is skipped by the other.)
    const Translation header = localisation::ReadLanguageFile(path, /*headerOnly=*/true);
    PARKETON_REQUIRE(header.sections.empty() && header.constants.Count() == 0, QString());
    requireRereads(header, true);

    Translation full;
    try {
        full = localisation::ReadLanguageFile(path, /*headerOnly=*/false);
    } catch (const EDKLangError& e) {
        PARKETON_REQUIRE(IsLoadingFailure(e.message()), e.message());
        return 0;
    }
    // The reader's two steps give what the whole does.
    const QByteArray bytes = fuzz::Bytes(data, size);
    PARKETON_REQUIRE(
        Same(localisation::ParseLanguageText(localisation::DecodeLanguageFile(bytes), false), full),
        QString());
    requireRereads(full, false);
    return 0;
}
