// The skin loader: value rules, the skin list, element limits, face defaults, binding,
// the host hooks, and loads that fail.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <climits>
#include <fstream>
#include <sys/stat.h>

#include "skin/QORActions.h"
#include "skin/QORskinBeatDisplay.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinDropArea.h"
#include "skin/QORskinRoundSlider.h"
#include "skin/QORskinSlider.h"
#include "skin/QORskinTextArea.h"
#include "skin/QORskins.h"
#include "tests/skin/SkinLoadFixture.h"
#include "tests/skin/SkinTestHost.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

// ParseSkinInt accepts a whole decimal text, or a "$" followed by hex digits, and fails on
// anything else: empty text, a lone "$", a sign after "$", a doubled sign, a leading space or
// trailing units. Hex is taken as 32 bits, so "$FFFFFFFF" comes back as -1. Decimal must fit
// int32, so "2147483648" and "99999999999" fail while INT32_MIN is accepted.
TEST(SkinValues, IntegersAsWritten)
{
    struct Case {
        const char *text;
        bool ok;
        int32_t value;
    };
    // Each row gives the text, whether parsing should succeed and, for successes only, the value
    // expected.
    const Case cases[] = {
        {"12", true, 12},       {"-5", true, -5},         {"$1F", true, 31},     {"$ff", true, 255},
        {"0", true, 0},         {"abc", false, 0},        {"", false, 0},        {"1.5", false, 0},
        {"$", false, 0},        {"12px", false, 0},       {" 12", false, 0},     {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
        {"99999999999", false, 0}, {"--1", false, 0},     {"$-1", false, 0},
    };
    for (const auto &c : cases) {
        int32_t v = 0;
        EXPECT_EQ(ParseSkinInt(c.text, v), c.ok) << '"' << c.text << '"';
        // The output is compared only on success; for failed texts the test sets no rule on what
        // is left in v.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(SkinValues, ReadersOnTheParsersTag)
{
    // The readers take attributes from the tag the parser currently stands on, so the buffer is
    // scanned once to reach its single empty tag before any read.
    TXmlParser parser;
    parser.LoadFromBuffer(R"(<e n="$1F" bad="abc" c1="#FF0000" c2="#00FF00" c3="#0000FF" c4="$123456" c5="255"
        c6="xyz" b1="yes" b2="YES" b3="Yes" b4="1" s="Hello" a1="center" a2="RIGHT" a3="middle"/>)");
    parser.StartScan();
    ASSERT_TRUE(parser.Scan());
    ASSERT_EQ(parser.PartType(), ptEmptyTag);
    EXPECT_EQ(ReadSkinInt("n", parser), 31);
    // ReadSkinInt gives -1 both for an attribute that does not parse and for one that is missing,
    // so the result alone cannot tell the two apart.
    EXPECT_EQ(ReadSkinInt("bad", parser), -1);
    EXPECT_EQ(ReadSkinInt("missing", parser), -1);

    // Colours come back with the red and blue bytes swapped, whatever the notation: "#FF0000"
    // gives 0x0000FF, "$123456" gives 0x563412, and decimal "255" (0x0000FF) gives 0xFF0000. Text
    // that is not a number, and a missing attribute, both give 0.
    const std::pair<const char *, TColor> colors[] = {{"c1", 0x0000FF}, {"c2", 0x00FF00}, {"c3", 0xFF0000},
                                                      {"c4", 0x563412}, {"c5", 0xFF0000}, {"c6", 0},
                                                      {"missing", 0}};
    for (const auto &[name, want] : colors)
        EXPECT_EQ(ReadSkinColor(name, parser), want) << name;

    // Booleans are true only for "yes" in any letter case; "1" and a missing attribute both read
    // as false.
    EXPECT_TRUE(ReadSkinBool("b1", parser));
    EXPECT_TRUE(ReadSkinBool("b2", parser));
    EXPECT_TRUE(ReadSkinBool("b3", parser));
    EXPECT_FALSE(ReadSkinBool("b4", parser));
    EXPECT_FALSE(ReadSkinBool("missing", parser));
    EXPECT_EQ(ReadSkinString("s", parser), "Hello");
    EXPECT_EQ(ReadSkinString("missing", parser), "");
    // Alignment names match without regard to case: "center" is 1, "right" is 2, and any other
    // name, or none, is 0.
    EXPECT_EQ(ReadSkinAlign("a1", parser), 1);
    EXPECT_EQ(ReadSkinAlign("a2", parser), 2);
    EXPECT_EQ(ReadSkinAlign("a3", parser), 0);
    EXPECT_EQ(ReadSkinAlign("missing", parser), 0);
}

TEST(SkinValues, ScalingRoundsHalvesToEvenAndFontSizesDown)
{
    struct Case {
        int32_t value;
        double factor;
        bool font;
        int32_t want;
    };
    const Case cases[] = {
        {100, 1.28, false, 128}, {9, 1.28, true, 11}, {9, 1.28, false, 12}, {5, 0.5, false, 2},
        {7, 0.5, false, 4},      {-5, 0.5, false, -2}, {-3, 0.5, true, -2}, {10, 1.0, false, 10},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScaleSkinInt(c.value, c.factor, c.font), c.want) << c.value << " x " << c.factor;
}

// The skinned controls on the window, and its skin surfaces (the level meters are the
// window's own).
int SkinChildren(SkinTestHost &host)
{
    int n = 0;
    // Every descendant of the window is checked, not only direct children, and counted when it
    // implements ISkinControl; the tests expect 0 after an unload.
    for (QObject *o : host.window.findChildren<QObject *>())
        n += dynamic_cast<ISkinControl *>(o) != nullptr;
    return n;
}

int Surfaces(SkinTestHost &host)
{
    int n = 0;
    // Counts skin surfaces among all descendants of the window; a load that replaces an earlier
    // skin is expected to leave exactly one.
    for (QObject *o : host.window.findChildren<QObject *>())
        n += dynamic_cast<TSkinSurface *>(o) != nullptr;
    return n;
}

// The root asks for a 1024-wide screen and says its numbers were written for 800, so places and
// sizes are multiplied by 1024 / 800 = 1.28. The button at (100,10) 20x10 becomes (128,13) 26x13,
// rounding 12.8 and 25.6, and the knob's 25 becomes 32. Angles and position counts are left as
// written, font size 9 becomes 11 (rounded down) and line spacing 3 becomes 4.
TEST_F(SkinLoadTest, ScaledSkinScalesPlacesAndFontSizesButNotTurns)
{
    const auto base = Write("wide",
                            SkinXml(R"(<button posx="100" posy="10" width="20" height="10"/>
                 <roundslider posx="50" posy="5" size="25" rotation="270" startangle="90" positions="4"/>
                 <list posx="10" posy="20" width="100" height="50" fontsize="9" betweenlines="3"/>)",
                                    R"(targetversion="5" screenwidth="1024" screenheight="768" convertintegersfromwidth="800")"),
                            Plain());
    ASSERT_TRUE(LoadSkin(base, host));
    EXPECT_DOUBLE_EQ(SkinScaleFactor(), 1.28);
    // The window takes the size the root names in screenwidth and screenheight.
    EXPECT_EQ(host.window.size(), QSize(1024, 768));
    ASSERT_EQ(SkinButtons().size(), 1u);
    EXPECT_EQ(SkinButtons()[0]->geometry(), QRect(128, 13, 26, 13));
    ASSERT_EQ(SkinRoundSliders().size(), 1u);
    EXPECT_EQ(SkinRoundSliders()[0]->geometry(), QRect(64, 6, 32, 32));
    // A full turn of the knob still sweeps 270 degrees.
    SkinRoundSliders()[0]->SetMin(0);
    SkinRoundSliders()[0]->SetMax(100);
    SkinRoundSliders()[0]->SetPosition(100);
    EXPECT_DOUBLE_EQ(SkinRoundSliders()[0]->Angle(), 270.0);
    EXPECT_EQ(host.list.font.Size, 11);
    EXPECT_EQ(host.list.style.BetweenLines, 4);

    // Other files read with the same readers (shortcuts, languages) are never scaled:
    // key codes and MIDI numbers stay as written.
    TXmlParser parser;
    // Read while the 1.28 factor from the skin above is still in force, to show that the readers
    // themselves never apply it.
    parser.LoadFromBuffer(R"(<key key1="65" note="100"/>)");
    parser.StartScan();
    ASSERT_TRUE(parser.Scan());
    EXPECT_EQ(ReadSkinInt("key1", parser), 65);
    EXPECT_EQ(ReadSkinInt("note", parser), 100);
}

// Each bad width is written under its own base name so the loads never reuse one another's files;
// the factor falls back to 1.0 and the button keeps the numbers as written.
TEST_F(SkinLoadTest, ConvertWidthOfZeroOrLessIsNotThere)
{
    for (const char *w : {"0", "-800", "abc"}) {
        const auto base = Write(std::string("z") + w,
                                SkinXml(R"(<button posx="100" posy="10" width="20" height="10"/>)",
                                        std::string(R"(targetversion="5" convertintegersfromwidth=")") + w + "\""),
                                Plain());
        ASSERT_TRUE(LoadSkin(base, host)) << w;
        EXPECT_DOUBLE_EQ(SkinScaleFactor(), 1.0) << w;
        EXPECT_EQ(SkinButtons()[0]->geometry(), QRect(100, 10, 20, 10)) << w;
    }
}

// Each kind is written once more than the loader keeps, so the kept counts show the caps: 260
// buttons, 42 sliders, 42 round sliders, 2 beat displays, 2 drop areas and 146 text areas.
// Elements past a cap are dropped and the load still succeeds.
TEST_F(SkinLoadTest, LimitsAndSkippedElements)
{
    std::string xml;
    for (int i = 0; i < 261; ++i)
        xml += R"(<button posx="0" posy="0" width="4" height="4"/>)";
    for (int i = 0; i < 43; ++i)
        xml += R"(<slider posx="0" posy="0" width="40" height="4"/><roundslider posx="0" posy="0" size="8"/>)";
    for (int i = 0; i < 3; ++i)
        xml += R"(<beatdisplay posx="0" posy="0" width="40" height="10"/><droparea posx="0" posy="0" width="4" height="4"/>)";
    for (int i = 0; i < 147; ++i)
        xml += R"(<textarea posx="0" posy="0" width="40" height="10"/>)";
    // Skipped: sizes zero or missing, unknown names.
    xml += R"(<button posx="0" posy="0" width="0" height="4"/><slider width="10"/><roundslider size="0"/>
              <textarea height="5"/><knob posx="0" posy="0" size="5"/>)";
    xml += R"(<listsview posx="1" posy="2" width="30" height="40"/><listsview posx="9" posy="9" width="9" height="9"/>)";
    const auto base = Write("many", SkinXml(xml), Plain());
    ASSERT_TRUE(LoadSkin(base, host));
    EXPECT_EQ(SkinButtons().size(), 260u);
    EXPECT_EQ(SkinSliders().size(), 42u);
    EXPECT_EQ(SkinRoundSliders().size(), 42u);
    EXPECT_EQ(SkinBeatDisplays().size(), 2u);
    EXPECT_EQ(SkinDropAreas().size(), 2u);
    EXPECT_EQ(SkinTextAreas().size(), 146u);
    // The second listsview neither builds another tree nor moves the first: one tree is alive, and
    // it keeps the first element's bounds (1,2,30,40).
    EXPECT_EQ(host.treesAlive, 1);
    ASSERT_NE(host.tree, nullptr);
    EXPECT_EQ(host.tree->skin.Bounds, QRect(1, 2, 30, 40));
}

// A face is a pair of bitmap coordinates, and the expectations use each button's own window place
// as the fallback when a face is missing.
TEST_F(SkinLoadTest, FaceDefaults)
{
    // Each block a colour: the window place of the buttons, and explicit faces.
    const QImage bmp = BlockBitmap(120, 40, 0xFF000000,
                                   {{QRect(0, 0, 10, 10), 0xFF111111},   // button 1's place
                                    {QRect(20, 0, 10, 10), 0xFF222222},  // up face
                                    {QRect(40, 0, 10, 10), 0xFF333333},  // sel face
                                    {QRect(60, 0, 10, 10), 0xFF444444}}); // down face
    // The bitmap paints each face in its own colour, so a pixel read from a button's picture shows
    // which face it was cut from.
    const auto base = Write("faces", SkinXml(R"(
        <button posx="0" posy="0" width="10" height="10" isswitch="yes"/>
        <button posx="0" posy="20" width="10" height="10" upx="20" upy="0" isswitch="YES" downx="60" downy="0"/>
        <button posx="0" posy="30" width="10" height="10" upx="20" upy="0" selx="40" sely="0" isswitch="yes"/>
        <button posx="0" posy="0" width="10" height="10" upx="20" upy="-1"/>)"), bmp);
    ASSERT_TRUE(LoadSkin(base, host));
    const auto &b = SkinButtons();
    ASSERT_EQ(b.size(), 4u);
    // No faces at all: every face is the button's own place.
    EXPECT_EQ(b[0]->CurrentFace(), QPoint(0, 0));
    // The picture is cut from the bitmap at the current face, here the button's own place (0,0),
    // which is painted 0xFF111111.
    EXPECT_EQ(b[0]->Picture().pixel(5, 5), 0xFF111111u);
    // Up given: over and down follow it; the selected faces come from the place, not up.
    EXPECT_EQ(b[1]->CurrentFace(), QPoint(20, 0));
    // Hovering shows the over face, which is not given and so follows up at (20,0).
    b[1]->MouseEnter();
    EXPECT_EQ(b[1]->CurrentFace(), QPoint(20, 0));
    b[1]->LeftDown(); // selects the switch and presses it
    // Selected with no sel face, the button falls back to its own window place (0,20), not to up.
    EXPECT_EQ(b[1]->CurrentFace(), QPoint(0, 20));
    b[1]->LeftUp();
    // The second press unselects the switch, so the plain down face (60,0) shows, and the pixel
    // colour confirms it.
    b[1]->LeftDown(); // unselected again, pressed: the down face
    EXPECT_EQ(b[1]->CurrentFace(), QPoint(60, 0));
    EXPECT_EQ(b[1]->Picture().pixel(5, 5), 0xFF444444u);
    // sel given: oversel and downsel follow it.
    b[2]->SetSelected(true);
    EXPECT_EQ(b[2]->CurrentFace(), QPoint(40, 0));
    b[2]->MouseEnter();
    b[2]->LeftDown();
    // LeftDown on a switch toggles its selection, so it is selected again before the face is read
    // while hovered and pressed.
    b[2]->SetSelected(true);
    EXPECT_EQ(b[2]->CurrentFace(), QPoint(40, 0));
    // Half a pair is a missing pair.
    EXPECT_EQ(b[3]->CurrentFace(), QPoint(0, 0));
}

// The action operations are created before the load so the loader can find each keyword. Click is
// a factory the test supplies; it returns a handler that records the name it was made for.
TEST_F(SkinLoadTest, BindsByKeywordAndUnbindsOnUnload)
{
    std::vector<std::string> clicked;
    TActionOperations ops;
    // The captured name lets the test see which operation a click runs.
    ops.Click = [&clicked](std::string_view name) -> TControlHandler {
        return [&clicked, n = std::string(name)](ISkinControl &) { clicked.push_back(n); };
    };
    CreateActions(ops);
    const auto base = Write("bind", SkinXml(R"(
        <button posx="0" posy="0" width="10" height="10" action="decka_play_pause"/>
        <button posx="10" posy="0" width="10" height="10" action="decka_play_pause"/>
        <button posx="20" posy="0" width="10" height="10" action="no_such_thing"/>
        <slider posx="0" posy="20" width="50" height="8" cursorwidth="6" cursorheight="8" action="crossfader"/>
        <roundslider posx="0" posy="30" size="10" action="decka_gain"/>
        <textarea posx="0" posy="40" width="40" height="8" action="decka_songname"/>
        <beatdisplay posx="0" posy="50" width="40" height="10" action="deckb"/>
        <droparea posx="0" posy="0" width="40" height="40" action="decka"/>)"), Plain(64, 64));
    ASSERT_TRUE(LoadSkin(base, host));
    const int play = FindButtonAction("decka_play_pause");
    // A keyword named twice binds both buttons: either one works the operation, and the
    // object shows its state on the last one bound.
    EXPECT_EQ(ButtonActions[play]->BoundIndex(), 1);
    EXPECT_EQ(SkinButtons()[0]->Hint(), SkinButtons()[1]->Hint());
    // An unknown keyword leaves the button unbound with the hint "BUTTON"; bound buttons get a
    // different hint, the same for both buttons of one action.
    EXPECT_NE(SkinButtons()[1]->Hint(), "BUTTON");
    EXPECT_EQ(SkinButtons()[2]->Hint(), "BUTTON");
    std::vector<std::vector<std::string>> fired;
    // Press and Release make a full click on each of the first three buttons; the button with the
    // unknown keyword records nothing.
    for (int b = 0; b < 3; ++b) {
        clicked.clear();
        SkinButtons()[b]->Press();
        SkinButtons()[b]->Release();
        fired.push_back(clicked);
    }
    EXPECT_FALSE(fired[0].empty());
    EXPECT_EQ(fired[1], fired[0]);
    EXPECT_TRUE(fired[2].empty());
    // Sliders and knobs share one action table: crossfader is bound to a straight slider and
    // decka_gain to a round one, each the first of its kind.
    EXPECT_EQ(SliderActions[FindSliderAction("crossfader")]->BoundIndex(), 0);
    EXPECT_FALSE(SliderActions[FindSliderAction("crossfader")]->IsRound());
    EXPECT_EQ(SliderActions[FindSliderAction("decka_gain")]->BoundIndex(), 0);
    EXPECT_TRUE(SliderActions[FindSliderAction("decka_gain")]->IsRound());
    EXPECT_EQ(TextActions[FindTextAction("decka_songname")]->BoundIndex(), 0);
    // A bound text area is given the object's current text when it is bound, here the empty deck's
    // text.
    EXPECT_EQ(SkinTextAreas()[0]->GetText(), "DECK EMPTY");
    // The deck B beat display is entry 1 of its table and the deck A drop area is entry 0; the
    // drop action takes the area's width of 40.
    EXPECT_EQ(BeatDisplayActions[1]->BoundIndex(), 0);
    EXPECT_EQ(DropActions[0]->BoundIndex(), 0);
    EXPECT_EQ(DropActions[0]->GetWidth(), 40);

    // The crossfader's position goes back into the object when the skin goes.
    SkinSliders()[0]->SetPosition(100);
    UnloadSkin();
    EXPECT_FALSE(SkinLoaded());
    EXPECT_EQ(ButtonActions[play]->BoundIndex(), -1);
    EXPECT_EQ(SliderActions[FindSliderAction("crossfader")]->BoundIndex(), -1);
    EXPECT_EQ(SliderActions[FindSliderAction("crossfader")]->GetPosition(), 100);
    EXPECT_EQ(DropActions[0]->GetWidth(), -1);
    EXPECT_TRUE(SkinButtons().empty());
    // The controls and surfaces are gone from the window's descendants, not only from the loader's
    // lists.
    EXPECT_EQ(SkinChildren(host), 0);
    EXPECT_EQ(Surfaces(host), 0);
}

// The list, the search box and the tree are built by the host through its hooks from the skin's
// values, and the level meters are placed and coloured by action name.
TEST_F(SkinLoadTest, ListSearchMetersAndTreeReachTheHost)
{
    const QImage bmp = BlockBitmap(200, 100, 0xFF000000, {{QRect(10, 20, 100, 50), 0xFF00FF00}});
    const auto base = Write("host", SkinXml(R"(
        <list posx="10" posy="20" width="100" height="50" fontname="Verdana" fontsize="8" fontcolor="#102030"
              cursorfontcolor="#FF0000" headercolor="#0000FF" gridcolor="#00FF00" betweenlines="2"/>
        <search posx="1" posy="2" width="60" height="12" backcolor="#FFFFFF" fontbold="yes" fontsize="7"/>
        <vumeter action="masterl" posx="150" posy="0" width="10" height="95" colorlow="#00FF00" colorhigh="#FF0000"/>
        <vumeter action="nothing" posx="150" posy="0" width="10" height="95"/>
        <listsview posx="120" posy="0" width="25" height="60" upx="0" upy="0" iconx="3" icony="4" textcolor="#010203"/>)"),
                            bmp);
    ASSERT_TRUE(LoadSkin(base, host));
    EXPECT_TRUE(host.list.visible);
    EXPECT_EQ(host.list.bounds, QRect(10, 20, 100, 50));
    // The host is given the part of the bitmap under the list's bounds as its background, 100x50
    // and green in this bitmap.
    EXPECT_EQ(host.list.image.size(), QSize(100, 50));
    EXPECT_EQ(host.list.image.pixel(50, 25), 0xFF00FF00u);
    EXPECT_EQ(host.list.font.Name, "Verdana");
    // Colour "#102030" arrives byte-swapped as 0x302010, like every skin colour.
    EXPECT_EQ(host.list.font.Color, 0x302010u);
    EXPECT_EQ(host.list.styled, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(host.list.style.CursorFontColor, 0x0000FFu);
    EXPECT_EQ(host.list.style.HeaderColor, 0xFF0000u);
    // The host is asked to redraw the list exactly once during the load.
    EXPECT_EQ(host.list.redraws, 1);
    // SkinListStyle keeps the style the host was given, with spacing 2 unscaled at factor 1.
    EXPECT_EQ(SkinListStyle().BetweenLines, 2);

    EXPECT_TRUE(host.search.visible);
    EXPECT_EQ(host.search.bounds, QRect(1, 2, 60, 12));
    EXPECT_EQ(host.search.back, 0xFFFFFFu);
    EXPECT_TRUE(host.search.font.Bold);
    // No fontname is given, so the search font falls back to Arial.
    EXPECT_EQ(host.search.font.Name, "Arial");

    // Only a known action places and shows a meter; the element with action "nothing" shows none,
    // and deck A's meter stays hidden.
    EXPECT_FALSE(host.meters[lmMasterL]->isHidden());
    EXPECT_TRUE(host.meters[lmDeckA]->isHidden());
    EXPECT_EQ(host.meters[lmMasterL]->geometry(), QRect(150, 0, 10, 95));
    EXPECT_EQ(host.meters[lmMasterL]->Color(0), 0x00FF00u);
    // Index 0 is the low colour and 2 the high colour, with "#FF0000" swapped to 0x0000FF.
    EXPECT_EQ(host.meters[lmMasterL]->Color(2), 0x0000FFu);

    ASSERT_NE(host.tree, nullptr);
    EXPECT_EQ(host.tree->skin.Icons, QPoint(3, 4));
    EXPECT_EQ(host.tree->skin.TextColor, 0x030201u);
    EXPECT_EQ(host.tree->skin.Font.Name, "Arial");
    // Each tree hook reaches one of the host's counters, and the three calls together bring one
    // recorded change.
    host.tree->start();
    host.tree->end();
    host.tree->drop();
    EXPECT_EQ(host.startChanges + host.endChanges + host.drops, 3);
    EXPECT_EQ(host.changes, 1);

    // Unloading hides what the host was given and destroys the tree.
    UnloadSkin();
    EXPECT_FALSE(host.list.visible);
    EXPECT_FALSE(host.search.visible);
    EXPECT_TRUE(host.meters[lmMasterL]->isHidden());
    EXPECT_EQ(host.treesAlive, 0);
}

// Controls as large as 20000 or more on a side are refused while a 4000-square button is kept, and
// a root whose screen size is that large or zero leaves the window at 800x600.
TEST_F(SkinLoadTest, OversizedControlsAndWindowsAreRefused)
{
    const auto base = Write("huge", SkinXml(R"(
        <button posx="0" posy="0" width="30000" height="30000"/>
        <roundslider posx="0" posy="0" size="20000"/>
        <textarea posx="0" posy="0" width="2147483647" height="2"/>
        <button posx="0" posy="0" width="4000" height="4000"/>)",
                                            R"(targetversion="5" screenwidth="40000" screenheight="0")"),
                            Plain());
    ASSERT_TRUE(LoadSkin(base, host));
    EXPECT_EQ(host.window.size(), QSize(800, 600));
    ASSERT_EQ(SkinButtons().size(), 1u);
    // The kept button is not clipped to the 800-wide window: its width stays as written.
    EXPECT_EQ(SkinButtons()[0]->width(), 4000);
    EXPECT_TRUE(SkinRoundSliders().empty());
    EXPECT_TRUE(SkinTextAreas().empty());
}

// Cursor sizes a skin may write as large as it likes: each paint stays within the
// control, and shows what the largest sensible cursor shows.
TEST_F(SkinLoadTest, HugeCursorsAreBoundedByTheirControls)
{
    // The cursor images lie in the light band from row 40; everything else is the dark background
    // the knob faces are checked against.
    const QImage bmp = BlockBitmap(64, 64, 0xFF202020, {{QRect(0, 40, 64, 24), 0xFFC0C0C0}});
    const auto base = Write("cursors", SkinXml(R"(
        <slider posx="0" posy="0" width="40" height="8" upx="0" upy="0" cursorupx="0" cursorupy="40"
                cursorwidth="2147483647" cursorheight="2147483647" maskx="0" masky="0"/>
        <slider posx="0" posy="10" width="40" height="8" upx="0" upy="0" cursorupx="0" cursorupy="40"
                cursorwidth="40" cursorheight="8" maskx="0" masky="0"/>
        <roundslider posx="0" posy="20" size="12" upx="0" upy="0" radius="3" cursorsize="2147483647" cursorcolor="#FF0000"/>
        <roundslider posx="20" posy="20" size="12" upx="0" upy="0" radius="2147483647" cursorsize="2147483647" cursorcolor="#FF0000"/>
        <roundslider posx="40" posy="20" size="12" upx="0" upy="0" radius="-2147483647" cursorsize="6" cursorcolor="#FF0000"/>)"),
                            bmp);
    ASSERT_TRUE(LoadSkin(base, host));
    ASSERT_EQ(SkinSliders().size(), 2u);
    ASSERT_EQ(SkinRoundSliders().size(), 3u);
    // The huge masked cursor paints as one exactly the control's size.
    EXPECT_EQ(SkinSliders()[0]->Picture(), SkinSliders()[1]->Picture());
    // A cursor as wide as the slider leaves it no room to move, so the travel is 0.
    EXPECT_EQ(SkinSliders()[0]->Travel(), 0);
    // A dot covering the knob fills it; a dot far outside it leaves the face alone.
    const QImage covered = SkinRoundSliders()[0]->Picture();
    // Cursor colour "#FF0000" is stored swapped and painted back as red, 0xFFFF0000; two opposite
    // corners being red shows the whole 12x12 knob filled.
    EXPECT_EQ(covered.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(covered.pixel(11, 11), 0xFFFF0000u);
    // Knobs 1 and 2 put the dot at a huge positive or negative radius, so no pixel of their faces
    // may change.
    for (int k = 1; k < 3; ++k) {
        const QImage face = SkinRoundSliders()[k]->Picture();
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                ASSERT_EQ(face.pixel(x, y), 0xFF202020u) << k << " at " << x << "," << y;
    }
}

// The ellipse visits only its box's part inside the picture.
TEST(SkinGraphics, EllipseOfAnySizeFillsOnlyThePicture)
{
    QImage picture(10, 6, QImage::Format_RGB32);
    picture.fill(Qt::black);
    // The box runs from INT_MIN/2 to INT_MAX/2 on both axes, far beyond the 10x6 picture, yet
    // every pixel inside must be filled; 0x0000FF is in the swapped order and lands as red.
    FillEllipseEx(picture, INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2, 0x0000FF);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(picture.pixel(x, y), 0xFFFF0000u) << x << "," << y;
    picture.fill(Qt::black);
    // A box ten units wide, two billion pixels to the left, must leave the picture untouched.
    FillEllipseEx(picture, -2000000000, 3, -1999999990, 5, 0x0000FF);
    EXPECT_EQ(picture.pixel(0, 3), 0xFF000000u);
}

// A good skin is loaded first, then each broken pair must fail without disturbing it: the same
// button, its binding and the bitmap's colour all stay.
TEST_F(SkinLoadTest, FailedLoadKeepsTheSkinInPlace)
{
    const QImage bmp = BlockBitmap(64, 48, 0xFF123456, {});
    const auto good = Write("good", SkinXml(R"(<button posx="0" posy="0" width="10" height="10" action="decka_play_pause"/>)"),
                            bmp);
    ASSERT_TRUE(LoadSkin(good, host));
    const int play = FindButtonAction("decka_play_pause");

    // A bitmap that is not a picture.
    const auto badBmp = Write("badbmp", SkinXml(R"(<button posx="0" posy="0" width="5" height="5"/>)"), bmp);
    // Overwrites the bitmap with text that starts like a bitmap header but holds no picture.
    writeFile(badBmp + ".bmp", std::string("BM not a picture at all"));
    // An unexpected start tag half-way.
    const auto badXml = Write("badxml", SkinXml(R"(<button posx="0" posy="0" width="5" height="5"/>
        <group><button posx="0" posy="0" width="5" height="5"/></group>)"), Plain());
    // Another root.
    const auto badRoot = Write("badroot", R"(<skin><button posx="0" posy="0" width="5" height="5"/></skin>)", Plain());
    // One of the pair missing.
    const auto noXml = Write("noxml", SkinXml(""), Plain());
    // Only the bitmap is left for this base name.
    std::filesystem::remove(noXml + ".xml");

    // A bitmap cut short: its last rows cannot be read.
    const auto cutBmp = Write("cutbmp", SkinXml(R"(<button posx="0" posy="0" width="5" height="5"/>)"), bmp);
    // Dropping the last 100 bytes keeps the header but leaves rows missing.
    std::filesystem::resize_file(cutBmp + ".bmp", std::filesystem::file_size(cutBmp + ".bmp") - 100);
    // A FIFO nobody writes to, or a folder, in the place of either file: refused at once,
    // also when read ahead.
    const auto fifoBmp = Write("fifobmp", SkinXml(R"(<button posx="0" posy="0" width="5" height="5"/>)"), bmp);
    std::filesystem::remove(fifoBmp + ".bmp");
    // Nothing ever opens the write end, so a loader that waited on this FIFO would hang the test.
    ASSERT_EQ(mkfifo((fifoBmp + ".bmp").c_str(), 0600), 0);
    const auto fifoXml = Write("fifoxml", SkinXml(""), bmp);
    std::filesystem::remove(fifoXml + ".xml");
    ASSERT_EQ(mkfifo((fifoXml + ".xml").c_str(), 0600), 0);
    const auto folderBmp = Write("folderbmp", SkinXml(""), bmp);
    std::filesystem::remove(folderBmp + ".bmp");
    std::filesystem::create_directory(folderBmp + ".bmp");

    // The base name "nothing" has neither file.
    const std::vector<std::string> bad = {badBmp, badXml, badRoot, noXml, (dir / "nothing").string(),
                                          cutBmp, fifoBmp, fifoXml, folderBmp};
    // The second round prefetches each base first, so failures found while reading ahead are
    // checked as well as those found during the load.
    for (int ahead = 0; ahead < 2; ++ahead) {
        for (const auto &base : bad) {
            if (ahead)
                PrefetchSkin(base);
            EXPECT_FALSE(LoadSkin(base, host)) << base;
            EXPECT_TRUE(SkinLoaded()) << base;
            ASSERT_EQ(SkinButtons().size(), 1u) << base;
            EXPECT_EQ(ButtonActions[play]->BoundIndex(), 0) << base;
            // Both the global bitmap and the button's picture still show the good skin's colour.
            EXPECT_EQ(SkinBitmap().pixel(1, 1), 0xFF123456u) << base;
            EXPECT_EQ(SkinButtons()[0]->Picture().pixel(1, 1), 0xFF123456u) << base;
        }
    }
    // A later good load leaves exactly its own controls.
    const auto other = Write("other", SkinXml(R"(<button posx="0" posy="0" width="10" height="10" action="decka_play_pause"/>
        <button posx="10" posy="0" width="10" height="10"/>)"), Plain());
    // Two buttons and one surface: the failed loads left no stray controls or surfaces behind.
    ASSERT_TRUE(LoadSkin(other, host));
    EXPECT_EQ(SkinButtons().size(), 2u);
    EXPECT_EQ(SkinChildren(host), 2);
    EXPECT_EQ(Surfaces(host), 1);
}

// Faces, masks and cursors past the 64x48 bitmap, zero positions and a control off the window must
// all load. The checks are that the controls still behave and that the window grabs at its full
// size.
TEST_F(SkinLoadTest, FacesPastTheBitmapEdgeAreClipped)
{
    const auto base = Write("edge", SkinXml(R"(
        <button posx="0" posy="0" width="30" height="30" upx="50" upy="40"/>
        <slider posx="0" posy="0" width="40" height="10" cursorwidth="0" cursorheight="10" maskx="-5" masky="2000"/>
        <slider posx="0" posy="0" width="40" height="10" cursorwidth="40" cursorheight="10" cursorupx="99999" cursorupy="0"/>
        <roundslider posx="0" posy="0" size="20" positions="0" rotation="0"/>
        <roundslider posx="0" posy="0" size="20" positions="5" aliasing="0" upx="60" upy="0"/>
        <beatdisplay posx="0" posy="0" width="3000" height="2" beatdiffvisible="yes" beatdiffx="-100" beatdiffy="-100"/>
        <textarea posx="-50" posy="-50" width="20" height="20" transparent="yes"/>)"), Plain(64, 48));
    ASSERT_TRUE(LoadSkin(base, host));
    // With min equal to max, no drag can move a slider off 5.
    for (auto &s : SkinSliders()) {
        s->SetMin(5);
        s->SetMax(5);
        s->MouseDown(false, 20, 5);
        s->MouseMove(30, 5);
        s->MouseUp(false);
        EXPECT_EQ(s->GetPosition(), 5);
    }
    // Knobs held at 3 stay there too, including the one with zero positions and the unaliased one
    // whose face lies past the bitmap edge.
    for (auto &k : SkinRoundSliders()) {
        k->SetMin(3);
        k->SetMax(3);
        k->SetPosition(3);
        k->LeftDown(10);
        k->MouseMove(0);
        k->LeftUp();
        EXPECT_EQ(k->GetPosition(), 3);
    }
    // Redraws the 3000-wide display, whose beat-difference part is placed at (-100,-100).
    SkinBeatDisplays()[0]->SetMode(1);
    SkinBeatDisplays()[0]->Redraw();
    // A full grab paints every control, including the text area at (-50,-50).
    const QImage shot = host.Grab();
    EXPECT_EQ(shot.size(), QSize(800, 600));
}

// The surface, not the controls, receives the mouse and hands each event on to the control under
// the pointer, or to the one holding the press.
TEST_F(SkinLoadTest, SurfaceRoutesTheMouseAndDropAreasTakeNoClicks)
{
    const auto base = Write("route", SkinXml(R"(
        <button posx="10" posy="10" width="20" height="20"/>
        <slider posx="0" posy="40" width="60" height="10" cursorwidth="10" cursorheight="10"/>
        <droparea posx="0" posy="0" width="50" height="50" action="decka"/>)"), Plain());
    ASSERT_TRUE(LoadSkin(base, host));
    TSkinSurface *surface = SkinSurface();
    ASSERT_NE(surface, nullptr);
    TSKINButton *button = SkinButtons()[0];
    std::vector<std::string> events;
    button->SetOnLeftDown([&](ISkinControl &) { events.push_back("ld"); });
    button->SetOnLeftUp([&](ISkinControl &) { events.push_back("lu"); });
    auto send = [surface](QEvent::Type t, QPoint pos, Qt::MouseButton b, Qt::MouseButtons held) {
        SendMouse(surface, t, pos, b, held);
    };
    // The drop area lies above the button but never takes the mouse.
    EXPECT_EQ(surface->ControlAt({15, 15}), button);
    EXPECT_EQ(surface->ControlAt({45, 5}), nullptr);

    // Hover follows plain moves: entering the button sets it and moving off clears it.
    send(QEvent::MouseMove, {15, 15}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(button->Hovered());
    send(QEvent::MouseMove, {45, 5}, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(button->Hovered());

    // Press, drag out (the button's up fires as it is left), release far away.
    send(QEvent::MouseButtonPress, {15, 15}, Qt::LeftButton, Qt::LeftButton);
    // While the left button is held, moves go to the pressed button; "lu" is recorded as the
    // pointer leaves it, and the release at (200,200) adds nothing.
    send(QEvent::MouseMove, {16, 16}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, {200, 200}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {200, 200}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(events, (std::vector<std::string>{"ld", "lu"}));
    EXPECT_FALSE(button->Hovered());

    // A slider drag keeps going outside the slider while the button is held.
    TSKINSlider *slider = SkinSliders()[0];
    slider->SetMin(0);
    slider->SetMax(50);
    // The press at x 5 captures the slider; the move to x 300, far past its right end at 60,
    // clamps to the maximum of 50.
    send(QEvent::MouseButtonPress, {5, 45}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {300, 45}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {300, 45}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(slider->GetPosition(), 50);

    // Tool tips are the hints of the controls under the mouse.
    button->SetHint("Play");
    // The tool-tip event is sent straight to the surface at a point in the surface's own
    // coordinates.
    auto tip = [surface](QPoint pos) {
        QHelpEvent help(QEvent::ToolTip, pos, surface->mapToGlobal(pos));
        QApplication::sendEvent(surface, &help);
    };
    tip({15, 15});
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), "Play");
    tip({45, 5});
    // Away from every control the shown tip is taken down, which may take a moment, hence the
    // wait.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000)) << "no control, no tip";
    EXPECT_TRUE(button->toolTip().isEmpty()) << "Qt's own tool tip is never set";

    // The surface draws the window picture and the controls' pictures.
    button->MouseEnter();
    const QImage shot = host.Grab();
    EXPECT_EQ(shot.pixel(40, 20), 0xFF336699u);
}

// Two text areas at opposite corners change under a drop area whose border spans the whole window;
// what ends up on screen must equal a full off-screen paint.
TEST_F(SkinLoadTest, ChangesFarApartRepaintJustTheirPlacesAndMatchAWholePaint)
{
    QImage bitmap = Plain(200, 120);
    QPainter(&bitmap).fillRect(QRect(0, 100, 200, 20), QColor(90, 160, 40));
    const auto base = Write("apart", SkinXml(R"(
        <textarea posx="0" posy="0" width="40" height="12" backcolor="#000000" fontcolor="#FFFFFF"/>
        <textarea posx="160" posy="108" width="40" height="12" transparent="yes" fontcolor="#FFFF00"/>
        <button posx="60" posy="40" width="30" height="20" showlabel="yes" fontcolor="#FFFFFF"/>
        <droparea posx="0" posy="0" width="200" height="120" bordervisible="yes"/>)"), bitmap);
    ASSERT_TRUE(LoadSkin(base, host));
    // The window is sized to the bitmap, so the screen grab and the host grab cover the same
    // 200x120.
    host.window.resize(200, 120);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    // Lets the first full paint finish before the texts change, so the next paint is for the
    // changes only.
    QCoreApplication::processEvents();
    // Two small changes at opposite corners, under the inverted frame: one paint of two
    // rectangles.
    SkinTextAreas()[0]->SetText("12:34");
    SkinTextAreas()[1]->SetText("56:78");
    QCoreApplication::processEvents();
    // The real screen contents, converted to RGB32 so they compare with the host's grab.
    const QImage onScreen = host.window.screen()->grabWindow(host.window.winId()).toImage().convertToFormat(
        QImage::Format_RGB32);
    ASSERT_FALSE(onScreen.isNull());
    EXPECT_EQ(onScreen.copy(0, 0, 200, 120), host.Grab().copy(0, 0, 200, 120));
    host.window.hide();
}

// A press whose release never reaches the surface must not leave the first button holding the
// mouse.
TEST_F(SkinLoadTest, AReleaseThatNeverCameLeavesNoControlCaptured)
{
    const auto base = Write("lost", SkinXml(R"(
        <button posx="0" posy="0" width="20" height="20" action="recording"/>
        <button posx="30" posy="0" width="20" height="20" action="autodj_next"/>)"), Plain());
    ASSERT_TRUE(LoadSkin(base, host));
    TSkinSurface *surface = SkinSurface();
    std::vector<std::string> events;
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        // Each button records its own index on down and on up.
        SkinButtons()[i]->SetOnLeftDown([&events, n](ISkinControl &) { events.push_back("ld" + n); });
        SkinButtons()[i]->SetOnLeftUp([&events, n](ISkinControl &) { events.push_back("lu" + n); });
    }
    auto send = [surface](QEvent::Type t, QPoint pos, Qt::MouseButton b, Qt::MouseButtons held) {
        SendMouse(surface, t, pos, b, held);
    };
    // The first press opens a dialog that takes its release: the surface never sees it.
    send(QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    // The next click lands on the second button, not on the first again.
    send(QEvent::MouseMove, {40, 10}, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {40, 10}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {40, 10}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(events, (std::vector<std::string>{"ld0", "lu0", "ld1", "lu1"}));
    EXPECT_FALSE(SkinButtons()[0]->LeftPressed());

    // Moves with no button held go to the control under the mouse again.
    send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {40, 10}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(SkinButtons()[1]->Hovered());
    EXPECT_FALSE(SkinButtons()[0]->Hovered());
}

// A press that opens a modal dialog: the pointer leaves over the dialog, the dialog takes
// the release, and when it closes the pointer is somewhere else. The button must not stay
// lit (nor captured).
TEST_F(SkinLoadTest, AButtonLeftWhileADialogWasOpenLosesItsHoverFace)
{
    // Button 0's over face at (0,30) is yellow and its own place is the dark background, so one
    // pixel tells hover from rest.
    const QImage bmp = BlockBitmap(64, 48, 0xFF101010, {{QRect(0, 30, 20, 10), 0xFFFFFF00}});
    const auto base = Write("modal", SkinXml(R"(
        <button posx="0" posy="0" width="20" height="20" overx="0" overy="30"/>
        <button posx="30" posy="0" width="20" height="20"/>)"), bmp);
    ASSERT_TRUE(LoadSkin(base, host));
    host.window.show();
    host.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    TSkinSurface *surface = SkinSurface();
    // In one round the pointer ends outside every button; in the other it ends over the second
    // button at (40,10).
    for (const QPoint outside : {QPoint(200, 200), QPoint(40, 10)}) {
        SCOPED_TRACE(outside.x());
        // The down handler runs a modal dialog inside the press; exec returns only after the
        // queued timers move the real cursor and reject the dialog 10 ms later.
        SkinButtons()[0]->SetOnLeftDown([outside](ISkinControl &) {
            // The dialog lies under the pointer's way, so the moves are the dialog's.
            const QPoint to = SkinSurface()->mapToGlobal(outside);
            QDialog dialog;
            dialog.setGeometry(QRect(to - QPoint(30, 30), QSize(60, 60)));
            QTimer::singleShot(0, &dialog, [&dialog, to] {
                QCursor::setPos(to);
                QTimer::singleShot(10, &dialog, &QDialog::reject);
            });
            dialog.exec();
        });
        // The real cursor is put over button 0 as well, so the synthetic move matches where the
        // pointer is.
        QCursor::setPos(surface->mapToGlobal(QPoint(10, 10)));
        SendMouse(surface, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
        ASSERT_TRUE(SkinButtons()[0]->Hovered());
        EXPECT_EQ(SkinButtons()[0]->Picture().pixel(1, 1), 0xFFFFFF00u);
        SendMouse(surface, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
        host.window.activateWindow();
        // The hover must clear within two seconds with no further mouse event from the test, and
        // the picture must return to the rest face.
        EXPECT_TRUE(QTest::qWaitFor([] { return !SkinButtons()[0]->Hovered(); }, 2000));
        EXPECT_EQ(SkinButtons()[0]->Picture().pixel(1, 1), 0xFF101010u);
        EXPECT_EQ(SkinButtons()[1]->Hovered(), outside.x() == 40);
        // Moves the surface's pointer away so the next round starts with nothing hovered.
        SendMouse(surface, QEvent::MouseMove, {200, 200}, Qt::NoButton, Qt::NoButton);
    }
}

// Controls built, and given texts, while the window is hidden must appear, drawn by the surface,
// once the window shows.
TEST_F(SkinLoadTest, ASkinLoadedBeforeTheWindowIsShownIsDrawnByTheSurfaceAlone)
{
    QImage bitmap = Plain(120, 80);
    // The red band from row 60 is the button's up face, so the drawn label must make the grab
    // differ from the bitmap there.
    QPainter(&bitmap).fillRect(QRect(0, 60, 40, 20), QColor(200, 30, 30));
    const auto base = Write("early", SkinXml(R"(
        <button posx="10" posy="10" width="40" height="16" upx="0" upy="60" showlabel="yes" fontcolor="#FFFFFF"/>
        <textarea posx="10" posy="30" width="60" height="14" backcolor="#000000" fontcolor="#00FF00"/>)"), bitmap);
    ASSERT_FALSE(host.window.isVisible());
    ASSERT_TRUE(LoadSkin(base, host));
    // Texts as a start sets them, after the skin and before the window is shown.
    TSKINButton *button = SkinButtons()[0];
    TSKINTextArea *area = SkinTextAreas()[0];
    button->SetLabel("GO");
    area->SetText("01:23");
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    QCoreApplication::processEvents();

    // The controls are never widgets of their own on screen: the surface takes the
    // mouse and paints them.
    for (QWidget *c : {static_cast<QWidget *>(button), static_cast<QWidget *>(area)}) {
        // The control widgets stay hidden, and childAt at each control's centre finds the surface.
        EXPECT_FALSE(c->isVisible());
        EXPECT_EQ(host.window.childAt(c->geometry().center()), SkinSurface());
    }
    const QImage shot = host.Grab();
    // The surface draws each control's picture unchanged at its geometry.
    EXPECT_EQ(shot.copy(button->geometry()), button->Picture());
    EXPECT_EQ(shot.copy(area->geometry()), area->Picture());
    EXPECT_NE(shot.copy(button->geometry()), bitmap.copy(0, 60, 40, 16).convertToFormat(QImage::Format_RGB32))
        << "the label is drawn";

    std::vector<std::string> events;
    button->SetOnLeftDown([&](ISkinControl &) { events.push_back("ld"); });
    // Qt gives a click to the widget under it: the surface, which hands it on.
    QWidget *under = host.window.childAt(20, 15);
    ASSERT_NE(under, nullptr);
    // The click point is turned from window into surface coordinates, since QTest delivers it to
    // that widget.
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&host.window, QPoint(20, 15)));
    EXPECT_EQ(events, std::vector<std::string>{"ld"});
    host.window.hide();
}

// Of seven entries only three are listed, in file-name order; left out are version 4, a missing
// bitmap, an xml with another root and no bitmap, and a folder named like an xml.
TEST(SkinList, ListedInNameOrderWithTheirShownNames)
{
    EnsureApp();
    TempDir dir;
    const QImage bmp = BlockBitmap(4, 4, 0xFF000000, {});
    auto put = [&](const std::string &name, const std::string &root, bool withBmp = true) {
        // Writes the xml and bitmap pair under the base name; with withBmp false the bitmap is
        // deleted afterwards.
        WriteSkin(dir / name, SkinXml("", root), bmp);
        if (!withBmp)
            std::filesystem::remove(dir / (name + ".bmp"));
    };
    put("b_club", R"(targetversion="5" skinname="Club" multilanguage="YES" convertintegersfromwidth="640")");
    put("a_plain", R"(targetversion="5" skinname="Plain" screenwidth="1024" screenheight="768")");
    put("c_old", R"(targetversion="4" skinname="Old")");
    put("d_nobmp", R"(targetversion="5" skinname="NoBmp")", false);
    put("e_zero", R"(targetversion="5" skinname="Zero" convertintegersfromwidth="0")");
    writeFile(dir / "f_other.xml", std::string(R"(<skin targetversion="5"/>)"));
    std::filesystem::create_directory(dir / "g_folder.xml");

    EnumerateSkins(dir.path().string());
    const auto &list = SkinList();
    ASSERT_EQ(list.size(), 3u);
    // Shown names add the screen size, 800x600 when the root gives none. "[multi-language]"
    // follows multilanguage set in any case, and "(EMULATED)" marks a skin that converts from
    // another width, which a width of 0 does not.
    EXPECT_EQ(list[0].Name, "Plain (1024x768)");
    EXPECT_EQ(list[0].Width, 1024);
    EXPECT_EQ(list[0].Height, 768);
    EXPECT_EQ(list[0].BasePath, (dir / "a_plain").string());
    EXPECT_EQ(list[1].Name, "Club (800x600) - [multi-language] - (EMULATED)");
    EXPECT_EQ(list[2].Name, "Zero (800x600)");
}

// Only the first hundred skins in name order are kept, so s000 to s099 are listed and s100 is not.
TEST(SkinList, AtMostAHundred)
{
    EnsureApp();
    TempDir dir;
    const QImage bmp = BlockBitmap(1, 1, 0xFF000000, {});
    for (int i = 0; i < 101; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d", i);
        WriteSkin(dir / name, SkinXml("", std::string(R"(targetversion="5" skinname=")") + name + "\""), bmp);
    }
    EnumerateSkins(dir.path().string());
    ASSERT_EQ(SkinList().size(), 100u);
    EXPECT_EQ(SkinList().back().Name, "s099 (800x600)");
}

} // namespace
