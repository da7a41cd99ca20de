#include "cli/commandline.h"
#include "cut/cutoptions.h"
#include "join/joinapp.h"
#include "join/joinoptions.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <functional>

namespace {

using parketon::cli::CommandLine;
using parketon::cli::DeclaredOption;
using parketon::cli::WrapWords;

TEST(WrapWords, BreaksAtSpacesAndNeverStartsALineWithADash) {
    const struct {
        const char* text;
        int width;
        QStringList lines;
    } cases[] = {
        {"", 10, {}},
        {"one two three", 13, {QStringLiteral("one two three")}},
        {"one two three", 12, {QStringLiteral("one two"), QStringLiteral("three")}},
        {"  spaced   out  ", 20, {QStringLiteral("spaced out")}},
        // A word longer than the width stands alone.
        {"a extraordinarily b",
         8,
         {QStringLiteral("a"), QStringLiteral("extraordinarily"), QStringLiteral("b")}},
        // "--out" would start the second line: "over" goes down with it.
        {"laid over --out here",
         10,
         {QStringLiteral("laid"), QStringLiteral("over --out"), QStringLiteral("here")}},
        // Two options in a row go down together with the word before them.
        {"aa bb cc --x --y", 10, {QStringLiteral("aa bb"), QStringLiteral("cc --x --y")}},
        // A line keeps at least one word, and a carried word must fit: then the dash leads.
        {"abcdefgh --option", 10, {QStringLiteral("abcdefgh"), QStringLiteral("--option")}},
        {"a bcdefgh --option", 10, {QStringLiteral("a bcdefgh"), QStringLiteral("--option")}},
        // The first line may start with one.
        {"-crop it", 5, {QStringLiteral("-crop"), QStringLiteral("it")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
        EXPECT_EQ(WrapWords(QString::fromUtf8(c.text), c.width), c.lines);
    }
}

// A tool, its declared command line, and what it prints for --help.
struct ToolHelp {
    const char* program;
    const CommandLine* line;
    std::function<cuttest::ToolRun(QStringList)> run;
};

std::vector<ToolHelp> Tools() {
    static const parketon::cut::CutOptions cut;
    static const parketon::join::JoinOptions join;
    return {
        {"parketon-cut", &cut.line, cuttest::Cut},
        {"parketon-join", &join.line,
         [](QStringList args) {
             return cuttest::RunTool(parketon::join::RunJoinCommand,
                                     QStringLiteral("parketon-join"), std::move(args));
         }},
    };
}

// "--tile" as an entry's title starts: "  --tile <WxH>", "  -h, --help", "  --skip-blank[=TOL]".
QRegularExpression EntryStart(const DeclaredOption& option) {
    return QRegularExpression(QStringLiteral("^  (-\\w, )?--%1([ \\[]|$)")
                                  .arg(QRegularExpression::escape(option.names.back())));
}

// The line of each section's heading, in order; -1 for one that is missing.
std::vector<qsizetype> Headings(const QStringList& lines, const QStringList& titles) {
    std::vector<qsizetype> found;
    for (const QString& title : titles) found.push_back(lines.indexOf(title + u':'));
    return found;
}

// --help in sections: every declared option once, under its own section's heading, with its
// whole description from the description column (on the title's line or hanging below it);
// no line wider than 80 columns, and no wrapped line that starts with a dash.
TEST(CommandLineHelp, EveryOptionInItsSectionWithinEightyColumns) {
    constexpr int kColumn = CommandLine::kDescriptionColumn;
    for (const ToolHelp& tool : Tools()) {
        SCOPED_TRACE(tool.program);
        const cuttest::ToolRun run = tool.run({QStringLiteral("--help")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QStringList lines = run.out.split(u'\n');
        for (const QString& line : lines) {
            EXPECT_LE(line.size(), 80) << line.toStdString();
            if (line.startsWith(QString(kColumn, u' '))) {
                EXPECT_NE(line.at(kColumn), u' ') << "not at the column: " << line.toStdString();
                EXPECT_NE(line.at(kColumn), u'-') << "starts with a dash: " << line.toStdString();
            }
        }
        const QStringList& titles = tool.line->sections();
        ASSERT_GE(titles.size(), 4);
        const std::vector<qsizetype> headings = Headings(lines, titles);
        for (std::size_t k = 0; k < headings.size(); ++k) {
            EXPECT_GE(headings[k], 0) << "no heading " << titles.at(qsizetype(k)).toStdString();
            if (k > 0) {
                EXPECT_GT(headings[k], headings[k - 1]);
            }
        }
        EXPECT_LT(lines.indexOf(QStringLiteral("Arguments:")), headings.front());
        EXPECT_TRUE(run.out.startsWith(
            QStringLiteral("Usage: %1 [options] ").arg(QString::fromLatin1(tool.program))));

        ASSERT_FALSE(tool.line->options().empty());
        for (const DeclaredOption& option : tool.line->options()) {
            SCOPED_TRACE(option.names.back().toStdString());
            const QRegularExpression start = EntryStart(option);
            std::vector<qsizetype> at;
            for (qsizetype k = 0; k < lines.size(); ++k) {
                if (start.match(lines.at(k)).hasMatch()) at.push_back(k);
            }
            ASSERT_EQ(at.size(), 1u);
            const qsizetype entry = at.front();
            const auto section = static_cast<std::size_t>(option.section);
            EXPECT_GT(entry, headings.at(section));
            if (section + 1 < headings.size()) {
                EXPECT_LT(entry, headings.at(section + 1));
            }
            // The description: after the title on its line, then every line hanging below.
            const QString& title = lines.at(entry);
            const qsizetype gap = title.indexOf(QStringLiteral("  "), 2);
            QString description;
            if (gap >= 0) {
                EXPECT_LE(gap + 2, kColumn) << title.toStdString();
                EXPECT_TRUE(title.mid(gap, kColumn - gap).trimmed().isEmpty())
                    << title.toStdString();
                description = title.mid(kColumn);
            }
            for (qsizetype k = entry + 1;
                 k < lines.size() && lines.at(k).startsWith(QString(kColumn, u' ')); ++k) {
                description += u' ' + lines.at(k);
            }
            EXPECT_EQ(description.simplified().toStdString(),
                      option.description.simplified().toStdString());
        }
    }
}

#ifdef PARKETON_MAN_DIR

// A man page's text without the roff markup help2man adds: fonts, "\-", "\," and "\/".
QString Plain(QString text) {
    static const QRegularExpression fonts(QStringLiteral("\\\\f[BRIP]"));
    text.remove(fonts);
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.remove(QStringLiteral("\\,"));
    text.remove(QStringLiteral("\\/"));
    text.remove(QStringLiteral("\\&"));
    return text;
}

// The man page help2man made at build time, from the program's --help: every declared option
// has its entry in its section (.SS), with its whole description.
TEST(CommandLineHelp, TheManPagesListEveryOptionInItsSection) {
    for (const ToolHelp& tool : Tools()) {
        SCOPED_TRACE(tool.program);
        const QString path =
            QStringLiteral(PARKETON_MAN_DIR "/%1.1.gz").arg(QString::fromLatin1(tool.program));
        QProcess gzip;
        gzip.start(QStringLiteral(PARKETON_GZIP), {QStringLiteral("-dc"), path});
        ASSERT_TRUE(gzip.waitForFinished(30000));
        ASSERT_EQ(gzip.exitCode(), 0) << path.toStdString();
        const QStringList lines = QString::fromUtf8(gzip.readAllStandardOutput()).split(u'\n');

        std::vector<qsizetype> headings;
        for (const QString& title : tool.line->sections()) {
            headings.push_back(lines.indexOf(QStringLiteral(".SS \"%1:\"").arg(title)));
            EXPECT_GE(headings.back(), 0) << title.toStdString();
        }
        for (const DeclaredOption& option : tool.line->options()) {
            SCOPED_TRACE(option.names.back().toStdString());
            const QRegularExpression start = EntryStart(option);
            qsizetype entry = -1;
            for (qsizetype k = 1; k < lines.size(); ++k) {
                if (lines.at(k - 1) == u".TP" &&
                    start.match(QStringLiteral("  ") + Plain(lines.at(k))).hasMatch()) {
                    EXPECT_EQ(entry, -1) << "listed twice";
                    entry = k;
                }
            }
            ASSERT_GE(entry, 0);
            const auto section = static_cast<std::size_t>(option.section);
            EXPECT_GT(entry, headings.at(section));
            if (section + 1 < headings.size()) {
                EXPECT_LT(entry, headings.at(section + 1));
            }
            QString description;
            for (qsizetype k = entry + 1; k < lines.size() && !lines.at(k).startsWith(u'.'); ++k)
                description += u' ' + lines.at(k);
            EXPECT_EQ(Plain(description).simplified().toStdString(),
                      option.description.simplified().toStdString());
        }
    }
}

#endif

}  // namespace
