// The effect bank operations of the main window over the control model, with a
// "DXplg.dll" stand-in in a program folder of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include "app/MainFormEffects.h"
#include "common/ZQReg.h"
#include "engine/QOReffects.h"
#include "skin/QORActions.h"
#include "tests/engine/EffectFixtures.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace zorvex::test;

namespace {

// A skin button as the operations see it: a tag, a rectangle and a selected state.
class TFakeButton : public ISkinButton {
public:
    TFakeButton(int tag, bool selected) : tag_(tag), selected_(selected) {}
    void SetHint(const std::string &) override {}
    int GetTag() const override { return tag_; }
    void SetTag(int tag) override { tag_ = tag; }
    int GetLeft() const override { return 10; }
    int GetTop() const override { return 20; }
    int GetWidth() const override { return 30; }
    int GetHeight() const override { return 12; }
    void SetLabel(const std::string &) override {}
    std::string GetLabel() const override { return {}; }
    void SetSelected(bool s) override { selected_ = s; }
    bool GetSelected() const override { return selected_; }
    void SetHoverLock(bool) override {}
    bool GetHoverLock() const override { return false; }
    void SetOnLeftDown(TControlHandler) override {}
    void SetOnLeftUp(TControlHandler) override {}
    void SetOnRightDown(TControlHandler) override {}
    void SetOnRightUp(TControlHandler) override {}
    void Press() override {}
    void Release() override {}

private:
    int tag_;
    bool selected_;
};

class EffectBankTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        ASSERT_TRUE(CompileFixture(DxFixtureSource, program / "DXplg.dll"));
        writeFile(program / "exclude_plugins.txt", std::string("Zap\n"));
        writeFile(program / "exclude_vst_plugins.txt", std::string());
        ProgramFolder = program.path().string();
        SetMessageSink([this](TMessageKind, const std::string &text, bool) {
            messages.push_back(text);
            return true;
        });
        form = new TMainForm;
        MainForm = form;
        auto part = std::make_unique<TMainFormEffects>();
        effects = part.get();
        form->AddPart(std::move(part));
        effects->StartEffectHost(*form);
        effects->BuildEffectLists(*form);
        effects->AddOperations(*form);
        CreateActions(form->Operations());
    }
    void TearDown() override
    {
        effects->ReleaseLibraries(*form);
        FreeActions();
        MainForm = nullptr;
        delete form;
        SetMessageSink(nullptr);
        ProgramFolder.clear();
    }
    TButtonAction &OnButton(const char *keyword) { return *ButtonActions[FindButtonAction(keyword)]; }
    std::string NameText(const char *keyword) { return TextActions[FindTextAction(keyword)]->GetText(); }

    TempDir program, config;
    TMainForm *form = nullptr;
    TMainFormEffects *effects = nullptr;
    std::vector<std::string> messages;
};

// The effect items of a sub-menu, as the user finds them when it opens.
QStringList OpenAndList(QMenu *menu)
{
    menu->popup(QPoint(0, 0));
    menu->hide();
    QStringList items;
    for (QAction *a : menu->actions())
        items << a->text();
    return items;
}

QAction *Item(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

TEST_F(EffectBankTest, MenusFollowTheListsAndTheirGroups)
{
    EXPECT_TRUE(messages.empty());
    ASSERT_NE(effects->PluginMenu(), nullptr);
    const auto actions = effects->PluginMenu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Load native plugin");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->menu(), effects->DirectXMenu());
    EXPECT_EQ(actions[3]->menu(), effects->VstMenu());
    EXPECT_TRUE(effects->DirectXMenu()->isEnabled());
    EXPECT_FALSE(effects->VstMenu()->isEnabled()); // no "xcore.dll" here: an empty list
    // "Zap" is excluded; the Chorus and Reverb groups are sub-menus; "Echo" (one word)
    // is a group of its own, so "Echo Delay" is one too.
    const QStringList top{"Chorus", "Echo", "Echo Delay", "Flanger", "Reverb", "Wah In Wah"};
    EXPECT_EQ(OpenAndList(effects->DirectXMenu()), top);
    EXPECT_EQ(OpenAndList(effects->DirectXMenu()), top) << "opened again: the same items, once each";
    QAction *reverbGroup = Item(effects->DirectXMenu(), "Reverb");
    ASSERT_NE(reverbGroup, nullptr);
    ASSERT_NE(reverbGroup->menu(), nullptr);
    QStringList reverb;
    for (QAction *a : reverbGroup->menu()->actions())
        reverb << a->text() + "=" + QString::number(a->data().toInt());
    EXPECT_EQ(reverb, (QStringList{"Hall Large=5", "Hall Small=6", "Plate=7"}));
}

// An item chosen from the menu loads its effect into the slot the menu was opened for.
TEST_F(EffectBankTest, AChosenItemLoadsIntoTheSlotOfTheButton)
{
    TFakeButton load6(6, false);
    effects->LoadFX(load6);
    effects->PluginMenu()->hide();
    OpenAndList(effects->DirectXMenu());
    QAction *echo = Item(effects->DirectXMenu(), "Echo");
    ASSERT_NE(echo, nullptr);
    echo->trigger();
    EXPECT_EQ(EffectSlot(6)->Code(), "*2");
    EXPECT_EQ(NameText("deckb_fx_name2"), "Echo");

    QAction *reverbGroup = Item(effects->DirectXMenu(), "Reverb");
    ASSERT_NE(reverbGroup, nullptr);
    QAction *plate = Item(reverbGroup->menu(), "Plate");
    ASSERT_NE(plate, nullptr);
    plate->trigger();
    EXPECT_EQ(EffectSlot(6)->Code(), "*7");
}

TEST_F(EffectBankTest, LoadingIntoASlotThatIsOnSwitchesItOffFirst)
{
    effects->LoadFXinBank(2, "*1");
    EXPECT_EQ(NameText("decka_fx_name2"), "Chorus Deluxe Stereo");
    TFakeButton on(2, true);
    effects->OnFX(on);
    EXPECT_TRUE(EffectSlot(2)->Active());
    OnButton("decka_fx_on2").SetSelected(true);

    effects->LoadFXinBank(2, "*3");
    EXPECT_FALSE(EffectSlot(2)->Active());
    EXPECT_FALSE(OnButton("decka_fx_on2").GetSelected());
    EXPECT_EQ(NameText("decka_fx_name2"), "Echo Delay");
    EXPECT_EQ(effects->StoredCode(2), "*3");

    TFakeButton off(2, false);
    effects->OnFX(on);
    effects->OnFX(off);
    EXPECT_FALSE(EffectSlot(2)->Active());
}

TEST_F(EffectBankTest, TheMenuOpensOnlyForATaggedControlAndLoadsIntoItsSlot)
{
    TFakeButton untagged(0, false);
    effects->LoadFX(untagged);
    EXPECT_FALSE(effects->PluginMenu()->isVisible());

    TFakeButton load7(7, false);
    effects->LoadFX(load7);
    EXPECT_TRUE(effects->PluginMenu()->isVisible());
    effects->PluginMenu()->hide();
    effects->LoadDxPlugin(2); // the third entry: "Echo"
    EXPECT_EQ(EffectSlot(7)->Code(), "*2");
    EXPECT_EQ(NameText("deckb_fx_name3"), "Echo");

    effects->AskEffectFile = [] { return std::string(); }; // cancelled: nothing changes
    effects->LoadNativeplugin1Click();
    EXPECT_EQ(EffectSlot(7)->Code(), "*2");
}

TEST_F(EffectBankTest, TheBankComesBackFromTheSettingsAndKeepsWhatFailedToLoad)
{
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    TRegZQ reg;
    reg.SetRootKeyNumber(1);
    reg.SetPath(SettingsKey);
    for (int n = 1; n <= 8; ++n)
        reg.WriteString("PluginFileName" + std::to_string(n), "-");
    reg.WriteString("PluginFileName1", "*4");
    reg.WriteString("PluginFileName3", "/gone/away/effect.dll");
    reg.WriteString("PluginFileName6", "#0");

    effects->LoadEffectBank(*form, reg);
    EXPECT_EQ(EffectSlot(1)->Name(), "Flanger");
    EXPECT_EQ(NameText("decka_fx_name1"), "Flanger");
    EXPECT_TRUE(EffectSlot(2)->Empty());
    EXPECT_EQ(NameText("decka_fx_name2"), "---"); // an empty slot as the host shows it
    EXPECT_TRUE(EffectSlot(3)->Empty());
    EXPECT_TRUE(EffectSlot(6)->Empty());

    effects->WriteSettings(*form, reg);
    std::string code;
    const struct {
        int Slot;
        const char *Code;
    } stored[] = {{1, "*4"}, {2, "-"}, {3, "/gone/away/effect.dll"}, {6, "#0"}, {8, "-"}};
    for (const auto &s : stored) {
        reg.ReadString("PluginFileName" + std::to_string(s.Slot), "?", code);
        EXPECT_EQ(code, s.Code) << "slot " << s.Slot;
    }
    // Replaced by the user, the slot's own code is what is stored.
    effects->LoadFXinBank(3, "*0");
    effects->WriteSettings(*form, reg);
    reg.ReadString("PluginFileName3", "?", code);
    EXPECT_EQ(code, "*0");
}

// A list effect is stored with its identity beside its place, and found again by it
// after the list has changed; settings without the identity load by the place.
TEST_F(EffectBankTest, ASlotFollowsItsEffectWhenTheListChanges)
{
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    TRegZQ reg;
    reg.SetRootKeyNumber(1);
    reg.SetPath(SettingsKey);
    effects->LoadFXinBank(1, "*4");
    effects->LoadFXinBank(2, "*6");
    ASSERT_EQ(EffectSlot(1)->Name(), "Flanger");
    ASSERT_EQ(EffectSlot(2)->Name(), "Reverb Hall Small");
    effects->WriteSettings(*form, reg);
    std::string identity;
    reg.ReadString("PluginIdentity1", "?", identity);
    EXPECT_EQ(identity, "id2");
    reg.ReadString("PluginIdentity3", "?", identity);
    EXPECT_EQ(identity, ""); // an empty slot has none
    // Settings of an older program: a place and no identity (slot 4 was empty, so its
    // identity was written empty, which reads as a missing one does).
    reg.WriteString("PluginFileName4", "*4");
    // An effect no longer offered at all.
    reg.WriteString("PluginFileName5", "*0");
    reg.WriteString("PluginIdentity5", "id77");

    // Two effects left out of the list: every place from Flanger on moves up by two.
    writeFile(program / "exclude_plugins.txt", std::string("Zap\nEcho\n"));
    FreeDxPluginList();
    BuildDxPluginList();
    ASSERT_EQ(DxPluginList()[4].Name, "Reverb Hall Small");
    for (int n = 1; n <= 8; ++n)
        effects->LoadFXinBank(n, "-");
    effects->LoadEffectBank(*form, reg);
    EXPECT_EQ(EffectSlot(1)->Name(), "Flanger");
    EXPECT_EQ(EffectSlot(1)->Code(), "*2");
    EXPECT_EQ(EffectSlot(2)->Name(), "Reverb Hall Small");
    EXPECT_EQ(EffectSlot(4)->Name(), "Reverb Hall Small"); // by its place, as before
    EXPECT_TRUE(EffectSlot(5)->Empty()); // not whatever came to its place
    EXPECT_EQ(NameText("deckb_fx_name1"), "---");

    effects->WriteSettings(*form, reg);
    const struct {
        int Slot;
        const char *Code, *Identity;
    } stored[] = {{1, "*2", "id2"}, {2, "*4", "id3"}, {4, "*4", "id3"}, {5, "*0", "id77"}, {6, "-", ""}};
    for (const auto &s : stored) {
        std::string code;
        reg.ReadString("PluginFileName" + std::to_string(s.Slot), "?", code);
        reg.ReadString("PluginIdentity" + std::to_string(s.Slot), "?", identity);
        EXPECT_EQ(code, s.Code) << "slot " << s.Slot;
        EXPECT_EQ(identity, s.Identity) << "slot " << s.Slot;
    }
}

} // namespace
