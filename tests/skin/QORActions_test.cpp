/*
 * Tests the skin action tables. It covers keyword lookup in the button, slider, text, beat-display
 * and drop-area tables. It also covers how each action object keeps its own state while unbound,
 * copies it into a fake control on Bind, forwards the control's events to handlers built from
 * TActionOperations, and reads values back on Unbind. The fixture builds every action through
 * CreateActions with recording handlers and frees them in TearDown, so each test starts from the
 * initial states. Slider tests also check MIDI and key rounding, clamping, and the published
 * position read through FaderPosition.
 */
#include "skin/QORActions.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/skin/FakeSkinControls.h"

using namespace zorvex::test;

namespace {

// Creates the 231 objects with handlers that record which main-window operation ran.
class ActionsTest : public ::testing::Test {
protected:
    // Each factory copies the operation name into a std::string, because the string_view is only
    // borrowed while the returned handler runs later. Click handlers record the name and the
    // sender's tag; move handlers record the name with the coordinates, for example
    // "QORdispBMOVE(12,3)".
    void SetUp() override
    {
        TActionOperations ops;
        ops.Click = [this](std::string_view name) -> TControlHandler {
            std::string n(name);
            return [this, n](ISkinControl &sender) {
                calls.push_back(n);
                senderTags.push_back(sender.GetTag());
            };
        };
        ops.Move = [this](std::string_view name) -> TMoveHandler {
            std::string n(name);
            return [this, n](ISkinControl &, int x, int y) {
                calls.push_back(n + "(" + std::to_string(x) + "," + std::to_string(y) + ")");
            };
        };
        // This must run before the Button, Slider and Text helpers, which index the global tables
        // that CreateActions fills.
        CreateActions(ops);
    }
    // The globals are reset here so that the UI strings and display-length sink installed by one
    // test do not leak into later tests.
    void TearDown() override
    {
        FreeActions();
        SetActionUIStrings({});
        SetDisplayLengthSink({});
    }

    // A missing keyword gives -1. EXPECT_GE names the keyword, and .at() on the converted index
    // then throws instead of reading outside the table.
    TButtonAction &Button(std::string_view keyword)
    {
        const int i = FindButtonAction(keyword);
        EXPECT_GE(i, 0) << keyword;
        return *ButtonActions.at(i);
    }
    TSliderAction &Slider(std::string_view keyword)
    {
        const int i = FindSliderAction(keyword);
        EXPECT_GE(i, 0) << keyword;
        return *SliderActions.at(i);
    }
    TTextAction &Text(std::string_view keyword)
    {
        const int i = FindTextAction(keyword);
        EXPECT_GE(i, 0) << keyword;
        return *TextActions.at(i);
    }

    // Handler names in the order the handlers ran. senderTags is filled only by Click handlers.
    std::vector<std::string> calls;
    std::vector<int> senderTags;
};

} // namespace

// Fixed indexes that other code uses by number are checked both ways: the table entry at the
// index, and Find returning the index.
TEST(ActionKeywords, IndexesThatOtherCodeNames)
{
    struct Case {
        int index;
        const char *keyword;
    };
    const Case buttons[] = {{0, "minimize"},          {16, "search_next"},     {28, "deckb_monitor"},
                            {32, "deckb_mute"},        {33, "decka_in_master"}, {36, "decka_cue"},
                            {49, "decka_loop_half"},   {62, "decka_cue1"},      {81, "decka_fx_on4"},
                            {82, "deckb_in_master"},   {85, "deckb_cue"},       {130, "deckb_fx_on4"}};
    for (const Case &c : buttons) {
        EXPECT_EQ(ButtonKeywords.at(c.index), c.keyword);
        EXPECT_EQ(FindButtonAction(c.keyword), c.index) << c.keyword;
    }
    const Case texts[] = {{0, "time"},
                          {3, "decka_bpm"},
                          {12, "decka_fx_name4"},
                          {13, "deckb_bpm"},
                          {23, "ta_lists_browser"},
                          {29, "ta_label_eqfaders"},
                          {30, "ta_labela_pitch"},
                          {51, "ta_labela_eqhigh"},
                          {52, "ta_labelb_pitch"},
                          {73, "ta_labelb_eqhigh"}};
    for (const Case &c : texts)
        EXPECT_EQ(FindTextAction(c.keyword), c.index) << c.keyword;
    // Beat-display and drop-area tables are indexed by deck: "decka" is 0 and "deckb" is 1.
    EXPECT_EQ(FindBeatDisplayAction("deckb"), 1);
    EXPECT_EQ(FindDropAreaAction("decka"), 0);
}

TEST(ActionKeywords, LookUpIsExactAndKeywordsAreUnique)
{
    // Lookup is exact: case, a trailing space and the empty string all give -1.
    EXPECT_EQ(FindButtonAction("Minimize"), -1);
    EXPECT_EQ(FindButtonAction("minimize "), -1);
    EXPECT_EQ(FindButtonAction(""), -1);
    EXPECT_EQ(FindSliderAction("decka_pitch "), -1);
    EXPECT_EQ(FindTextAction("decka_pitch"), 4); // the same keyword lives in two tables
    EXPECT_EQ(FindSliderAction("decka_pitch"), 8);
    // Round-tripping every entry proves that no keyword appears twice in a table, since a
    // duplicate would return the earlier index.
    for (size_t i = 0; i < ButtonKeywords.size(); ++i)
        EXPECT_EQ(FindButtonAction(ButtonKeywords[i]), static_cast<int>(i)) << ButtonKeywords[i];
    for (size_t i = 0; i < TextKeywords.size(); ++i)
        EXPECT_EQ(FindTextAction(TextKeywords[i]), static_cast<int>(i)) << TextKeywords[i];
}

// The engine names sliders by the same indexes as the keyword table.
TEST(ActionKeywords, FaderIndexesMatchTheSliderTable)
{
    const std::pair<TSliderIndex, const char *> cases[] = {
        {siPreview, "preview"},           {siCrossfader, "crossfader"},
        {siCuePgmMix, "cue_pgm_mix"},     {siDeckAVolume, "decka_volume"},
        {siDeckBVolume, "deckb_volume"},  {siFaderLow, "fader_low"},
        {siFaderMid, "fader_mid"},        {siFaderHigh, "fader_high"},
        {siDeckAPitch, "decka_pitch"},    {siDeckAPos, "decka_pos"},
        {siDeckAEqLow, "decka_eq_low"},   {siDeckAEqMid, "decka_eq_mid"},
        {siDeckAEqHigh, "decka_eq_high"}, {siDeckACutoffFilter, "decka_cutoff_filter"},
        {siDeckAGain, "decka_gain"},      {siDeckBPitch, "deckb_pitch"},
        {siDeckBPos, "deckb_pos"},        {siDeckBEqLow, "deckb_eq_low"},
        {siDeckBEqMid, "deckb_eq_mid"},   {siDeckBEqHigh, "deckb_eq_high"},
        {siDeckBCutoffFilter, "deckb_cutoff_filter"}, {siDeckBGain, "deckb_gain"}};
    // Both sizes are checked against siSliderCount, so a new enum value without a table entry or a
    // case fails here.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(siSliderCount));
    ASSERT_EQ(SliderKeywords.size(), static_cast<size_t>(siSliderCount));
    for (const auto &[index, keyword] : cases)
        EXPECT_EQ(SliderKeywords.at(index), keyword);
}

TEST_F(ActionsTest, InitialStates)
{
    // Every button starts unbound. MIDI channel and note start at -1, and key code 0 means no key.
    for (const auto &b : ButtonActions) {
        EXPECT_EQ(b->BoundIndex(), -1);
        EXPECT_EQ(b->MidiChannel, -1);
        EXPECT_EQ(b->MidiNote, -1);
        EXPECT_EQ(b->KeyCode, 0);
    }
    EXPECT_TRUE(Button("deckb_monitor").GetSelected());
    EXPECT_FALSE(Button("decka_monitor").GetSelected());
    EXPECT_TRUE(Button("decka_in_master").GetHoverLock());
    EXPECT_TRUE(Button("deckb_in_master").GetHoverLock());
    EXPECT_FALSE(Button("decka_play_pause").GetHoverLock());

    // Loop tags are twice the loop length (half gives 1, 16 gives 32). Cue pads are numbered 1–8.
    // FX tags are 1–4 for deck A and 5–8 for deck B, which is how shared operations tell their
    // buttons apart.
    const std::pair<const char *, int> tags[] = {
        {"decka_loop_half", 1}, {"decka_loop_1", 2},  {"decka_loop_16", 32}, {"deckb_loop_8", 16},
        {"decka_cue1", 1},      {"deckb_cue8", 8},    {"decka_fx_edit1", 1}, {"decka_fx_on4", 4},
        {"deckb_fx_load1", 5},  {"deckb_fx_on4", 8},  {"decka_play_pause", 0}};
    for (const auto &[keyword, tag] : tags)
        EXPECT_EQ(Button(keyword).GetTag(), tag) << keyword;

    struct SliderCase {
        const char *keyword;
        int minimum, maximum, position, factor;
    };
    // KeyStepFactor divides the key step; see KeyStepsRoundHalvesToEvenAndClamp for how it is
    // used.
    const SliderCase sliders[] = {{"preview", 0, 100, 0, 1},           {"crossfader", 0, 127, 63, 2},
                                  {"cue_pgm_mix", -100, 100, -100, 1}, {"deckb_volume", 0, 127, 127, 2},
                                  {"fader_mid", -10, 10, 0, 2},        {"deckb_pitch", -2400, 2400, 0, 10},
                                  {"decka_pos", 0, 10, 0, 1},          {"deckb_eq_high", -14, 14, 0, 2},
                                  {"decka_cutoff_filter", -64, 63, 0, 4}, {"deckb_gain", -12, 12, 0, 2}};
    for (const SliderCase &c : sliders) {
        TSliderAction &s = Slider(c.keyword);
        EXPECT_EQ(s.GetMin(), c.minimum) << c.keyword;
        EXPECT_EQ(s.GetMax(), c.maximum) << c.keyword;
        EXPECT_EQ(s.GetPosition(), c.position) << c.keyword;
        EXPECT_EQ(s.KeyStepFactor, c.factor) << c.keyword;
        EXPECT_EQ(s.GetMarker(), -1);
        EXPECT_EQ(s.MidiController, -1);
        // The published position already equals the slider's starting position before any Bind.
        EXPECT_EQ(FaderPosition(FindSliderAction(c.keyword)), c.position) << c.keyword;
    }

    EXPECT_EQ(Text("deckb_songname").GetText(), "DECK EMPTY");
    EXPECT_TRUE(Text("deckb_songname").GetShorten());
    EXPECT_FALSE(Text("decka_bpm").GetShorten());
    EXPECT_EQ(Text("auto_dj_time").GetText(), "20.0");
    EXPECT_EQ(Text("ta_labelb_pp").GetText(), "PLAY-PAUSE");
    EXPECT_EQ(Text("ta_labela_cp").GetHint(), "");
    EXPECT_EQ(Text("decka_fx_name2").GetTag(), 2);
    EXPECT_EQ(Text("deckb_fx_name1").GetTag(), 5);
    EXPECT_EQ(BeatDisplayActions[1]->GetMode(), 0);
    // A drop area reports -1 for its geometry until it is bound.
    EXPECT_EQ(DropActions[0]->GetLeft(), -1);
}

TEST_F(ActionsTest, BoundControlsRunTheTableHandlers)
{
    struct Case {
        const char *keyword;
        const char *leftDown, *leftUp;
    };
    // A null entry means the fixture expects no handler for that press or release; "random" runs
    // neither.
    const Case cases[] = {{"decka_cue", "SetCUE_AClick", "SetCUE_AUnClick"},
                          {"deckb_cue", "SetCUE_BClick", "SetCUE_BUnClick"},
                          {"deckb_bend_up", "bendUP_BClick", "bendUP_BUnClick"},
                          {"about", nullptr, "About1Click"},
                          {"random", nullptr, nullptr},
                          {"deckb_loop_4", "loop1p2_BClick", nullptr},
                          {"deckb_fx_on2", "OnFX", nullptr}};
    for (const Case &c : cases) {
        FakeButton control;
        // The first Bind argument is the index later reported by BoundIndex.
        Button(c.keyword).Bind(7, &control);
        // Cleared after Bind, so only the press and release are counted.
        calls.clear();
        control.Press();
        control.Release();
        std::vector<std::string> expected;
        if (c.leftDown)
            expected.push_back(c.leftDown);
        if (c.leftUp)
            expected.push_back(c.leftUp);
        EXPECT_EQ(calls, expected) << c.keyword;
        // Each FakeButton dies at the end of its iteration, so the action is unbound first.
        Button(c.keyword).Unbind();
    }
    // Shared operations tell their buttons apart by the sender's tag.
    FakeButton fx;
    Button("deckb_fx_on2").Bind(0, &fx);
    senderTags.clear();
    fx.Press();
    // Tag 6 is deck B's second FX slot: deck B's slots are tagged 5–8.
    EXPECT_EQ(senderTags, std::vector<int>{6});

    FakeBeatDisplay display;
    BeatDisplayActions[1]->Bind(0, &display);
    calls.clear();
    // Calling the move handler that Bind stored in the fake stands in for the control reporting a
    // mouse move.
    display.move(display, 12, 3);
    EXPECT_EQ(calls, std::vector<std::string>{"QORdispBMOVE(12,3)"});
    // Only the move handler is installed on the display; spare stays empty.
    EXPECT_FALSE(display.spare);
}

TEST_F(ActionsTest, MidiControlRoundsHalvesToEven)
{
    struct Case {
        const char *keyword;
        uint8_t value;
        bool invert;
        int expected;
    };
    // The expected values follow position = min + (value + 1) × (max − min) / 128, rounded half to
    // even, where invert uses 127 − value. For example, pitch value 0 gives −2400 + 4800/128 =
    // −2362.5, which becomes −2362.
    const Case cases[] = {
        {"crossfader", 0, false, 1},        // 127/128 rounds up: 0 is never reached
        {"crossfader", 127, false, 127},
        {"crossfader", 0, true, 127},
        {"crossfader", 64, false, 64},      // 64.49
        {"decka_pitch", 0, false, -2362},   // -2362.5 goes to the even neighbour
        {"decka_pitch", 127, false, 2400},
        {"decka_eq_low", 15, false, -10},   // -10.5
        {"decka_pos", 63, false, 5},
    };
    for (const Case &c : cases) {
        TSliderAction &s = Slider(c.keyword);
        // The controller number must match the second MidiControl argument for the message to be
        // taken.
        s.MidiController = 7;
        EXPECT_TRUE(s.MidiControl(0, 7, c.value, c.invert));
        EXPECT_EQ(s.GetPosition(), c.expected) << c.keyword << " value " << int(c.value);
    }
}

TEST_F(ActionsTest, KeyStepsRoundHalvesToEvenAndClamp)
{
    struct Case {
        const char *keyword;
        int start;
        bool increase;
        int expected;
    };
    // The expected values follow step = (max − min) / (40 × KeyStepFactor), rounded half to even
    // and raised to at least 1. The step is added or subtracted and the result clamped to the
    // range. For example, crossfader 127 / 80 = 1.5875 rounds to 2, so 63 becomes 65.
    const Case cases[] = {
        {"decka_pitch", 0, true, 12},        // 4800 / 400
        {"decka_pitch", 0, false, -12},
        {"decka_pos", 5, true, 6},           // round(0.25) = 0, raised to 1
        {"preview", 10, true, 12},           // round(2.5) = 2
        {"crossfader", 63, true, 65},        // round(1.5875) = 2
        {"decka_cutoff_filter", 0, false, -1},
        {"cue_pgm_mix", 98, true, 100},      // clamped to the maximum
        {"deckb_gain", -12, false, -12},     // clamped to the minimum
    };
    for (const Case &c : cases) {
        TSliderAction &s = Slider(c.keyword);
        s.SetPosition(c.start);
        s.DecreaseKey = 37;
        s.IncreaseKey = 39;
        // Increase requires exactly Ctrl; decrease keeps its default modifiers and is called with
        // none.
        s.IncreaseModifiers = kmCtrl;
        const bool matched = c.increase ? s.KeyIncrease(39, kmCtrl) : s.KeyDecrease(37, 0);
        EXPECT_TRUE(matched);
        EXPECT_EQ(s.GetPosition(), c.expected) << c.keyword;
    }
}

TEST_F(ActionsTest, KeyMatchingRules)
{
    TButtonAction &b = Button("decka_play_pause");
    b.KeyCode = 116; // F5
    b.KeyModifiers = kmCtrl | kmShift;
    FakeButton control;
    b.Bind(0, &control);

    // Modifiers must match exactly: Ctrl alone does not fire a Ctrl+Shift binding.
    EXPECT_FALSE(b.KeyDown(116, kmCtrl));
    EXPECT_FALSE(b.KeyDown(117, kmCtrl | kmShift));
    EXPECT_TRUE(b.KeyDown(116, kmCtrl | kmShift));
    EXPECT_TRUE(control.leftPressed);
    // The key goes up after the modifiers: it still releases.
    EXPECT_TRUE(b.KeyUp(116));
    EXPECT_FALSE(control.leftPressed);
    EXPECT_FALSE(b.KeyUp(117));

    TSliderAction &s = Slider("crossfader");
    s.IncreaseKey = 39;
    // Alt differs from the modifiers set for increase.
    EXPECT_FALSE(s.KeyIncrease(39, kmAlt));
    // Key 39 is the increase key only; the decrease key is still unset.
    EXPECT_FALSE(s.KeyDecrease(39, 0));
    // Neither failed match moved the slider from its starting 63.
    EXPECT_EQ(s.GetPosition(), 63);

    // No key bound: key code 0 is never a match.
    TButtonAction &unboundKey = Button("decka_cue");
    EXPECT_FALSE(unboundKey.KeyDown(0, 0));
    EXPECT_FALSE(unboundKey.KeyUp(0));
}

TEST_F(ActionsTest, MidiMatchingRules)
{
    TButtonAction &b = Button("decka_play_pause");
    FakeButton control;
    b.Bind(0, &control);
    // Note -1 never matches, even on any channel.
    for (int note = 0; note < 256; ++note)
        EXPECT_FALSE(b.MidiNoteOn(0, static_cast<uint8_t>(note)));

    // The note must match and, when set, the channel must match too.
    b.MidiNote = 36;
    b.MidiChannel = 3;
    EXPECT_FALSE(b.MidiNoteOn(4, 36));
    EXPECT_FALSE(b.MidiNoteOn(3, 37));
    EXPECT_TRUE(b.MidiNoteOn(3, 36));
    EXPECT_TRUE(control.leftPressed);
    EXPECT_TRUE(b.MidiNoteOff(3, 36));
    EXPECT_FALSE(control.leftPressed);

    // Channel −1 accepts any channel.
    b.MidiChannel = -1;
    EXPECT_TRUE(b.MidiNoteOn(15, 36));

    TSliderAction &s = Slider("crossfader");
    EXPECT_FALSE(s.MidiControl(0, 0, 0, false)); // controller -1
    s.MidiController = 10;
    s.MidiChannel = 2;
    // Wrong channel (1 against 2): no match, and the position stays put.
    EXPECT_FALSE(s.MidiControl(1, 10, 0, false));
    EXPECT_EQ(s.GetPosition(), 63);
}

TEST_F(ActionsTest, MatchesOnUnboundObjectsAnswerTrueAndRunNothing)
{
    TButtonAction &b = Button("decka_play_pause");
    b.MidiNote = 40;
    b.KeyCode = 32;
    // Matching depends only on the key or note, so unbound objects report a match. With no
    // control, no handler runs.
    EXPECT_TRUE(b.MidiNoteOn(0, 40));
    EXPECT_TRUE(b.MidiNoteOff(0, 40));
    EXPECT_TRUE(b.KeyDown(32, 0));
    EXPECT_TRUE(b.KeyUp(32));

    // A slider the skin does not show still moves its stored position.
    TSliderAction &s = Slider("decka_pitch");
    s.IncreaseKey = 38;
    EXPECT_TRUE(s.KeyIncrease(38, 0));
    // 4800 / (40 × 10) = 12, stored directly and published without a control.
    EXPECT_EQ(s.GetPosition(), 12);
    EXPECT_EQ(FaderPosition(siDeckAPitch), 12);
    s.SetPosition(-100);
    EXPECT_EQ(FaderPosition(siDeckAPitch), -100);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ActionsTest, HandlerCountsOnBindAndUnbind)
{
    TSliderAction &s = Slider("crossfader");
    FakeSlider control;
    // Bind copies the position and marker into the control without firing Change.
    s.Bind(3, &control);
    EXPECT_TRUE(calls.empty()) << "binding calls no handler";
    EXPECT_EQ(control.position, 63);
    EXPECT_EQ(control.marker, -1);
    EXPECT_EQ(s.BoundIndex(), 3);
    EXPECT_FALSE(s.IsRound());

    // While bound, SetPosition goes through the control, which fires the table's Change handler.
    s.SetPosition(100);
    EXPECT_EQ(calls, std::vector<std::string>{"CROSS_FADERChange"});
    calls.clear();
    // A user drag fires Change, then Track, and updates the stored position.
    control.UserDrag(20);
    EXPECT_EQ(calls, (std::vector<std::string>{"CROSS_FADERChange", "CROSS_FADERTrack"}));
    EXPECT_EQ(s.GetPosition(), 20);

    // While the user holds the slider a SetPosition changes nothing.
    control.held = true;
    calls.clear();
    s.SetPosition(90);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(s.GetPosition(), 20);
    EXPECT_EQ(FaderPosition(siCrossfader), 20);
    control.held = false;

    s.Unbind();
    EXPECT_EQ(s.BoundIndex(), -1);
    EXPECT_EQ(s.GetPosition(), 20) << "unbinding keeps what the user last set";
    calls.clear();
    // While unbound, SetPosition runs no handler. The two recorded calls come from the drag on the
    // left-behind control, which does not move the object's position.
    s.SetPosition(30);
    control.UserDrag(5); // a left-behind control no longer speaks for the object
    EXPECT_EQ(calls, (std::vector<std::string>{"CROSS_FADERChange", "CROSS_FADERTrack"}));
    EXPECT_EQ(s.GetPosition(), 30);
    EXPECT_EQ(FaderPosition(siCrossfader), 30);

    TButtonAction &b = Button("decka_boost");
    FakeButton button;
    b.Bind(0, &button);
    calls.clear();
    b.KeyCode = 66;
    // Key down and up on a bound button run its mouse-down and mouse-up handlers. After Unbind,
    // the same keys run nothing.
    b.KeyDown(66, 0);
    b.KeyUp(66);
    EXPECT_EQ(calls, (std::vector<std::string>{"OpenLineAMouseDown", "OpenLineAMouseUp"}));
    b.Unbind();
    calls.clear();
    b.KeyDown(66, 0);
    b.KeyUp(66);
    EXPECT_TRUE(calls.empty());
}

// The engine reads fader positions from the published copy; it follows the bound
// control and survives the control being freed with its skin.
TEST_F(ActionsTest, PublishedPositionFollowsTheControlAndOutlivesIt)
{
    TSliderAction &s = Slider("decka_volume");
    {
        auto control = std::make_unique<FakeSlider>();
        // While bound, the published copy follows every position the control reports.
        s.Bind(0, control.get());
        control->UserDrag(77);
        EXPECT_EQ(FaderPosition(siDeckAVolume), 77);
        s.SetMax(50); // the control clamps its position and reports it
        EXPECT_EQ(FaderPosition(siDeckAVolume), 50);
        s.Unbind();
    }
    // The value published last survives the control being destroyed.
    EXPECT_EQ(FaderPosition(siDeckAVolume), 50);
    EXPECT_EQ(s.GetMax(), 50);
    EXPECT_EQ(s.PublishedPosition(), 50);
}

TEST_F(ActionsTest, KnobBindingCopiesFineFlagAndRangeBeforePosition)
{
    TSliderAction &s = Slider("decka_eq_mid");
    s.SetPosition(5);
    s.Fine = true;
    FakeKnob knob;
    // A knob makes IsRound true and receives the fine flag, the range and the stored position.
    s.Bind(2, &knob);
    EXPECT_TRUE(s.IsRound());
    EXPECT_TRUE(knob.fine);
    EXPECT_EQ(knob.minimum, -14);
    EXPECT_EQ(knob.maximum, 14);
    EXPECT_EQ(knob.position, 5);
    EXPECT_TRUE(calls.empty());
    s.SetMarker(3); // knobs have no marker; the value is kept
    EXPECT_EQ(s.GetMarker(), 3);
    knob.fine = false;
    knob.position = -7;
    // Unbind reads back the knob's fine flag and position, overwriting the values stored before
    // binding.
    s.Unbind();
    EXPECT_FALSE(s.Fine);
    EXPECT_EQ(s.GetPosition(), -7);
}

TEST_F(ActionsTest, ButtonValuesGoIntoTheControlAndComeBack)
{
    TButtonAction &b = Button("deckb_monitor");
    b.SetLabel("MON");
    FakeButton control;
    control.tag = 99;
    // Bind pushes the action's selected state, label and tag (0) into the control, overwriting the
    // control's tag 99.
    b.Bind(5, &control);
    EXPECT_TRUE(control.selected);
    EXPECT_EQ(control.label, "MON");
    EXPECT_EQ(control.tag, 0);
    control.Press(); // flips selected
    EXPECT_FALSE(b.GetSelected());
    control.hoverLock = true;
    control.tag = 4;
    control.label = "X";
    control.left = 10;
    control.top = 20;
    // While bound, geometry is read live from the control.
    EXPECT_EQ(b.GetLeft(), 10);
    EXPECT_EQ(b.GetTop(), 20);
    b.Unbind();
    EXPECT_FALSE(b.GetSelected());
    EXPECT_TRUE(b.GetHoverLock());
    EXPECT_EQ(b.GetTag(), 4);
    EXPECT_EQ(b.GetLabel(), "X");
    // Selected, hover lock, tag and label are read back on Unbind, but geometry is not: left and
    // top return to 0.
    EXPECT_EQ(b.GetLeft(), 0);
    EXPECT_EQ(b.GetTop(), 0);
}

TEST_F(ActionsTest, HintsCarryTheShortcut)
{
    // Hints are built as the base hint, two CRLFs, the "shortcuts" UI string, a space, then the
    // shortcut text, or the "none" UI string when no shortcut is set.
    SetActionUIStrings([](std::string_view key) -> std::string {
        if (key == "shortcuts")
            return "Shortcuts:";
        if (key == "none")
            return "none";
        return "?";
    });
    TButtonAction &b = Button("decka_play_pause");
    FakeButton control;
    b.Bind(0, &control);
    EXPECT_EQ(control.hint, "Play / Pause Deck\r\n\r\nShortcuts: none");
    // Changing the shortcut or the hint while bound rewrites the control's hint at once.
    b.SetShortcutText("<Space>");
    EXPECT_EQ(control.hint, "Play / Pause Deck\r\n\r\nShortcuts: <Space>");
    b.SetHint("Spielen");
    EXPECT_EQ(control.hint, "Spielen\r\n\r\nShortcuts: <Space>");

    FakeSlider slider;
    Slider("crossfader").SetShortcutText("<Left>, <Right>");
    Slider("crossfader").Bind(0, &slider);
    EXPECT_EQ(slider.hint, "Crossfader\r\n\r\nShortcuts: <Left>, <Right>");

    FakeTextArea area;
    Text("decka_bpm").Bind(0, &area);
    // Text areas get the bare hint with no shortcut part.
    EXPECT_EQ(area.hint, "BPM");
    FakeBeatDisplay display;
    BeatDisplayActions[0]->Bind(0, &display);
    // Beat displays get a fixed second paragraph instead of shortcuts.
    EXPECT_EQ(display.hint, "Active Beat Display\r\n\r\nUse the mouse to SCRATCH and MUTE");
}

TEST_F(ActionsTest, TextSetWhileUnboundShowsOnBindAndComesBack)
{
    TTextAction &t = Text("decka_songname");
    t.SetText("Artist - Song");
    FakeTextArea area;
    t.Bind(1, &area);
    // Text stored while unbound is shown on Bind, together with the shorten flag.
    EXPECT_EQ(area.text, "Artist - Song");
    EXPECT_TRUE(area.shorten);
    t.SetText("Other");
    EXPECT_EQ(area.text, "Other");
    area.text = "Changed";
    area.tag = 9;
    // While bound, GetText and the tag come from the control, and Unbind keeps them.
    EXPECT_EQ(t.GetText(), "Changed");
    t.Unbind();
    EXPECT_EQ(t.GetText(), "Changed");
    EXPECT_EQ(t.GetTag(), 9);

    FakeTextArea fx;
    Text("deckb_fx_name3").Bind(2, &fx);
    calls.clear();
    senderTags.clear();
    ASSERT_TRUE(fx.rightDown);
    // FX name areas install a right-button handler that runs LoadFX with the area as sender, and
    // no left-up handler.
    fx.rightDown(fx);
    EXPECT_FALSE(fx.leftUp);
    EXPECT_EQ(calls, std::vector<std::string>{"LoadFX"});
    // Tag 7 is deck B's third FX slot.
    EXPECT_EQ(senderTags, std::vector<int>{7});
}

TEST_F(ActionsTest, BeatDisplaySetsTheDeckDisplayLength)
{
    std::vector<std::pair<int, int>> lengths;
    SetDisplayLengthSink([&](int deck, int length) { lengths.emplace_back(deck, length); });
    TBeatDisplayAction &a = *BeatDisplayActions[1];
    a.SetMode(1);
    a.SetBeatDifference(27);
    auto data = std::make_shared<const std::vector<uint16_t>>(10, 56);
    a.SetBeatData(data); // dropped while unbound
    FakeBeatDisplay display;
    display.width = 300;
    a.Bind(0, &display);
    // Mode and beat difference set while unbound are copied into the display on Bind.
    EXPECT_EQ(display.mode, 1);
    EXPECT_EQ(display.beatDifference, 27);
    EXPECT_EQ(display.beatData, nullptr);
    // Data sent while bound reaches the display as the same shared pointer.
    a.SetBeatData(data);
    a.SetWaveData(data);
    EXPECT_EQ(display.beatData, data);
    EXPECT_EQ(display.waveData, data);
    a.SetBeatDifference(-3);
    EXPECT_EQ(display.beatDifference, -3);
    a.Unbind();
    // The sink gets deck 1 with length 600 when bound to the 300-wide display, then length 100 on
    // Unbind.
    EXPECT_EQ(lengths, (std::vector<std::pair<int, int>>{{1, 600}, {1, 100}}));
}

TEST_F(ActionsTest, DropAreaRectangleAndHandler)
{
    TDropAction &d = *DropActions[1];
    int drops = 0;
    d.SetDropHandler([&](ISkinControl &) { ++drops; });
    FakeDropArea area;
    area.left = 400;
    area.top = 10;
    area.width = 300;
    area.height = 80;
    // Geometry is read from the bound area, and Bind installs the dropped callback that forwards
    // to the drop handler.
    d.Bind(1, &area);
    EXPECT_EQ(d.GetLeft(), 400);
    EXPECT_EQ(d.GetTop(), 10);
    EXPECT_EQ(d.GetWidth(), 300);
    EXPECT_EQ(d.GetHeight(), 80);
    ASSERT_TRUE(area.dropped);
    area.dropped(area);
    EXPECT_EQ(drops, 1);
    d.Unbind();
    // After Unbind, the geometry reads −1 again.
    EXPECT_EQ(d.GetWidth(), -1);
}
