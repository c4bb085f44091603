// Language files: listing, loading into UIStrings and the control model, and the
// completeness of the English file we ship.
#include "app/QORLanguages.h"
#include "platform/RegularFile.h"
#include "skin/QORActions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>

using namespace zorvex::test;

namespace {

std::string LanguageFile(const std::string &body, const std::string &version = "5", const std::string &name = "tiny")
{
    return "<?xml version=\"1.0\"?>\n<languagestrings targetversion=\"" + version + "\" language=\"" + name +
           "\">\n" + body + "</languagestrings>\n";
}

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateActions({});
        ResetUIStringsToEnglish();
    }
    void TearDown() override
    {
        FreeActions();
        ResetUIStringsToEnglish();
    }
    std::string Write(const std::string &name, const std::string &text)
    {
        writeFile(dir / name, text);
        return (dir / name).string();
    }
    TempDir dir;
};

TEST_F(LanguageTest, CompiledInEnglishServesBeforeAnyLanguageLoads)
{
    EXPECT_EQ(UIString("main_confirmexit"), "Quit Zorvex?");
    EXPECT_FALSE(UIString("config_pleaseselectoutput").empty());
    EXPECT_EQ(UIString("no_such_key"), "");
}

TEST_F(LanguageTest, KeysSitInTheirFixedSlots)
{
    const struct {
        int index;
        const char *key;
    } cases[] = {{0, "ok"}, {1, "cancel"}, {4, "yes"}, {5, "no"}, {11, "month1"}, {22, "month12"},
                 {34, "main_confirmexit"}, {67, "main_cantaddplaylist"}, {69, "main_lockcolumnsorting"},
                 {85, "editbpm_bpmvalue"}, {105, "tag_filename"}, {115, "config_windowtitle"},
                 {137, "config_audiooutputcfg1"}, {140, "config_audiooutputcfg4"}, {169, "ls_search"}};
    for (const auto &c : cases) {
        EXPECT_EQ(LanguageKeyIndex(c.key), c.index) << c.key;
        EXPECT_EQ(LanguageKeys[c.index], c.key);
    }
    for (int empty : {68, 84, 106, 110, 114})
        EXPECT_TRUE(LanguageKeys[empty].empty()) << empty;
    EXPECT_EQ(LanguageKeyIndex(""), -1);
    EXPECT_EQ(LanguageKeyIndex("OK"), -1) << "keys compare with case";
}

TEST_F(LanguageTest, ExpandNewlines)
{
    const struct {
        const char *in, *out;
    } cases[] = {{"one\\ntwo", "one\r\ntwo"}, {"\\n", "\r\n"}, {"a\\", "a\\"}, {"\\\\n", "\\\r\n"}, {"plain", "plain"}};
    for (const auto &c : cases) {
        std::string s = c.in;
        ExpandNewlines(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST_F(LanguageTest, LoadSetsStringsHintsAndLabels)
{
    const std::string path = Write("tiny.xml", LanguageFile(
        "<string action=\"ok\" value=\"Fine\"/>\n"
        "<string action=\"main_confirmexit\" value=\"Leave\\nnow?\"/>\n"
        "<string action=\"unknown_key\" value=\"x\"/>\n"
        "<hint action=\"ba_decka_play_pause\" value=\"underscore\"/>\n"
        "<hint action=\"ba deckb_play_pause\" value=\"blank\"/>\n"
        "<hint action=\"ba\" value=\"too short\"/>\n"
        "<hint action=\"sa_crossfader\" value=\"fader\"/>\n"
        "<hint action=\"bd_decka\" value=\"display\"/>\n"
        "<hint action=\"xx_decka\" value=\"unknown kind\"/>\n"
        "<label action=\"ba_autodj\" value=\"AUTO\"/>\n"
        "<label action=\"ta_labela_gain\" value=\"GAIN A\"/>\n"
        "<label action=\"ta_ta_labelb_gain\" value=\"GAIN B\"/>\n"));
    ASSERT_TRUE(LoadLanguage(path));
    EXPECT_EQ(UIString("ok"), "Fine");
    EXPECT_EQ(UIString("main_confirmexit"), "Leave\r\nnow?");
    EXPECT_EQ(UIString("cancel"), "") << "a loaded file replaces every text";
    EXPECT_EQ(ButtonActions[FindButtonAction("decka_play_pause")]->GetHint(), "underscore");
    EXPECT_EQ(ButtonActions[FindButtonAction("deckb_play_pause")]->GetHint(), "blank");
    EXPECT_EQ(SliderActions[FindSliderAction("crossfader")]->GetHint(), "fader");
    EXPECT_EQ(BeatDisplayActions[FindBeatDisplayAction("decka")]->GetHint(), "display");
    EXPECT_EQ(ButtonActions[FindButtonAction("autodj")]->GetLabel(), "AUTO");
    EXPECT_EQ(TextActions[FindTextAction("ta_labela_gain")]->GetText(), "GAIN A");
    EXPECT_EQ(TextActions[FindTextAction("ta_labelb_gain")]->GetText(), "GAIN B");
}

TEST_F(LanguageTest, ForeignFilesChangeNothing)
{
    const std::string old = Write("old.xml", LanguageFile("<string action=\"ok\" value=\"Old\"/>\n", "4"));
    const std::string other =
        Write("other.xml", "<?xml version=\"1.0\"?><skin targetversion=\"5\"><string action=\"ok\" value=\"x\"/></skin>");
    EXPECT_FALSE(LoadLanguage(old));
    EXPECT_FALSE(LoadLanguage(other));
    EXPECT_FALSE(LoadLanguage((dir / "missing.xml").string()));
    EXPECT_EQ(UIString("ok"), "OK");
    ScanLanguageFiles(dir.path().string());
    EXPECT_EQ(LanguageCount, 0);
}

// A language file cut short or unreadable is named to the user, once, and the built-in
// English texts stand in for its texts (never blanks from a half-read file).
TEST_F(LanguageTest, ADamagedFileIsToldAndEnglishIsShown)
{
    const std::string whole = LanguageFile("<string action=\"ok\" value=\"Fine\"/>\n"
                                           "<string action=\"cancel\" value=\"Stop\"/>\n");
    const std::string fifo = (dir / "fifo.xml").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char *name;
        std::string path;
        const char *why;
    } cases[] = {{"cut short", Write("cut.xml", whole.substr(0, whole.find("<string action=\"cancel\""))),
                  "it ends before its last line"},
                 {"cut inside a line", Write("cutline.xml", whole.substr(0, whole.find("Stop"))),
                  "it ends before its last line"},
                 {"not a file to read", fifo, "it cannot be read"}};
    std::vector<std::string> told;
    SetFileProblemHandler([&](const std::string &text) { told.push_back(text); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        ASSERT_TRUE(LoadLanguage(Write("good.xml", whole)));
        ASSERT_EQ(UIString("ok"), "Fine");
        EXPECT_FALSE(LoadLanguage(c.path));
        EXPECT_EQ(UIString("ok"), "OK");
        EXPECT_EQ(UIString("cancel"), "Cancel");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("\"" + c.path + "\""), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("built-in English"), std::string::npos) << told[0];
    }
    SetFileProblemHandler(nullptr);
}

TEST_F(LanguageTest, ListingIsInNameOrderAndStopsAtOneHundred)
{
    for (int i = 0; i < 101; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "lang%03d.XML", 100 - i);
        Write(name, LanguageFile("", "5", "language " + std::to_string(100 - i)));
    }
    Write("notes.txt", "not a language");
    std::filesystem::create_directory(dir / "folder.xml");
    ScanLanguageFiles(dir.path().string());
    ASSERT_EQ(LanguageCount, 100);
    EXPECT_EQ(Languages[0].Name, "language 0");
    EXPECT_EQ(Languages[99].Name, "language 99");
    EXPECT_EQ(EnglishLanguageIndex(), -1);
}

// The English file we ship: every key the forms read, a hint for every control-model
// object, and the same texts as the compiled-in fallback.
TEST_F(LanguageTest, ShippedEnglishFileIsComplete)
{
    const std::string folder = std::string(ZORVEX_SOURCE_DIR) + "/assets/languages";
    ScanLanguageFiles(folder);
    const int english = EnglishLanguageIndex();
    ASSERT_GE(english, 0) << "no language named \"english\" in " << folder;
    for (auto &s : UIStrings)
        s = "<unset>";
    // The control model starts with hints of its own: clear them, so only the file's count.
    for (auto &a : ButtonActions)
        a->SetHint("");
    for (auto &a : SliderActions)
        a->SetHint("");
    for (auto &a : BeatDisplayActions)
        a->SetHint("");
    for (auto &a : TextActions)
        a->SetHint("");
    ASSERT_TRUE(LoadLanguage(Languages[english].Path));
    for (int i = 0; i < UIStringCount; ++i) {
        if (LanguageKeys[i].empty())
            continue;
        std::string expected(EnglishUIStrings[i]);
        ExpandNewlines(expected);
        EXPECT_EQ(UIStrings[i], expected) << "key " << LanguageKeys[i];
        EXPECT_FALSE(UIStrings[i].empty()) << "key " << LanguageKeys[i];
    }
    for (int i = 0; i < ButtonActionCount; ++i)
        EXPECT_FALSE(ButtonActions[i]->GetHint().empty()) << ButtonKeywords[i];
    for (int i = 0; i < SliderActionCount; ++i)
        EXPECT_FALSE(SliderActions[i]->GetHint().empty()) << SliderKeywords[i];
    for (int i = 0; i < BeatDisplayActionCount; ++i)
        EXPECT_FALSE(BeatDisplayActions[i]->GetHint().empty()) << BeatDisplayKeywords[i];
    for (int i = 0; i < TextActionCount; ++i)
        EXPECT_FALSE(TextActions[i]->GetHint().empty()) << TextKeywords[i];
}

} // namespace
