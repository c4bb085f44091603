// Language files: listing, loading into UIStrings and the control model, and the
// completeness of the English file we ship.
#include "app/QORLanguages.h"
#include "platform/RegularFile.h"
#include "skin/QORActions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <fstream>
#include <set>
#include <sys/stat.h>

using namespace zorvex::test;

namespace {

// The root carries the target version, which is 5 unless given, and the language name. The body
// goes in as raw XML, so a test can pass malformed elements.
std::string LanguageFile(const std::string &body, const std::string &version = "5", const std::string &name = "tiny")
{
    return "<?xml version=\"1.0\"?>\n<languagestrings targetversion=\"" + version + "\" language=\"" + name +
           "\">\n" + body + "</languagestrings>\n";
}

class LanguageTest : public ::testing::Test {
protected:
    // Each test starts and ends with a fresh control model and built-in English, so a language
    // loaded by one test leaves nothing behind for the next.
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
    // Returns the full path so it can go straight to LoadLanguage.
    std::string Write(const std::string &name, const std::string &text)
    {
        writeFile(dir / name, text);
        return (dir / name).string();
    }
    TempDir dir;
};

// Before any load, a key answers with its compiled-in English text and an unknown key with an
// empty string.
TEST_F(LanguageTest, CompiledInEnglishServesBeforeAnyLanguageLoads)
{
    EXPECT_EQ(UIString("main_confirmexit"), "Quit Zorvex?");
    EXPECT_FALSE(UIString("config_pleaseselectoutput").empty());
    EXPECT_EQ(UIString("no_such_key"), "");
}

// Every key has a fixed index in LanguageKeys. Some indices, such as 68 and 84, are left empty,
// yet looking up the empty string still gives -1 rather than one of them.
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

// Only a backslash followed by n becomes CR LF, and a lone trailing backslash stays. A doubled
// backslash before n keeps one backslash and still expands the n, so backslashes do not escape
// each other.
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

// The file mixes entries that have a matching control with ones that do not: an unknown string
// key, an action that is only a kind, and an unknown kind xx, none of which stops the load. A kind
// prefix ends at an underscore or a blank, and ta_ta_labelb_gain reaches ta_labelb_gain, so only
// the first ta_ is taken off.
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
    EXPECT_EQ(UIString("cancel"), "Cancel") << "a text the file leaves out is the built-in English one";
    // menu gets no label from the file, so it keeps MENU.
    EXPECT_EQ(ButtonActions[FindButtonAction("menu")]->GetLabel(), "MENU");
    EXPECT_EQ(ButtonActions[FindButtonAction("decka_play_pause")]->GetHint(), "underscore");
    EXPECT_EQ(ButtonActions[FindButtonAction("deckb_play_pause")]->GetHint(), "blank");
    EXPECT_EQ(SliderActions[FindSliderAction("crossfader")]->GetHint(), "fader");
    EXPECT_EQ(BeatDisplayActions[FindBeatDisplayAction("decka")]->GetHint(), "display");
    EXPECT_EQ(ButtonActions[FindButtonAction("autodj")]->GetLabel(), "AUTO");
    EXPECT_EQ(TextActions[FindTextAction("ta_labela_gain")]->GetText(), "GAIN A");
    EXPECT_EQ(TextActions[FindTextAction("ta_labelb_gain")]->GetText(), "GAIN B");
}

// A target version of 4, a root other than languagestrings and a missing file each fail to load
// and leave ok in English. The scan lists none of them either.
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

// A damaged language file is named to the user, once, with what is wrong and what the
// window shows: the texts read before the damage, and built-in English for every other
// one (never a blank label). A UTF-16 file is read like any other.
TEST_F(LanguageTest, ADamagedFileIsToldAndEveryOtherTextIsEnglish)
{
    // The four entries come in a fixed order, so a cut file shows how far reading got: ok and the
    // menu label come before cancel and add.
    const std::string body = "<string action=\"ok\" value=\"Fine\"/>\n"
                              "<label action=\"ba_menu\" value=\"MEN\xC3\x9C\"/>\n"
                              "<string action=\"cancel\" value=\"Stop\"/>\n"
                              "<label action=\"ba_add\" value=\"PLUS\"/>\n";
    const std::string whole = LanguageFile(body);
    // Bytes from a fixed formula follow the closing tag, and the file must still load whole with
    // no message.
    std::string randomTail = whole;
    for (int i = 0; i < 64; ++i)
        randomTail.push_back(char((i * 151 + 7) & 0xFF));
    // Builds the same file as UTF-16 in either byte order: the byte-order mark, the declaration
    // changed to UTF-16, and each code unit as two bytes.
    const auto utf16 = [&](bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        const QString text = QString::fromUtf8(
            ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + whole.substr(whole.find('\n') + 1)).c_str());
        for (QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    // A named pipe with an .xml name exists, but loading it must report that it cannot be read.
    const std::string fifo = (dir / "fifo.xml").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Whole loads everything with no message. CutAfterMenu gets ok and the menu label but English
    // for cancel and add. WholeButTold reads all four texts yet fails and reports. Unreadable
    // reads nothing.
    enum TOutcome { Whole, CutAfterMenu, WholeButTold, Unreadable };
    const struct {
        const char *name;
        std::string path;
        TOutcome outcome;
        const char *why;
    } cases[] = {
        {"random bytes after the root", Write("tail.xml", randomTail), Whole, nullptr},
        {"cut inside an element", Write("cutline.xml", whole.substr(0, whole.find("Stop"))), CutAfterMenu,
         "it ends before its last line"},
        {"cut between elements", Write("cut.xml", whole.substr(0, whole.find("<string action=\"cancel\""))),
         CutAfterMenu, "it ends before its last line"},
        {"no closing tag", Write("open.xml", whole.substr(0, whole.find("</languagestrings>"))), WholeButTold,
         "it ends before its last line"},
        {"UTF-16, little-endian", Write("le.xml", utf16(false)), Whole, nullptr},
        {"UTF-16, big-endian", Write("be.xml", utf16(true)), Whole, nullptr},
        {"not a file to read", fifo, Unreadable, "it cannot be read"},
    };
    std::vector<std::string> told;
    // Every message goes into this list, so each damaged case can be checked to report exactly
    // once.
    SetFileProblemHandler([&](const std::string &text) { told.push_back(text); });
    const auto label = [](const char *keyword) { return ButtonActions[FindButtonAction(keyword)]->GetLabel(); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        // Another language first, so nothing of it may stay.
        ASSERT_TRUE(LoadLanguage(Write("other.xml", LanguageFile("<string action=\"ok\" value=\"Andere\"/>\n"
                                                                 "<label action=\"ba_menu\" value=\"MENUE\"/>\n"
                                                                 "<label action=\"ba_add\" value=\"HINZU\"/>\n"))));
        // Only an undamaged file loads. In every case, the texts checked below must be this file's
        // or English, never the ones loaded just before.
        const bool loaded = LoadLanguage(c.path);
        EXPECT_EQ(loaded, c.outcome == Whole);
        // readMenu and readRest say which half of the body was applied.
        const bool readMenu = c.outcome != Unreadable, readRest = c.outcome == Whole || c.outcome == WholeButTold;
        EXPECT_EQ(UIString("ok"), readMenu ? "Fine" : "OK");
        EXPECT_EQ(label("menu"), readMenu ? "MEN\xC3\x9C" : "MENU");
        EXPECT_EQ(UIString("cancel"), readRest ? "Stop" : "Cancel");
        EXPECT_EQ(label("add"), readRest ? "PLUS" : "ADD");
        EXPECT_EQ(label("remove"), "REMOVE") << "a label no file gives is English";
        if (c.outcome == Whole) {
            EXPECT_TRUE(told.empty()) << (told.empty() ? "" : told[0]);
            continue;
        }
        // A damaged file is reported once, naming the path in double quotes, the reason, and what
        // the window now shows.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("\"" + c.path + "\""), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(readMenu ? "the texts read before the damage" : "its built-in English texts."),
                  std::string::npos)
            << told[0];
    }
    // The handler is cleared before the scan, which must list both UTF-16 files.
    SetFileProblemHandler(nullptr);
    ScanLanguageFiles(dir.path().string());
    std::set<std::string> listed;
    for (int i = 0; i < LanguageCount; ++i)
        listed.insert(std::filesystem::path(Languages[i].Path).filename().string());
    EXPECT_TRUE(listed.count("le.xml") && listed.count("be.xml")) << "UTF-16 files are listed";
}

// 101 files with upper-case extensions are written in reverse order, plus a text file and a folder
// with an .xml name. The folder is not listed, the list is sorted by name, it stops at 100 so
// lang100 is left out, and it has no english entry.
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
    // ZORVEX_SOURCE_DIR points the scan at the language files in the source tree.
    const std::string folder = std::string(ZORVEX_SOURCE_DIR) + "/assets/languages";
    ScanLanguageFiles(folder);
    const int english = EnglishLanguageIndex();
    ASSERT_GE(english, 0) << "no language named \"english\" in " << folder;
    // Every text starts as <unset>, so a key the file leaves out fails the comparison below
    // instead of keeping its English value.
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
    // Empty slots have no text to check. Every other slot must match the compiled-in English after
    // the same newline expansion the loader applies.
    for (int i = 0; i < UIStringCount; ++i) {
        if (LanguageKeys[i].empty())
            continue;
        std::string expected(EnglishUIStrings[i]);
        ExpandNewlines(expected);
        EXPECT_EQ(UIStrings[i], expected) << "key " << LanguageKeys[i];
        EXPECT_FALSE(UIStrings[i].empty()) << "key " << LanguageKeys[i];
    }
    // With the hints cleared beforehand, any control still without a hint is one the file does not
    // cover.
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
