// Where the program looks for its language files: Lang/ beside the executable, else
// ../share/parketon/Lang/ from it, else (neither exists) Lang/ beside it, which yields nothing.
#include "localisation/langfolder.h"
#include "tests/localisation/langtestsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parketon::localisation {
namespace {

// Each row builds its own temporary prefix with bin as the program's folder, so no row sees
// folders left by another. The results are compared as plain strings, so the path must come back
// resolved and with a closing slash: for prefix /tmp/p the installed layout has to give
// /tmp/p/share/parketon/Lang/, not /tmp/p/bin/../share/parketon/Lang/.
TEST(LanguageFolder, TheFirstFolderThatExistsIsTheOneUsed) {
    enum Beside { kNoBeside, kBesideFolder, kBesideFile };
    struct Case {
        const char* name;
        Beside beside;
        bool shared;
        const char* expected;  // relative to the prefix
    } cases[] = {
        {"beside only", kBesideFolder, false, "bin/Lang/"},
        {"both: beside wins", kBesideFolder, true, "bin/Lang/"},
        {"installed layout", kNoBeside, true, "share/parketon/Lang/"},
        {"a file named Lang beside is no folder", kBesideFile, true, "share/parketon/Lang/"},
        {"neither", kNoBeside, false, "bin/Lang/"},
    };
    for (const Case& c : cases) {
        QTemporaryDir prefix;
        ASSERT_TRUE(prefix.isValid());
        const QDir root(prefix.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("bin")));
        if (c.beside == kBesideFolder) {
            ASSERT_TRUE(root.mkpath(QStringLiteral("bin/Lang")));
        } else if (c.beside == kBesideFile) {
            // A plain file passes a bare existence check, so this row holds only if the lookup
            // asks for a folder.
            test::WriteFile(root.filePath(QStringLiteral("bin/Lang")), "x");
        }
        if (c.shared) {
            ASSERT_TRUE(root.mkpath(QStringLiteral("share/parketon/Lang")));
        }

        const QString expected = prefix.path() + u'/' + QString::fromLatin1(c.expected);
        EXPECT_EQ(FindLanguageFolder(root.filePath(QStringLiteral("bin"))), expected) << c.name;
        // A trailing separator on the program's folder changes nothing.
        EXPECT_EQ(FindLanguageFolder(root.filePath(QStringLiteral("bin")) + u'/'), expected)
            << c.name;
    }
}

// The override stays set between calls, so the test ends by clearing it; otherwise later tests in
// the same process would get /somewhere/else/.
TEST(LanguageFolder, AnOverrideWinsAndAnEmptyOneRestoresTheLookup) {
    // Which folder is found depends on where the test runs, so only its ending is checked and the
    // value is kept for the last comparison.
    const QString found = LanguageFolder();
    EXPECT_TRUE(found.endsWith(QStringLiteral("/Lang/"))) << found.toStdString();
    SetLanguageFolder(QStringLiteral("/somewhere/else"));
    EXPECT_EQ(LanguageFolder(), QStringLiteral("/somewhere/else/"));
    SetLanguageFolder(QString());
    EXPECT_EQ(LanguageFolder(), found);
}

}  // namespace
}  // namespace parketon::localisation
