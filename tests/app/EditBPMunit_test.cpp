/*
 * Checks the tempo entry parser and the edit-tempo dialog. ParseBPMEntry takes only plain decimal
 * digits whose value lies from 75 to 150; leading zeros are allowed, while signs, spaces, letters
 * and overflowing numbers are refused. The dialog tests give it hooks that write each call into a
 * log, so the order of the calls can be checked: slow button, slow operation, store, then the main
 * window enabled again.
 */
#include "app/EditBPMunit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "tests/support/QtTestApp.h"

using zorvex::test::TestApplication;

namespace {

TEST(EditBPM, EntriesFrom75To150OnlyAsPlainWholeNumbers)
{
    struct Case {
        const char *text;
        // 0 can stand for "refused" because 0 itself is outside 75-150.
        int value; // 0: refused
    } cases[] = {
        {"150", 150}, {"75", 75}, {"120", 120}, {"151", 0}, {"74", 0}, {"12a", 0}, {" 120", 0},
        {"120 ", 0},  {"+120", 0}, {"", 0},     {"0120", 120}, {"99999999999", 0}, {"-80", 0},
    };
    for (const Case &c : cases) {
        const auto v = ParseBPMEntry(c.text);
        if (c.value)
            EXPECT_EQ(v.value_or(-1), c.value) << '"' << c.text << '"';
        else
            EXPECT_FALSE(v.has_value()) << '"' << c.text << '"';
    }
}

struct BPMDialog : ::testing::Test {
    void SetUp() override
    {
        TestApplication();
        TEditBPMHooks h;
        h.SetMainWindowEnabled = [this](bool on) { log.push_back(on ? "enable" : "disable"); };
        h.ShowMessage = [this](const std::string &t) { log.push_back("message " + t); };
        // slowSelected records the button state so that the later SlowBPM entry shows whether this
        // hook ran first.
        h.SelectSlowButton = [this](uint8_t deck, bool on) {
            slowSelected = on;
            log.push_back("slow button " + std::to_string(deck) + (on ? " on" : " off"));
        };
        h.SlowBPM = [this](uint8_t deck) {
            log.push_back("slow op " + std::to_string(deck) + (slowSelected ? " slow" : " normal"));
        };
        h.StoreBPM = [this](uint8_t deck, bool locked, int bpm) {
            log.push_back("store " + std::to_string(deck) + " " + std::to_string(bpm) + (locked ? " locked" : ""));
        };
        // Returning the key itself makes messages in the log read as their keys.
        h.UIString = [](std::string_view key) { return std::string(key); };
        dialog = std::make_unique<TEditBPMform>(h);
    }
    std::unique_ptr<TEditBPMform> dialog;
    std::vector<std::string> log;
    bool slowSelected = false;
};

TEST_F(BPMDialog, AValidTempoSetsTheSlowButtonBeforeTheSlowOperationRuns)
{
    dialog->Open(0, "Edit BPM B", 128, false);
    // Drops whatever Open logged, so only OKClick's calls are compared.
    log.clear();
    dialog->ValueField()->setText("100");
    dialog->OKClick();
    EXPECT_EQ(log, (std::vector<std::string>{"slow button 0 on", "slow op 0 slow", "store 0 100", "enable"}));
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(BPMDialog, TypingTicksTheLockAndABadValueKeepsTheDialog)
{
    dialog->Open(1, "Edit BPM A", 128, false);
    log.clear();
    dialog->ValueField()->clear();
    // Real keystrokes, unlike setText, should tick the lock box.
    QTest::keyClicks(dialog->ValueField(), "151");
    EXPECT_TRUE(dialog->LockBox()->isChecked());
    dialog->OKClick();
    // "151" is out of range: only the message is logged, and nothing is stored.
    EXPECT_EQ(log, (std::vector<std::string>{"message entervalidnumber (75-150)"}));
    EXPECT_TRUE(dialog->isVisible());
    dialog->ValueField()->setText("140");
    QTest::keyClick(dialog->ValueField(), Qt::Key_Return);
    EXPECT_EQ(log.back(), "enable");
    // "locked" comes from the box ticked by the typing earlier; Return at 82 acts as OK.
    EXPECT_EQ(log[log.size() - 2], "store 1 140 locked");
}

} // namespace
