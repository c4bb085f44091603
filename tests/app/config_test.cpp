// The settings dialog's audio page as a pure model: output mode, exclusive choices,
// ASIO channel pairs, latency texts and the mixer's sub-chunk count; a stored skin
// or language choice against the files of a run.
#include "app/config.h"

#include <gtest/gtest.h>

namespace {

TAudioPageModel TwoDevicePage()
{
    TAudioPageModel m;
    m.NoOutputText = "[ none ]";
    m.DSoundDevices = {"Speakers", "Headphones", "Null output"};
    m.AsioDrivers = {{"JACK", {"system:1", "system:2", "system:3", "end"}},
                     {"ASIO Dummy", {"out 1", "out 2", "end"}}};
    m.FillLists();
    m.InterfaceChange(0);
    return m;
}

TEST(AudioPage, OutputModeByTable)
{
    const struct {
        int o1, o2;
        bool split, four, ext;
        int mode;
    } cases[] = {
        {1, 0, false, false, false, 0}, // one device
        {1, 2, false, false, false, 1}, // master and headphones
        {1, 2, false, false, true, 2},  // external mixer
        {1, 0, true, false, false, 1},  // split on one device
        {1, 0, false, true, true, 2},   // four channels, external mixer
        {0, 2, false, false, false, -1}, // no output 1: left as it was
    };
    for (const auto &c : cases)
        EXPECT_EQ(OutputModeFor(c.o1, c.o2, c.split, c.four, c.ext), c.mode)
            << c.o1 << "/" << c.o2 << " split " << c.split << " four " << c.four << " ext " << c.ext;
}

TEST(AudioPage, ListsStartWithNoOutputAndNameAsioDrivers)
{
    const TAudioPageModel m = TwoDevicePage();
    EXPECT_EQ(m.InterfaceEntries, (std::vector<std::string>{"DirectSound", "ASIO: JACK", "ASIO Dummy"}));
    EXPECT_EQ(m.OutputEntries, (std::vector<std::string>{"[ none ]", "Speakers", "Headphones", "Null output"}));
}

TEST(AudioPage, TheSameOutputIsNeverChosenTwice)
{
    TAudioPageModel m = TwoDevicePage();
    m.O1Change(1);
    m.O2Change(1);
    EXPECT_EQ(m.O1, 0) << "choosing output 1's device for output 2 clears output 1";
    EXPECT_EQ(m.O2, 1);
    m.O1Change(1);
    EXPECT_EQ(m.O1, 1);
    EXPECT_EQ(m.O2, 0) << "and the mirror case";
}

TEST(AudioPage, SplitAndFourChannelExcludeEachOtherAndHideOutput2)
{
    TAudioPageModel m = TwoDevicePage();
    m.O1Change(1);
    m.O2Change(2);
    m.FourChannelClick(true);
    EXPECT_FALSE(m.O2Visible);
    EXPECT_EQ(m.O2, 0);
    EXPECT_TRUE(m.ExtMixerEnabled);
    m.SplitClick(true);
    EXPECT_TRUE(m.Split);
    EXPECT_FALSE(m.FourChannel);
    m.SplitClick(false);
    EXPECT_TRUE(m.O2Visible);
    EXPECT_FALSE(m.ExtMixerEnabled) << "one device without split has no external mixer";
    EXPECT_FALSE(m.ExtMixer);
}

TEST(AudioPage, AsioInterfaceOffersChannelPairs)
{
    TAudioPageModel m = TwoDevicePage();
    m.FourChannelClick(true);
    m.InterfaceChange(1);
    EXPECT_EQ(m.OutputEntries,
              (std::vector<std::string>{"[ none ]", "system:1  |  system:2", "system:3"}));
    EXPECT_FALSE(m.FourChannel);
    EXPECT_FALSE(m.FourChannelEnabled);
    EXPECT_FALSE(m.SplitEnabled);
    EXPECT_TRUE(m.AsioButtonVisible);
    EXPECT_FALSE(m.BufferControlsVisible);
    EXPECT_EQ(m.O1, 0);
}

TEST(AudioPage, AsioChannelPairNamesByTable)
{
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> entries;
    } cases[] = {
        {{"A", "B", "C", "end"}, {"A  |  B", "C"}},
        {{"A", "B", "end"}, {"A  |  B"}},
        {{"end"}, {}},
        {{"A", "", "C", "D", "end"}, {"A", "C  |  D"}},
        {{"A", "B"}, {"A  |  B"}}, // a list without "end" ends where it ends
    };
    for (const auto &c : cases)
        EXPECT_EQ(AsioChannelPairNames(c.names), c.entries);
}

TEST(AudioPage, LatencyByTable)
{
    const struct {
        int size, count, ms;
    } cases[] = {{5, 3, 85}, {1, 2, 11}, {5, 4, 113}, {4, 3, 68}, {1, 4, 23}};
    for (const auto &c : cases)
        EXPECT_EQ(LatencyMs(c.size, c.count), c.ms) << c.size << " x " << c.count;
    TAudioPageModel m;
    m.BufferChange(5, 3);
    EXPECT_EQ(m.LatencyText, "[ 85 ms ]");
    EXPECT_TRUE(m.AudioSettingsChanged);
}

// The decks' loaders are woken every part of a render: the parts must be a few hundred
// frames, never the whole buffer or nothing.
TEST(AudioPage, AsioSubChunkCountByTable)
{
    const struct {
        int bytes, count;
    } cases[] = {{1024 * 4, 4}, {256 * 4, 1}, {2048 * 4, 8}, {1000 * 4, 4}, {0, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(AsioSubChunkCount(c.bytes), c.count) << c.bytes;
}

TEST(AudioPage, DefaultsChooseTheFirstTwoDevices)
{
    TAudioPageModel m = TwoDevicePage();
    m.SplitClick(true);
    m.SetDefaults();
    EXPECT_EQ(m.Interface, 0);
    EXPECT_EQ(m.O1, 1);
    EXPECT_EQ(m.O2, 2);
    EXPECT_FALSE(m.Split);
    EXPECT_EQ(m.LatencyText, "[ 85 ms ]");
}

// A stored choice follows its device's name when the device's place changed; without
// a stored name (older settings) the place stands.
TEST(AudioPage, AStoredOutputFollowsItsDeviceByName)
{
    TAudioPageModel m = TwoDevicePage(); // [ none ], Speakers, Headphones, Null output
    const struct {
        int index;
        const char *name;
        int fallback, expected;
        bool gone;
    } cases[] = {
        {2, "Headphones", 1, 2, false},   // where it was
        {1, "Headphones", 1, 2, false},   // a device before it went away
        {3, "Speakers", 1, 1, false},     // a device appeared before it... or it moved down
        {9, "Null output", 1, 3, false},  // the place is past the list now
        {2, "USB Audio", 2, 2, true},     // gone: the default
        {2, "USB Audio", 9, 0, true},     // gone, and no default device either
        {2, "", 1, 2, false},             // older settings: the place
        {9, "", 1, 0, false},             // older settings past the list: no output
        {0, "", 1, 0, false},             // no output chosen
        {-3, "", 1, 0, false},
    };
    for (const auto &c : cases) {
        bool gone = !c.gone;
        EXPECT_EQ(m.StoredOutputChoice(c.index, c.name, c.fallback, gone), c.expected) << c.index << " " << c.name;
        EXPECT_EQ(gone, c.gone) << c.index << " " << c.name;
    }
    EXPECT_EQ(m.OutputName(2), "Headphones");
    EXPECT_EQ(m.OutputName(0), "");
    EXPECT_EQ(m.OutputName(7), "");
}

// A skin or language is found by its file wherever it now stands in the list; older
// settings without a file keep the place; a file that is gone is the default (-1).
TEST(StoredChoice, FollowsItsFileByTable)
{
    const std::vector<std::string> files = {"deutsch.xml", "english.xml", "marked.xml"};
    const struct {
        const char *name;
        int index;
        std::string file;
        int expected;
    } cases[] = {{"a file added before it", 1, "marked.xml", 2},
                 {"in its place", 2, "marked.xml", 2},
                 {"the file is gone", 1, "francais.xml", -1},
                 {"older settings: the place stands", 1, "", 1},
                 {"older settings: the default", -1, "", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(StoredFileChoice(c.index, c.file, files), c.expected) << c.name;
}

} // namespace

// OK opens again only what changed or does not play: a playing output on unchanged
// settings keeps its sound (and the connections other programs made to it).
TEST(AudioPage, OkOpensAgainOnlyWhatChangedOrDoesNotPlay)
{
    TAudioPageModel inUse = TwoDevicePage();
    inUse.O1Change(1);
    inUse.O2Change(2);
    const struct {
        const char *what;
        void (*change)(TAudioPageModel &);
        bool masterPlays, monitorPlays;
        bool all, monitor;
    } cases[] = {
        {"nothing changed, both play", [](TAudioPageModel &) {}, true, true, false, false},
        {"nothing changed, the master is silent", [](TAudioPageModel &) {}, false, true, true, false},
        {"nothing changed, the monitor is silent", [](TAudioPageModel &) {}, true, false, false, true},
        {"a change undone", [](TAudioPageModel &m) { m.O1Change(3); m.O1Change(1); }, true, true, false, false},
        {"another master device", [](TAudioPageModel &m) { m.O1Change(3); }, true, true, true, false},
        {"another monitor device", [](TAudioPageModel &m) { m.O2Change(3); }, true, true, false, true},
        {"no monitor: the mode changes", [](TAudioPageModel &m) { m.O2Change(0); }, true, true, true, false},
        {"external mixer", [](TAudioPageModel &m) { m.ExtMixerClick(true); }, true, true, true, false},
        {"block size", [](TAudioPageModel &m) { m.BufferChange(2, 3); }, true, true, true, false},
        {"block count", [](TAudioPageModel &m) { m.BufferChange(5, 4); }, true, true, true, false},
        {"split mode", [](TAudioPageModel &m) { m.SplitClick(true); }, true, true, true, false},
        {"ASIO", [](TAudioPageModel &m) { m.InterfaceChange(1); m.O1Change(1); }, true, true, true, false},
    };
    for (const auto &c : cases) {
        TAudioPageModel chosen = inUse;
        c.change(chosen);
        const TOutputsToOpen open = OutputsToOpen(inUse, chosen, c.masterPlays, c.monitorPlays);
        EXPECT_EQ(open.All, c.all) << c.what;
        EXPECT_EQ(open.Monitor, c.monitor) << c.what;
    }

    // With ASIO the one driver carries both: unchanged and playing stays, silent opens.
    TAudioPageModel asio = TwoDevicePage();
    asio.InterfaceChange(1);
    asio.O1Change(1);
    EXPECT_FALSE(OutputsToOpen(asio, asio, true, true).All);
    EXPECT_TRUE(OutputsToOpen(asio, asio, false, false).All);
    TAudioPageModel otherPair = asio;
    otherPair.O1Change(2);
    EXPECT_TRUE(OutputsToOpen(asio, otherPair, true, true).All);
}
