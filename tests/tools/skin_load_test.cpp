// The generated skins through the skin engine: listed under their shown names, loaded
// with every control-model object bound to a control at its (scaled) place, and the
// loaded window saved as a screenshot for people to look at.
#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <set>

#include "skin/QORActions.h"
#include "skin/QORLevel.h"
#include "skin/QORskinBeatDisplay.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinDropArea.h"
#include "skin/QORskinRoundSlider.h"
#include "skin/QORskinSlider.h"
#include "skin/QORskinTextArea.h"
#include "skin/QORskins.h"
#include "skin_file_helpers.h"
#include "tests/skin/SkinTestHost.h"

using namespace zorvex::test;

namespace {

class GeneratedSkinsLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        CreateActions(TActionOperations{});
    }
    void TearDown() override
    {
        UnloadSkin();
        FreeActions();
    }
};

// What the language loader does with the English labels: button labels and the texts
// of the label areas.
void ApplyEnglishLabels()
{
    for (const auto &[action, value] : ReadLanguageLabels(EnglishLanguageFile())) {
        const std::string kind = action.substr(0, 2), keyword = action.substr(3);
        if (kind == "ba") {
            const int i = FindButtonAction(keyword);
            if (i >= 0)
                ButtonActions[i]->SetLabel(value);
        } else if (kind == "ta") {
            int i = FindTextAction(keyword);
            if (i < 0)
                i = FindTextAction("ta_" + keyword);
            if (i >= 0)
                TextActions[i]->SetText(value);
        }
    }
}

QRect Geometry(const QWidget *w) { return w ? w->geometry() : QRect(); }

} // namespace

TEST_F(GeneratedSkinsLoad, BothEditionsAreListed)
{
    EnumerateSkins(SkinsFolder().string());
    std::vector<std::string> names;
    for (const TDataSkin &s : SkinList())
        names.push_back(s.Name);
    for (const char *want : {"Zorvex green (800x600) - [multi-language]",
                             "Zorvex green (1280x960) - [multi-language] - (EMULATED)"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << " is not listed";
}

TEST_F(GeneratedSkinsLoad, EveryObjectIsBoundToAControlAtItsScaledPlace)
{
    ApplyEnglishLabels();
    for (const std::string &base : GeneratedSkinBases()) {
        std::string error;
        const auto skin = ReadSkin(base, &error);
        ASSERT_TRUE(skin) << error;
        SkinTestHost host;
        ASSERT_TRUE(LoadSkin(base, host)) << base;
        EXPECT_EQ(SkinWindowWidth(), skin->width);
        EXPECT_EQ(SkinWindowHeight(), skin->height);
        EXPECT_DOUBLE_EQ(SkinScaleFactor(), skin->factor);

        for (int i = 0; i < ButtonActionCount; ++i)
            EXPECT_GE(ButtonActions[i]->BoundIndex(), 0) << ButtonKeywords[i];
        for (int i = 0; i < SliderActionCount; ++i)
            EXPECT_GE(SliderActions[i]->BoundIndex(), 0) << SliderKeywords[i];
        for (int i = 0; i < BeatDisplayActionCount; ++i)
            EXPECT_GE(BeatDisplayActions[i]->BoundIndex(), 0) << BeatDisplayKeywords[i];
        for (int i = 0; i < TextActionCount; ++i)
            EXPECT_GE(TextActions[i]->BoundIndex(), 0) << TextKeywords[i];
        for (int i = 0; i < DropActionCount; ++i)
            EXPECT_GE(DropActions[i]->BoundIndex(), 0) << DropAreaKeywords[i];

        // Each control stands where the file puts it, scaled by the loader.
        const TLevelMeterId meterIds[] = {lmDeckA, lmDeckB, lmMasterL, lmMasterR};
        const char *meterNames[] = {"decka", "deckb", "masterl", "masterr"};
        for (const SkinElement &e : skin->elements) {
            const std::string a = skin->Str(e, "action");
            const QRect want = skin->Rect(e);
            QRect got;
            if (e.name == "button") {
                got = Geometry(SkinButtons().at(ButtonActions[FindButtonAction(a)]->BoundIndex()));
            } else if (e.name == "slider" || e.name == "roundslider") {
                const TSliderAction &s = *SliderActions[FindSliderAction(a)];
                EXPECT_EQ(s.IsRound(), e.name == "roundslider") << a;
                got = s.IsRound() ? Geometry(SkinRoundSliders().at(s.BoundIndex()))
                                  : Geometry(SkinSliders().at(s.BoundIndex()));
            } else if (e.name == "beatdisplay") {
                got = Geometry(SkinBeatDisplays().at(BeatDisplayActions[FindBeatDisplayAction(a)]->BoundIndex()));
            } else if (e.name == "textarea") {
                got = Geometry(SkinTextAreas().at(TextActions[FindTextAction(a)]->BoundIndex()));
            } else if (e.name == "droparea") {
                got = Geometry(SkinDropAreas().at(DropActions[FindDropAreaAction(a)]->BoundIndex()));
            } else if (e.name == "vumeter") {
                for (int m = 0; m < 4; ++m)
                    if (a == meterNames[m])
                        got = Geometry(host.LevelMeter(meterIds[m]));
            } else if (e.name == "list") {
                got = host.list.bounds;
            } else if (e.name == "search") {
                got = host.search.bounds;
            } else if (e.name == "listsview") {
                ASSERT_NE(host.tree, nullptr);
                got = host.tree->skin.Bounds;
            }
            EXPECT_EQ(got, want) << base << ": <" << e.name << "> \"" << a << "\"";
        }
        SaveScreenshot(host.Grab(), "skin_loaded_" + std::filesystem::path(base).filename().string());
        UnloadSkin();
    }
}

TEST_F(GeneratedSkinsLoad, KnobsPointWhereTheirValuesAre)
{
    // Minimum bottom left, centre straight up, maximum bottom right, in both editions:
    // the strip pictures are where the loader looks for them.
    for (const std::string &base : GeneratedSkinBases()) {
        SkinTestHost host;
        ASSERT_TRUE(LoadSkin(base, host)) << base;
        for (int i = 0; i < SliderActionCount; ++i) {
            TSliderAction &s = *SliderActions[i];
            if (!s.IsRound())
                continue;
            const TSKINRoundSlider *knob = SkinRoundSliders().at(s.BoundIndex());
            struct Case { int position; QPointF dir; };
            const Case cases[] = {{s.GetMin(), {-1, 1}}, {(s.GetMin() + s.GetMax()) / 2, {0, -1}}, {s.GetMax(), {1, 1}}};
            for (const Case &c : cases) {
                s.SetPosition(c.position);
                const QImage img = const_cast<TSKINRoundSlider *>(knob)->grab().toImage();
                double sx = 0, sy = 0;
                int n = 0;
                for (int y = 0; y < img.height(); ++y)
                    for (int x = 0; x < img.width(); ++x)
                        if (qGray(img.pixel(x, y)) > 200) {
                            sx += x - img.width() / 2.0;
                            sy += y - img.height() / 2.0;
                            ++n;
                        }
                ASSERT_GT(n, 0) << base << " " << SliderKeywords[i] << " at " << c.position;
                EXPECT_GT((sx * c.dir.x() + sy * c.dir.y()) / n, 1.0)
                    << base << " " << SliderKeywords[i] << " at " << c.position << " points elsewhere";
            }
        }
        UnloadSkin();
    }
}

// A song dragged within the program onto a deck's title or its waveform is dropped on
// that deck: the drop area covers both and lies above them.
TEST_F(GeneratedSkinsLoad, ADropOnADecksTitleOrWaveformReachesItsDropArea)
{
    for (const std::string &base : GeneratedSkinBases()) {
        SkinTestHost host;
        ASSERT_TRUE(LoadSkin(base, host)) << base;
        host.window.show();
        for (const char *deck : {"decka", "deckb"}) {
            TSKINDropArea *area = SkinDropAreas().at(DropActions[FindDropAreaAction(deck)]->BoundIndex());
            const TSKINBeatDisplay *display =
                SkinBeatDisplays().at(BeatDisplayActions[FindBeatDisplayAction(deck)]->BoundIndex());
            const TSKINTextArea *title =
                SkinTextAreas().at(TextActions[FindTextAction(std::string(deck) + "_songname")]->BoundIndex());
            for (const QWidget *over : {static_cast<const QWidget *>(display), static_cast<const QWidget *>(title)}) {
                for (const QPoint at : {over->geometry().center(), over->geometry().topLeft() + QPoint(2, 2),
                                        over->geometry().bottomRight() - QPoint(2, 2)}) {
                    int dropped = 0;
                    area->SetOnDropped([&dropped](ISkinControl &) { ++dropped; });
                    QWidget source;
                    InProgramDrag::Begin(&source);
                    EXPECT_TRUE(InProgramDrag::Drop(host.window.mapToGlobal(at)));
                    EXPECT_EQ(dropped, 1) << base << " " << deck << " at " << at.x() << "," << at.y();
                }
            }
        }
        UnloadSkin();
    }
}

// A lit button means the state it names: only buttons whose selected state an operation
// sets, or reads as a setting, are switches. Play, the beat loops and recording are not:
// playing stops on a cue, a sync, auto-DJ or the song's end without a click, and a lamp
// that followed the clicks would then say the opposite.
TEST_F(GeneratedSkinsLoad, OnlyButtonsWhoseStateIsKeptAreSwitches)
{
    const std::set<std::string> kept = {"random", "autodj", "ss_preview"};
    const std::set<std::string> perDeck = {"_cue1", "_cue2", "_cue3", "_cue4", "_cue5", "_cue6", "_cue7", "_cue8",
                                           "_reverse", "_brake", "_loop_song", "_slow_bpm", "_monitor",
                                           "_kill_low", "_kill_mid", "_kill_high",
                                           "_fx_on1", "_fx_on2", "_fx_on3", "_fx_on4"};
    for (const std::string &base : GeneratedSkinBases()) {
        std::string error;
        const auto skin = ReadSkin(base, &error);
        ASSERT_TRUE(skin) << error;
        for (const SkinElement &e : skin->elements) {
            if (e.name != "button" || !skin->Bool(e, "isswitch"))
                continue;
            const std::string a = skin->Str(e, "action");
            const bool deckKept = (a.rfind("decka", 0) == 0 || a.rfind("deckb", 0) == 0) && perDeck.count(a.substr(5));
            EXPECT_TRUE(kept.count(a) || deckKept) << base << ": \"" << a << "\" is a switch no operation keeps";
        }
        // What the play button shows after a click that started playing, when the deck
        // then stopped without one (a cue, a sync, the song's end): the face it had.
        SkinTestHost host;
        ASSERT_TRUE(LoadSkin(base, host)) << base;
        for (const char *k : {"decka_play_pause", "deckb_play_pause", "decka_loop_4", "recording"}) {
            TSKINButton *b = SkinButtons().at(ButtonActions[FindButtonAction(k)]->BoundIndex());
            const QImage idle = b->Picture();
            b->Press();
            b->Release();
            EXPECT_EQ(b->Picture(), idle) << base << ": " << k << " stays lit after a click";
        }
        UnloadSkin();
    }
}
