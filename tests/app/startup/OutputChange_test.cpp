// The outputs changed in the settings while a set goes on: the crossfader's gains and
// lamps follow the routing just set, and a reset request the ASIO driver posted before
// the user left it does not open it again beside the output in use (two outputs would
// then pull the one mixer at once).
#include "app/MainFormDeck.h"
#include "app/MainFormUnit.h"
#include "app/config.h"
#include "engine/QORASIOoutput.h"
#include "engine/QORDSoutput.h"
#include "engine/QORmixer.h"
#include "platform/Registry.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

class OutputChange : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        InstallProgramCopy(dir / "program");
        SetMessageSink([this](TMessageKind, const std::string &text, bool) {
            messages.push_back(text);
            return true;
        });
        // The dummy driver of the installed "OpenAsio.dll", registered for this machine.
        fs::create_directories(dir / "machine");
        RegistrySetMachineFolder((dir / "machine").string());
        const std::string clsid = "{5A4F5256-4455-4D59-8000-4153494F0002}";
        ASSERT_TRUE(RegistryMergeText("[HKEY_LOCAL_MACHINE\\software\\asio\\Dummy]\ns:clsid=" + clsid +
                                      "\n[HKEY_CLASSES_ROOT\\clsid\\" + clsid + "\\InprocServer32]\ns:=" +
                                      (dir / "program/OpenAsio.dll").string() + "\n"));
        TStartOptions o;
        o.ProgramFolder = (dir / "program").string();
        ASSERT_TRUE(StartZorvex(o));
        ASSERT_NE(Configuration, nullptr);
    }
    void TearDown() override
    {
        EndZorvex();
        RegistrySetMachineFolder("");
        SetMessageSink(nullptr);
    }
    template <typename T> T *Control(const char *name) { return Configuration->findChild<T *>(name); }
    void Ok() { Control<QPushButton>("OK")->click(); }
    // The interface's entry: "DirectSound", or the driver's.
    int InterfaceEntry(const std::string &text)
    {
        const auto &entries = Configuration->AudioPage().InterfaceEntries;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].find(text) != std::string::npos)
                return int(i);
        return -1;
    }

    TempDir dir;
    TestUserFolders user{dir};
    std::vector<std::string> messages;
};

TEST_F(OutputChange, TheCrossfaderFollowsTheRoutingSetByOk)
{
    ASSERT_TRUE(DSMaster.load()->Initialised()) << "the Null output plays from the start";
    MoveSlider("crossfader", 0); // deck A alone
    ASSERT_FALSE(Lit("deckb_in_master"));

    // Split mode with the external mixer: each deck on its own side, both in the master.
    Configuration->show();
    Control<QCheckBox>("SplitMode")->click();
    Control<QCheckBox>("ext_mixer")->click();
    Ok();
    ASSERT_EQ(Mixer->OutputMode.load(), 2);
    EXPECT_TRUE(Lit("decka_in_master") && Lit("deckb_in_master")) << "the external mixer plays both decks";

    // Back to the program's own mix: deck B is out of the master again.
    Configuration->show();
    Control<QCheckBox>("ext_mixer")->click();
    Ok();
    ASSERT_EQ(Mixer->OutputMode.load(), 1);
    EXPECT_TRUE(Lit("decka_in_master"));
    EXPECT_FALSE(Lit("deckb_in_master")) << "the lamp still shows the external mixer's routing";
}

TEST_F(OutputChange, AResetRequestOfTheDriverLeftDoesNotOpenItBesideTheOutputInUse)
{
    const int dummy = InterfaceEntry("Dummy");
    ASSERT_GE(dummy, 1) << "the dummy ASIO driver is not offered";
    TASIOoutput *asio = AsioOutput.load();
    ASSERT_NE(asio, nullptr);
    // Deck B alone on the hard curve, as the set stood.
    Configuration->SetCrossFaderCurve(120);
    MoveSlider("crossfader", 127);

    // The driver without an output: refused, nothing changes.
    Configuration->show();
    Control<QComboBox>("audio_interface_select")->setCurrentIndex(dummy);
    Ok();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_FALSE(asio->Playing());
    EXPECT_TRUE(DSMaster.load()->Initialised());

    // With its first pair it plays, the DirectSound output closed.
    Control<QComboBox>("o1_select")->setCurrentIndex(1);
    Ok();
    ASSERT_TRUE(asio->Playing());
    EXPECT_FALSE(DSMaster.load()->Initialised());

    // Back to DirectSound's last device (the Null output).
    Configuration->show();
    Control<QComboBox>("audio_interface_select")->setCurrentIndex(0);
    Control<QComboBox>("o1_select")->setCurrentIndex(Control<QComboBox>("o1_select")->count() - 1);
    Ok();
    ASSERT_TRUE(DSMaster.load()->Initialised());
    EXPECT_FALSE(asio->Playing());

    // The driver's reset request, posted before it was closed, arrives now.
    Configuration->PMAsio(0, 0);
    EXPECT_FALSE(asio->Playing()) << "the driver left plays again beside the output in use";
    EXPECT_EQ(Mixer->OutputMode.load(), 0);
    EXPECT_EQ(Mixer->SubChunkCount.load(), Configuration->AudioPage().BufferSize);
    // The master still carries deck B at full gain, and deck A not at all.
    EXPECT_EQ(Mixer->TargetGainB.load(), Mixer->VolumeB.load());
    EXPECT_LT(Mixer->TargetGainA.load(), 1e-4);
    EXPECT_TRUE(Lit("deckb_in_master"));
    EXPECT_FALSE(Lit("decka_in_master"));
}

} // namespace
