/*
 * Checks the salted password hashing and the lock dialog built on it. HashPassword gives a
 * different salted string each call; CheckPassword accepts only the exact password, and
 * IsPasswordHash rejects clear text or malformed strings. The fixture's hooks record whether the
 * main window is enabled, count settings saves and collect messages. Messages come through a
 * UIString that brackets each key. Locking with two matching entries stores a hash and saves;
 * while locked, wrong passwords, Escape and close change nothing; the right password unlocks and
 * saves again.
 */
#include "app/LOCK_.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "platform/PasswordHash.h"
#include "tests/support/QtTestApp.h"

using zorvex::test::TestApplication;

namespace {

struct LockFixture : ::testing::Test {
    void SetUp() override
    {
        TestApplication();
        TLockHooks hooks;
        hooks.SetMainWindowEnabled = [this](bool on) { mainEnabled = on; };
        hooks.SaveSettings = [this] { ++saves; };
        hooks.ShowInformation = [this](const std::string &t) { messages.push_back(t); };
        // closing stays false here, so the dialog treats the program as still running and refuses
        // to close while locked.
        hooks.ClosingFlag = [this] { return closing; };
        hooks.UIString = [](std::string_view key) { return "[" + std::string(key) + "]"; };
        lock = std::make_unique<TLOCK_K>(hooks);
    }
    // With no second text, the retype field is left as it is; it is disabled while locked.
    void Type(const char *first, const char *second = nullptr)
    {
        lock->PasswordField()->setText(first);
        if (second)
            lock->RetypeField()->setText(second);
    }

    std::unique_ptr<TLOCK_K> lock;
    bool mainEnabled = true;
    bool closing = false;
    int saves = 0;
    std::vector<std::string> messages;
};

TEST(PasswordHash, HashesAreSaltedAndCheckedExactly)
{
    const std::string a = HashPassword("secret");
    const std::string b = HashPassword("secret");
    EXPECT_TRUE(IsPasswordHash(a));
    // Both differing hashes still verify at 272-273, so the salt is read back from the stored
    // string.
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_EQ(a.find("secret"), std::string::npos);
    EXPECT_TRUE(CheckPassword("secret", a));
    EXPECT_TRUE(CheckPassword("secret", b));
    EXPECT_FALSE(CheckPassword("secreT", a));
    EXPECT_FALSE(CheckPassword("", a));
    // Each malformed or foreign-scheme string is neither taken as a hash nor accepts a password,
    // even the default one.
    for (const char *bad : {"PLOVER", "", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$1000$zz$00",
                            "pbkdf2-sha256$1000$0011", "md5$1$00$00"}) {
        EXPECT_FALSE(IsPasswordHash(bad)) << bad;
        EXPECT_FALSE(CheckPassword("PLOVER", bad)) << bad;
    }
}

TEST_F(LockFixture, LockAndUnlockWithTheHash)
{
    lock->Open();
    EXPECT_FALSE(mainEnabled);
    EXPECT_TRUE(lock->RetypeField()->text().isEmpty()) << "the retype field starts empty";
    Type("dj set", "dj set");
    lock->OKClick();
    EXPECT_TRUE(lock->Locked());
    // saves counts SaveSettings calls: one here for locking and one more at 314 for unlocking.
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(IsPasswordHash(lock->StoredPassword()));
    EXPECT_TRUE(CheckPassword("dj set", lock->StoredPassword()));
    EXPECT_TRUE(lock->PasswordField()->text().isEmpty());
    EXPECT_TRUE(lock->RetypeField()->text().isEmpty());
    EXPECT_FALSE(lock->RetypeField()->isEnabled());

    Type("wrong");
    lock->OKClick();
    EXPECT_TRUE(lock->Locked()) << "a wrong password changes nothing";
    EXPECT_TRUE(messages.empty()) << "and shows nothing";
    EXPECT_EQ(saves, 1);
    // A failed attempt clears the field as well as leaving the lock on.
    EXPECT_TRUE(lock->PasswordField()->text().isEmpty()) << "the typed text does not stay in the field";

    QTest::keyClick(lock.get(), Qt::Key_Escape);
    EXPECT_TRUE(lock->Locked()) << "Escape does nothing while locked";
    lock->close();
    EXPECT_TRUE(lock->isVisible()) << "the dialog cannot be closed while the program runs";

    Type("dj set");
    lock->OKClick();
    EXPECT_FALSE(lock->Locked());
    EXPECT_TRUE(mainEnabled);
    EXPECT_EQ(saves, 2);
    EXPECT_FALSE(lock->isVisible());
}

TEST_F(LockFixture, DifferentEntriesShowTheRetypeMessageAndStayUnlocked)
{
    lock->Open();
    Type("abc", "abd");
    lock->OKClick();
    EXPECT_FALSE(lock->Locked());
    ASSERT_EQ(messages.size(), 1u);
    // The brackets show the text came from UIString with the retype key.
    EXPECT_EQ(messages[0], "[lock_retypedpasswrong]");
    EXPECT_EQ(saves, 0);
    QTest::keyClick(lock.get(), Qt::Key_Escape);
    EXPECT_FALSE(lock->isVisible()) << "Escape cancels while unlocked";
    EXPECT_TRUE(mainEnabled);
}

TEST_F(LockFixture, StoredValuesAndStartingLocked)
{
    // The default password works until the user sets one, also read as clear text.
    EXPECT_TRUE(CheckPassword("PLOVER", lock->StoredPassword()));
    EXPECT_FALSE(CheckPassword("PLOVEr", lock->StoredPassword()));
    // Clear text given to SetStoredPassword is replaced by its hash, even when it is the default
    // password.
    lock->SetStoredPassword("PLOVER");
    EXPECT_TRUE(IsPasswordHash(lock->StoredPassword()));
    EXPECT_TRUE(CheckPassword("PLOVER", lock->StoredPassword()));
    // An old settings file holds the clear text: it is hashed on first read.
    lock->SetStoredPassword("oldclear");
    EXPECT_TRUE(IsPasswordHash(lock->StoredPassword()));
    EXPECT_TRUE(CheckPassword("oldclear", lock->StoredPassword()));
    // A stored hash is kept as it is.
    const std::string hash = HashPassword("party");
    lock->SetStoredPassword(hash);
    EXPECT_EQ(lock->StoredPassword(), hash);

    // LockAtStart locks without Open and without new entries, checking against the stored hash
    // from 346.
    lock->LockAtStart();
    EXPECT_TRUE(lock->Locked());
    EXPECT_FALSE(mainEnabled);
    EXPECT_TRUE(lock->PasswordField()->text().isEmpty());
    Type("party");
    lock->OKClick();
    EXPECT_FALSE(lock->Locked());
    EXPECT_TRUE(mainEnabled);
}

} // namespace

// Every label of the dialog has the room its text needs, in both of its states, with the
// English texts.
TEST(LockDialog, EveryLabelHasRoomForItsText)
{
    TestApplication();
    TLockHooks hooks;
    hooks.SetMainWindowEnabled = [](bool) {};
    hooks.SaveSettings = [] {};
    hooks.ShowInformation = [](const std::string &) {};
    hooks.ClosingFlag = [] { return false; };
    // std::less<> lets find take the string_view key at 377 without building a string.
    const std::map<std::string, std::string, std::less<>> english = {
        {"lock_lockmsg", "Type a password to lock Zorvex."},
        {"lock_unlockmsg", "Type the password to unlock Zorvex."},
        {"lock_type", "Password:"},
        {"lock_retype", "Type it again:"}};
    hooks.UIString = [&](std::string_view key) {
        const auto it = english.find(key);
        return it != english.end() ? it->second : std::string(key);
    };
    TLOCK_K lock(hooks);
    // Pending events are processed first so that the layout has sized the labels before they are
    // measured against their size hints.
    auto roomy = [&](const char *state) {
        QApplication::processEvents();
        for (const QLabel *label : lock.findChildren<QLabel *>()) {
            const QSize need = label->sizeHint();
            EXPECT_GE(label->width(), need.width()) << state << ": " << label->text().toStdString();
            EXPECT_GE(label->height(), need.height()) << state << ": " << label->text().toStdString();
        }
    };
    lock.LockAtStart();
    roomy("locked at start");
    // Hidden, then opened unlocked, so the labels are also measured with the lock texts of the
    // other state.
    lock.hide();
    lock.Open();
    roomy("opened to lock");
}
