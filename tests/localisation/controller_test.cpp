/*
 * Ties a language controller to a fake main window and checks which component properties it takes
 * over and what it writes into them. The fixture builds the manager, window and controller, calls
 * Loaded, and clears the window's record of changes, so that a test sees just the changes it
 * causes. Tests then apply a translation, or none, and compare property values and the recorded
 * changes with the expected table. The binding tests at the end alter the window first and create
 * the controller afterwards, because the result depends on the components it finds.
 */
#include "localisation/langcontroller.h"
#include "localisation/langmanager.h"
#include "localisation/storedtrees.h"
#include "tests/localisation/langtestsupport.h"

#include <gtest/gtest.h>

#include <set>

namespace parketon::localisation {
namespace {

using test::DesignedText;
using test::FakeMainWindow;

// The component and Qt property that each main-window entry lands on in the fake window.
struct Target {
    // Also the key under which a translation's section holds the text for this entry.
    int id;
    const char* component;
    const char* property;
};
// The order counts: the binding test compares it with the controller's entries position by
// position, and it follows the walk through the window, not the numbers (7 and 8 stand before 3).
const Target kTargets[] = {
    {1, "HlavniForm", "windowTitle"},
    {2, "FilePath", "text"},
    {7, "OtevritObrazek", "Filter"},
    {8, "OtevritObrazek", "windowTitle"},
    {3, "PreviewButton", "toolTip"},
    {5, "Label1", "text"},
    {6, "BtnGO", "text"},
    {9, "TextInfo", "text"},
    {10, "TextSize", "text"},
    {11, "TextRozdeleni", "text"},
    {19, "TextHodnota", "text"},
    {13, "Soubor1", "title"},
    {14, "Jazyk1", "title"},
    {15, "Konec1", "text"},
    {16, "Info", "text"},
    {17, "LangCZ", "text"},
    {18, "LangENG", "text"},
};

class Controller : public testing::Test {
protected:
    // Declared before the window so that it is destroyed after it. The window deletes the
    // controller as its child, and a controller removes itself from the manager's list when
    // deleted, so the manager must still exist then.
    TDKLanguageManager manager{QByteArrayView()};
    FakeMainWindow window;
    // Owned by the window through the Qt parent relation; the fixture does not delete it.
    TDKLanguageController* controller = nullptr;

    void SetUp() override {
        controller = new TDKLanguageController(&window, HlavniFormLangData(), manager);
        controller->Loaded();
        // Drops whatever was recorded during setup, so the lists and counts in the tests start
        // from nothing.
        window.changes.clear();
    }

    // Builds a translation with a single section. The default name is the one the window's
    // controller looks for; tests pass another to check matching or a missing section.
    static Translation WithMainSection(std::map<std::int32_t, QString> texts,
                                       const QString& name = QStringLiteral("HlavniForm")) {
        Translation t;
        t.sections.push_back({name, std::move(texts)});
        return t;
    }
};

TEST_F(Controller, IsTheWindowsRegisteredChild) {
    EXPECT_EQ(controller->parent(), &window);
    EXPECT_EQ(controller->objectName(), QStringLiteral("DKLanguageController1"));
    EXPECT_EQ(manager.Controllers(), std::vector<TDKLanguageController*>{controller});
    EXPECT_EQ(controller->EffectiveSectionName(), QStringLiteral("HlavniForm"));
    // Deleting the child early is allowed: a QObject takes itself off its parent, so the window
    // does not delete it again.
    delete controller;
    EXPECT_TRUE(manager.Controllers().empty());
}

TEST_F(Controller, BindsEveryEntryToItsComponentAndTakesTheDesignedTexts) {
    const auto& entries = controller->Entries();
    // Asserted because the loop indexes kTargets with the positions of the entries.
    ASSERT_EQ(entries.size(), std::size(kTargets));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Target& t = kTargets[i];
        // The form's own name stands for the window itself, which is not one of its components and
        // so is not looked up as one.
        const QObject* expected =
            std::string_view(t.component) == "HlavniForm" ? &window : window.Component(t.component);
        EXPECT_EQ(entries[i].id, t.id);
        EXPECT_EQ(entries[i].target.data(), expected) << t.component;
        EXPECT_EQ(entries[i].qtProperty, QByteArray(t.property)) << t.component;
        EXPECT_EQ(entries[i].defaultText, DesignedText(t.id)) << t.component;
    }
}

TEST_F(Controller, TranslateWithNothingOnAFreshWindowChangesNothing) {
    // The texts already equal their defaults, so putting the defaults back must leave no trace in
    // the change list.
    controller->TranslateWindow(nullptr, 1250);
    EXPECT_TRUE(window.changes.empty());
}

TEST_F(Controller, TranslationSetsEveryEntryAndKeepsDefaultsWhereItHasNoText) {
    // These two values replace the designed texts after binding. When the defaults return later,
    // they must be the texts taken at binding, not what was on the screen just before the
    // translation.
    window.Component("FilePath")->setProperty("text", QStringLiteral("/typed/by/the/user.bmp"));
    window.Component("TextHodnota")->setProperty("text", QStringLiteral("165 částí."));
    window.changes.clear();

    // No text for 18; 12 and 4 are ids this window does not have.
    const Translation t = WithMainSection({{1, QStringLiteral("Title")},
                                           {2, QStringLiteral("Picture path")},
                                           {3, QStringLiteral("Look")},
                                           {4, QStringLiteral("unused")},
                                           {7, QStringLiteral("Pictures|*.bmp")},
                                           {12, QStringLiteral("unused")},
                                           {17, QStringLiteral("Czech")},
                                           {19, QStringLiteral("0 parts.")}},
                                          QStringLiteral("hlavniFORM"));
    // The section is spelled "hlavniFORM", so this also shows that the window's section is found
    // without regard to case.
    controller->TranslateWindow(&t, 1252);
    EXPECT_EQ(window.Text("HlavniForm", "windowTitle"), QStringLiteral("Title"));
    EXPECT_EQ(window.Text("FilePath", "text"), QStringLiteral("Picture path"));
    EXPECT_EQ(window.Text("PreviewButton", "toolTip"), QStringLiteral("Look"));
    EXPECT_EQ(window.Text("OtevritObrazek", "Filter"), QStringLiteral("Pictures|*.bmp"));
    EXPECT_EQ(window.Text("LangCZ", "text"), QStringLiteral("Czech"));
    EXPECT_EQ(window.Text("LangENG", "text"), QStringLiteral("Anglictina"));
    EXPECT_EQ(window.Text("TextHodnota", "text"), QStringLiteral("0 parts."));
    // X and BtnFilePath hold "44" and "...", are not among the entries, and so keep their values
    // whatever the translation says.
    EXPECT_EQ(window.Text("X", "text"), QStringLiteral("44"));
    EXPECT_EQ(window.Text("BtnFilePath", "text"), QStringLiteral("..."));
    // Walking order: the window, the path field, the dialog and its parts, ... the count label.
    EXPECT_EQ(window.changes,
              (std::vector<QString>{
                  QStringLiteral("HlavniForm.windowTitle"), QStringLiteral("FilePath.text"),
                  QStringLiteral("OtevritObrazek.Filter"), QStringLiteral("PreviewButton.toolTip"),
                  QStringLiteral("TextHodnota.text"), QStringLiteral("LangCZ.text")}));

    // Back to no translation: the designed texts, the run-time ones included.
    window.changes.clear();
    // The same six properties that the translation changed now change back. The others already
    // have their designed text and are not recorded, which gives the count of 6 below.
    controller->TranslateWindow(nullptr, 1250);
    for (const Target& target : kTargets)
        EXPECT_EQ(window.Text(target.component, target.property), DesignedText(target.id))
            << target.component;
    EXPECT_EQ(window.changes.size(), 6u);
}

TEST_F(Controller, TranslationWithoutTheWindowsSectionPutsBackTheDefaults) {
    window.Component("TextSize")->setProperty("text", QStringLiteral("640x480"));
    const Translation t =
        WithMainSection({{10, QStringLiteral("nope")}}, QStringLiteral("InfoForm"));
    // The one section belongs to another window, so its text for id 10 must not be used here. The
    // size label, set to "640x480" above, returns to its designed "0x0".
    controller->TranslateWindow(&t, 1252);
    EXPECT_EQ(window.Text("TextSize", "text"), QStringLiteral("0x0"));
}

TEST(ControllerBinding, DropsNodesWithoutComponentsAndDoesNotEnterOtherWindows) {
    TDKLanguageManager manager{QByteArrayView()};
    FakeMainWindow window;
    // The main window loses Label1 and the dialog; an owned window with its own controller
    // has a Label1 of its own, which must not stand in for the missing one.
    delete window.Component("Label1");
    delete window.Component("OtevritObrazek");
    auto* other = new QObject(&window);
    other->setObjectName(QStringLiteral("InfoForm"));
    auto* otherLabel = new QObject(other);
    otherLabel->setObjectName(QStringLiteral("Label1"));
    otherLabel->setProperty("text", QStringLiteral("other window"));
    // Not kept in a variable, since the other window owns it. Loaded is not called on it; being
    // there as a child is enough for the main window's controller to stay out.
    new TDKLanguageController(other, InfoFormLangData(), manager);

    auto* controller = new TDKLanguageController(&window, HlavniFormLangData(), manager);
    controller->Loaded();
    std::set<int> ids;
    for (const auto& entry : controller->Entries()) ids.insert(entry.id);
    // Label1 accounts for the missing 5 and the dialog for 7 and 8. The preview button's 3 goes
    // with the dialog as well.
    EXPECT_EQ(ids, (std::set<int>{1, 2, 6, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19}));
}

TEST(ControllerBinding, ValuesWithoutLettersAreNotTaken) {
    struct Case {
        QString text;
        bool letter;
    };
    // What counts is wider than Unicode's letters: the inverted exclamation mark U+00A1 passes,
    // while the no-break space U+00A0 does not. "0x0" passes because of its x, so the size label
    // has a default text.
    const Case cases[] = {
        {QStringLiteral("44"), false},       {QStringLiteral("..."), false},
        {QStringLiteral(""), false},         {QStringLiteral("\u00a0 1-2"), false},
        {QStringLiteral("0x0"), true},       {QStringLiteral("Z"), true},
        {QStringLiteral("12 \u00a1"), true}, {QStringLiteral("č"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(HasLetter(c.text), c.letter) << c.text.toStdString();

    TDKLanguageManager manager{QByteArrayView()};
    FakeMainWindow window;
    // Set before the controller exists, so that binding meets a value without letters.
    window.Component("Label1")->setProperty("text", QStringLiteral("12"));
    auto* controller = new TDKLanguageController(&window, HlavniFormLangData(), manager);
    controller->Loaded();
    // Without this flag the test would also pass if entry 5 were absent and the check in the loop
    // never ran. The entry has to stay bound, with an empty default.
    bool found = false;
    for (const auto& entry : controller->Entries())
        if (entry.id == 5) {
            found = true;
            EXPECT_TRUE(entry.defaultText.isEmpty());
        }
    EXPECT_TRUE(found) << "entry 5 (Label1) is not listed";
}

}  // namespace
}  // namespace parketon::localisation
