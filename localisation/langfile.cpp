/*
 * Turns the bytes of a language file into a Translation. ReadLanguageFile loads the whole file,
 * DecodeLanguageFile makes UTF-16 text of it, and ParseLanguageText sorts the lines into header
 * parameters, constants and sections. An 8-bit file has to be searched for its own LANGID before
 * it can be decoded, so FileLanguageId works on raw bytes and shares the line splitter with the
 * parser. Apart from faulty constant and duplicate id lines, which throw with their line number,
 * lines that do not fit the syntax are skipped.
 */
#include "localisation/langfile.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "localisation/codepages.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace parketon::localisation {

namespace {

const QString kConstantsSection = QStringLiteral("$CONSTANTS");

// Trimming drops every code up to 32 (space and the control characters) at both ends.
template <typename View>
View TrimLow(View s) {
    // A signed char from 0x80 up turns into a huge unsigned value here, so accented bytes at
    // either end are kept.
    qsizetype b = 0, e = s.size();
    while (b < e && static_cast<unsigned>(s[b]) <= 32u) ++b;
    while (e > b && static_cast<unsigned>(s[e - 1]) <= 32u) --e;
    return s.sliced(b, e - b);
}

QStringView Trim(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32) ++b;
    while (e > b && s[e - 1].unicode() <= 32) --e;
    return s.sliced(b, e - b);
}

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Resolves the escapes of constant and entry values, from left to right.
QString Unescape(QStringView value) {
    // Each escape is consumed whole before the next character is read: two backslashes followed by
    // n give one backslash and the letter n, not a line break. Numeric escapes take exactly two
    // decimal digits, so \130 gives character 13 followed by "0".
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and stays as text.
        if (c != u'\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[i + 1];
        if (next == u'\\') {
            out += u'\\';
            ++i;
        } else if (next == u'n') {
            out += QStringLiteral("\r\n");
            ++i;
        } else if (next == u't') {
            out += u'\t';
            ++i;
        } else if (IsDigit(next) && i + 2 < value.size() && IsDigit(value[i + 2])) {
            out += QChar((next.unicode() - u'0') * 10 + (value[i + 2].unicode() - u'0'));
            i += 2;
        } else {
            out += c;  // the backslash stays; the next character is read as usual
        }
    }
    return out;
}

// Calls `line(number, text)` for every line: breaks at CR LF, CR and LF.
template <typename Text, typename Fn>
void ForEachLine(Text text, Fn&& line) {
    qsizetype start = 0;
    int number = 0;
    const qsizetype n = text.size();
    // Running to i == n delivers a last line that has no break. For "a\r\nb" the calls are (0,
    // "a") and (1, "b"); an empty text still gives one call with an empty line.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && text[i] != u'\r' && text[i] != u'\n') continue;
        if (!line(number++, text.sliced(start, i - start))) return;
        if (i + 1 < n && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
        start = i + 1;
        if (i + 1 == n) return;  // a final line break opens no further line
    }
}

// A heading that occurs twice continues the first section of that name. Adding a section may move
// the others, so an earlier reference must not be used after another call.
Translation::Section& SectionNamed(Translation& t, QStringView name) {
    for (Translation::Section& s : t.sections)
        if (name.compare(s.name, Qt::CaseInsensitive) == 0) return s;
    t.sections.push_back(Translation::Section{name.toString(), {}});
    return t.sections.back();
}

// The last value given for a name wins, and an empty value removes the name again.
void SetParameter(Translation& t, QStringView name, QStringView value) {
    auto& params = t.parameters;
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (name.compare(it->first, Qt::CaseInsensitive) != 0) continue;
        if (value.isEmpty())
            params.erase(it);
        else
            it->second = value.toString();
        // Leaving at once matters: after the erase the iterator is no longer valid.
        return;
    }
    if (!value.isEmpty()) params.emplace_back(name.toString(), value.toString());
}

}  // namespace

std::optional<QString> Translation::Parameter(QStringView name) const {
    for (const auto& [key, value] : parameters)
        if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

const Translation::Section* Translation::FindSection(QStringView name) const {
    for (const Section& s : sections)
        if (name.compare(s.name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

std::optional<std::int32_t> ParseLanguageNumber(QStringView text) {
    return TryParseInt32(text, /*skipLeadingSpaces=*/false);
}

Translation ParseLanguageText(QStringView text, bool headerOnly) {
    // Text from the first NUL on is ignored.
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0) text.truncate(nul);

    Translation t;
    // Where::Section is set only together with the section pointer, so the pointer is never null
    // when an entry is stored.
    enum class Where { Header, Constants, Section } where = Where::Header;
    Translation::Section* section = nullptr;

    ForEachLine(text, [&](int number, QStringView raw) {
        const QStringView line = Trim(raw);
        if (line.isEmpty() || line.startsWith(u';')) return true;
        if (line.startsWith(u'[')) {
            if (headerOnly) return false;
            // A heading without a closing bracket, or a bare "[]", is skipped and the lines after
            // it still belong to the previous part.
            if (line.size() > 2 && line.endsWith(u']')) {
                const QStringView name = Trim(line.sliced(1, line.size() - 2));
                if (name.compare(kConstantsSection, Qt::CaseInsensitive) == 0) {
                    where = Where::Constants;
                } else {
                    where = Where::Section;
                    section = &SectionNamed(t, name);
                }
            }
            return true;
        }
        // Only the first "=" separates, so "5=a=b" gives id 5 the text "a=b".
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) return true;
        const QStringView name = Trim(line.first(eq));
        const QStringView value = Trim(line.sliced(eq + 1));
        if (name.isEmpty()) return true;
        try {
            switch (where) {
                case Where::Header:
                    SetParameter(t, name, value);
                    break;
                case Where::Constants:
                    t.constants.Add(name, Unescape(value));
                    break;
                case Where::Section: {
                    const auto id = ParseLanguageNumber(name);
                    // Names that are no number, and ids of zero or below, are passed over without
                    // an error.
                    if (!id || *id <= 0) break;
                    // Because repeated headings share one section, an id used under both of them
                    // counts as a duplicate too.
                    if (section->texts.contains(*id))
                        throw EDKLangError(
                            QStringLiteral("Duplicate property value translation ID (%1)")
                                .arg(*id));
                    section->texts.emplace(*id, Unescape(value));
                    break;
                }
            }
        } catch (const Error& e) {
            // The number is filled in before the message, so a percent sequence inside the message
            // is not taken for a placeholder.
            throw EDKLangError(QStringLiteral("Loading translations failed.\r\nLine %1: %2")
                                   .arg(number)
                                   .arg(e.message()));
        }
        return true;
    });
    return t;
}

std::uint16_t FileLanguageId(QByteArrayView bytes) {
    std::optional<std::uint16_t> found;
    ForEachLine(bytes, [&](int, QByteArrayView line) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) return true;
        const QByteArrayView name = TrimLow(line.first(eq));
        if (name.compare(QByteArrayView("LANGID"), Qt::CaseInsensitive) != 0) return true;
        // The number syntax is ASCII; any other byte makes the value no number.
        const auto id = ParseLanguageNumber(QString::fromLatin1(TrimLow(line.sliced(eq + 1))));
        // A LANGID that is no number still ends the search. Larger values are cut to 16 bits:
        // 66569 (0x10409) becomes 1033.
        found = id ? static_cast<std::uint16_t>(static_cast<std::uint32_t>(*id) & 0xFFFF)
                   : std::uint16_t{1033};
        return false;
    });
    return found.value_or(1033);
}

QString DecodeLanguageFile(QByteArrayView bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // An odd byte at the end is dropped: 7 bytes with the mark give 2 characters.
        const qsizetype units = (bytes.size() - 2) / 2;
        QString text(units, Qt::Uninitialized);
        for (qsizetype i = 0; i < units; ++i) {
            // Without the unsigned casts a byte from 0x80 up would be sign-extended and spoil the
            // other half. The bytes 0D 01 give U+010D.
            const auto lo = static_cast<unsigned char>(bytes[2 + 2 * i]);
            const auto hi = static_cast<unsigned char>(bytes[3 + 2 * i]);
            text[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
        }
        return text;
    }
    return DecodeCodePage(bytes, CodePageOfLanguage(FileLanguageId(bytes)));
}

namespace {

QByteArray ReadWholeFile(const QString& path) {
    // Non-blocking, so that a FIFO named like a language file cannot hang the program.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw FileOpenError(path, errno);
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileOpenError(path, errno);
    // Opening a folder read-only succeeds, so it is turned away here as an open failure rather
    // than failing later in read.
    if (S_ISDIR(st.st_mode)) throw FileOpenError(path, EISDIR);

    QByteArray data;
    char buffer[65536];
    for (;;) {
        // A read may return less than the buffer holds; only 0 means the end of the file.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;  // an empty FIFO: nothing to read
            throw EReadError();
        }
        data.append(buffer, n);
    }
    return data;
}

}  // namespace

Translation ReadLanguageFile(const QString& path, bool headerOnly) {
    // The file is read and decoded completely even for headerOnly, which shortens the parsing
    // alone.
    const QByteArray bytes = ReadWholeFile(path);
    return ParseLanguageText(DecodeLanguageFile(bytes), headerOnly);
}

}  // namespace parketon::localisation
