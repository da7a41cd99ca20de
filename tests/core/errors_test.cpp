/*
 * Pins the texts that reach the user when something fails: the full stop added for an error box,
 * the path and reason in open and create errors, the system's own reason, and the layout of a
 * system error. Whole strings are compared, so a changed wording fails here. The file cases expect
 * the English system texts for ENOENT and EISDIR.
 */
#include "core/errors.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace parketon {
namespace {

// The last character decides: "0" (U+0030) and "í" (U+00ED) lie above "." (U+002E) and get a stop,
// while ")" (U+0029) and "-" (U+002D) lie below and get none. A null message stays empty.
TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
    struct Case {
        QString message, shown;
    } cases[] = {
        {QStringLiteral("Bitmap image is not valid"), QStringLiteral("Bitmap image is not valid.")},
        {QStringLiteral("Unknown picture file extension (.jpg)"),
         QStringLiteral("Unknown picture file extension (.jpg)")},  // ")" sorts before "."
        {QStringLiteral("ends with a stop."), QStringLiteral("ends with a stop.")},
        {QStringLiteral("size 0"), QStringLiteral("size 0.")},
        {QStringLiteral("'' is not a valid integer value"),
         QStringLiteral("'' is not a valid integer value.")},
        {QStringLiteral("dash-"), QStringLiteral("dash-")},
        {QStringLiteral("částí"), QStringLiteral("částí.")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message.toStdString();
}

TEST(FileErrors, CarryTheAbsolutePathAndATrimmedReason) {
    const EFOpenError open = FileOpenError(QStringLiteral("missing.bmp"), ENOENT);
    EXPECT_EQ(open.message(),
              QStringLiteral("Cannot open file \"%1/missing.bmp\". No such file or directory")
                  .arg(QDir::currentPath()));
    const EFCreateError create = FileCreateError(QStringLiteral("/tmp/x/0-0.bmp"), EISDIR);
    EXPECT_EQ(create.message(),
              QStringLiteral("Cannot create file \"/tmp/x/0-0.bmp\". Is a directory"));
}

TEST(SystemReason, DropsTrailingStopsSpacesAndLineBreaks) {
    // Every reason the system gives comes back without a final full stop or white space.
    for (int code : {EACCES, ENOSPC, EISDIR, ENOENT, EROFS}) {
        const QString reason = SystemReason(code);
        // An empty reason would pass the checks below, as every text starts with an empty one.
        ASSERT_FALSE(reason.isEmpty());
        EXPECT_FALSE(reason.endsWith(u'.') || reason.endsWith(u' ') || reason.endsWith(u'\n'));
        EXPECT_TRUE(SystemErrorText(code).startsWith(reason));
    }
}

TEST(OSError, FormatsCodeAndText) {
    EXPECT_EQ(EOSError(12, QStringLiteral("Cannot allocate memory")).message(),
              QStringLiteral("System Error.  Code: 12.\r\nCannot allocate memory"));
}

}  // namespace
}  // namespace parketon
