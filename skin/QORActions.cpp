/*
 * Holds the tables that name every skin control the program knows (buttons, sliders and knobs,
 * beat displays, text areas, drop areas) and builds one action object per row. CreateActions turns
 * each row's handler names into callables through the operations it is given. A skin then binds
 * its controls to actions found by keyword, and each action pushes its stored hint, values and
 * handlers into the control. While an action is bound, its getters read the control and its
 * setters write both; Unbind copies the control's state back so that it survives a skin change.
 * Slider positions are also published into atomic cells that the audio engine reads.
 */
#include "skin/QORActions.h"

#include <algorithm>

#include "common/Rounding.h"

namespace {

// Both callbacks are installed from outside. While they are empty, UIString yields "" and beat
// displays report no length.
TUIStringLookup g_uiStrings;
TDisplayLengthSink g_displayLength;

// Display values a deck fills while no beat display is bound.
constexpr int kUnboundDisplayLength = 100;

// Looks the key up through the installed lookup; before SetActionUIStrings has been called it
// answers an empty string.
std::string UIString(std::string_view key)
{
    return g_uiStrings ? g_uiStrings(key) : std::string();
}

// Hint of a bound button, slider or knob: the action's hint and its shortcut.
std::string HintWithShortcut(const std::string &hint, const std::string &shortcut)
{
    // With hint "Mute Deck A" and no shortcut, the result is the hint, a blank line ("\r\n\r\n"),
    // the "shortcuts" string, a space, and then the "none" string.
    return hint + "\r\n\r\n" + UIString("shortcuts") + " " +
           (shortcut.empty() ? UIString("none") : shortcut);
}

// A bound channel of -1 accepts every channel; any other value must equal the incoming channel
// exactly.
bool ChannelMatches(int32_t bound, uint8_t channel)
{
    return bound == -1 || bound == channel;
}

// ---- Tables --------------------------------------------------------------------------
// Handler columns name main-window operations; "" is an empty handler.

struct TButtonRow {
    // keyword is the name a skin uses for the control; hint is the tooltip text before the
    // shortcut line is added.
    std::string_view keyword, hint, leftDown, leftUp, rightDown, rightUp;
    // selected and hoverLock are the starting states; tag is handed to the control and lets one
    // handler serve many rows.
    bool selected, hoverLock;
    int tag;
};

// Row order is the action index: ButtonActions, ButtonKeywords and FindButtonAction all use a
// row's position. Several rows share one handler and differ only by tag: the loop rows pass 1, 2,
// 4, 8, 16 or 32 to loop1p2_AClick or loop1p2_BClick, the cue rows 1 to 8, and deck B's effect
// rows 5 to 8 where deck A's use 1 to 4. More rows than ButtonActionCount will not compile; fewer
// rows leave trailing entries with empty keywords.
constexpr std::array<TButtonRow, ButtonActionCount> ButtonRows = {{
    {"minimize", "Minimize", "Min_buttonClick", "", "Min_buttonClick", "", false, false, 0},
    {"maximize", "Maximize", "Max_buttonClick", "", "Max_buttonClick", "", false, false, 0},
    {"close", "Close", "ExitAppClick", "", "ExitAppClick", "", false, false, 0},
    {"insert", "Insert One Song", "InsertSong", "", "InsertSong", "", false, false, 0},
    {"insert_all", "Insert ALL Songs", "InsertAllSongs", "", "InsertAllSongs", "", false, false, 0},
    {"list_new", "Create a New List", "NewList", "", "NewList", "", false, false, 0},
    {"list_delete", "Delete List", "DeleteList", "", "DeleteList", "", false, false, 0},
    {"list_edit", "Rename List", "EditList", "", "EditList", "", false, false, 0},
    {"list_export", "Export List", "ListExport", "", "ListExport", "", false, false, 0},
    {"recording", "Start / Stop Recording", "recording1Click", "", "recording1Click", "", false, false, 0},
    {"add", "Add an MP3, OGG, WAV, CDA, WMA, AIF, AU or a M3U playlist to List", "LoadButtonClick", "", "LoadButtonClick", "", false, false, 0},
    {"add_dir", "Add a Directory (Folder) to List", "AddDIR_to_plClick", "", "AddDIR_to_plClick", "", false, false, 0},
    {"remove", "Remove Song(s) from List", "RemoveButtonClick", "", "RemoveButtonClick", "", false, false, 0},
    {"clear", "Clear List", "ClearButtonClick", "", "ClearButtonClick", "", false, false, 0},
    {"autodj_next", "Auto-Mix the Next Song", "play1Click", "", "play1Click", "", false, false, 0},
    {"ss_preview", "Start / Stop the Preview Player", "StopPreviewClick", "", "StopPreviewClick", "", false, false, 0},
    {"search_next", "Finds Next Match", "next_search_buttonUnClick", "", "next_search_buttonUnClick", "", false, false, 0},
    {"random", "Random Loading", "", "", "", "", false, false, 0},
    {"autodj", "If Enabled Zorvex will Automatically Mix\r\nthe Playlist (using Beat-Matching where possible)", "auto_DJ_on_Click", "", "auto_DJ_on_Click", "", false, false, 0},
    {"drag_up", "Drag Song Up", "DragUpClick", "", "DragUpClick", "", false, false, 0},
    {"drag_down", "Drag Song Down", "DragDownClick", "", "DragDownClick", "", false, false, 0},
    {"autodj_more", "Change the Auto-DJ Mixing Time", "mix_time_moreClick", "", "mix_time_moreClick", "", false, false, 0},
    {"autodj_less", "Change the Auto-DJ Mixing Time", "mix_time_lessClick", "", "mix_time_lessClick", "", false, false, 0},
    {"about", "Clich Here to View the About Box", "", "About1Click", "", "About1Click", false, false, 0},
    {"menu", "Zorvex's Main Menu", "", "show_main_menuClick", "", "show_main_menuClick", false, false, 0},
    {"decka_sync", "Beat-Match Deck A with Deck B", "SyncBUTT_AClick", "", "SyncBUTT_AClick", "", false, false, 0},
    {"deckb_sync", "Beat-Match Deck B with Deck A", "SyncBUTT_BClick", "", "SyncBUTT_BClick", "", false, false, 0},
    {"decka_monitor", "Monitor in Headphones Deck A", "monitor_AClick", "", "monitor_AClick", "", false, false, 0},
    {"deckb_monitor", "Monitor in Headphones Deck B", "monitor_BClick", "", "monitor_BClick", "", true, false, 0},
    {"decka_boost", "Boost Deck A Volume with 6 dB", "OpenLineAMouseDown", "OpenLineAMouseUp", "OpenLineAMouseDown", "OpenLineAMouseUp", false, false, 0},
    {"deckb_boost", "Boost Deck B Volume with 6 dB", "OpenLineBMouseDown", "OpenLineBMouseUp", "OpenLineBMouseDown", "OpenLineBMouseUp", false, false, 0},
    {"decka_mute", "Mute Deck A", "MuteLineAMouseDown", "MuteLineAMouseUp", "MuteLineAMouseDown", "MuteLineAMouseUp", false, false, 0},
    {"deckb_mute", "Mute Deck B", "MuteLineBMouseDown", "MuteLineBMouseUp", "MuteLineBMouseDown", "MuteLineBMouseUp", false, false, 0},
    {"decka_in_master", "If on, Deck A is Audible in the Master Output", "", "", "", "", false, true, 0},
    {"decka_edit_bpm", "Edit & Lock BPM", "EditBPMA", "", "EditBPMA", "", false, false, 0},
    {"decka_back_to_top", "Rewind (back to top)", "BackToTopA", "", "BackToTopA", "", false, false, 0},
    {"decka_cue", "CUE or Set a CUE Point", "SetCUE_AClick", "SetCUE_AUnClick", "SetCUE_AClick", "SetCUE_AUnClick", false, false, 0},
    {"decka_play_pause", "Play / Pause Deck", "Play_but_AClick", "", "Play_but_AClick", "", false, false, 0},
    {"decka_cue_play", "Same as CUE but Followed by Play", "CUP_AClick", "", "CUP_AClick", "", false, false, 0},
    {"decka_bend_down", "Slow Down Deck", "bendDOWN_AClick", "bendDOWN_AUnClick", "bendDOWN_AClick", "bendDOWN_AUnClick", false, false, 0},
    {"decka_bend_up", "Speed Up Deck", "bendUP_AClick", "bendUP_AUnClick", "bendUP_AClick", "bendUP_AUnClick", false, false, 0},
    {"decka_reset_pitch", "One Click = Slow Pitch Reset; Another Click = Reset Pitch to 0%", "Reset_pitch_AClick", "", "Reset_pitch_AClick", "", false, false, 0},
    {"decka_load", "Load the Next Song from Playlist\r\n(the Next Song is ALWAYS the First Song Displayed in Playlist)", "LoadA", "", "LoadA", "", false, false, 0},
    {"decka_loop_in_end", "Loop In/End", "Loop_In_End_AClick", "", "ExitLOOP_AClick", "", false, false, 0},
    {"decka_loop_out", "Loop Out", "ExitLOOP_AClick", "", "ExitLOOP_AClick", "", false, false, 0},
    {"decka_loop_prev", "Change Loop's Start Point", "LOOP_PREV_AClick", "", "ExitLOOP_AClick", "", false, false, 0},
    {"decka_loop_next", "Change Loop's Start Point", "LOOP_NEXT_AClick", "", "ExitLOOP_AClick", "", false, false, 0},
    {"decka_loop_less", "Change Loop's Size", "LOOP_LESS_AClick", "", "ExitLOOP_AClick", "", false, false, 0},
    {"decka_loop_more", "Change Loop's Size", "LOOP_MORE_AClick", "", "ExitLOOP_AClick", "", false, false, 0},
    {"decka_loop_half", "Loop 1/2 beat", "loop1p2_AClick", "", "ExitLOOP_AClick", "", false, false, 1},
    {"decka_loop_1", "Loop 1 beat", "loop1p2_AClick", "", "ExitLOOP_AClick", "", false, false, 2},
    {"decka_loop_2", "Loop 2 beats", "loop1p2_AClick", "", "ExitLOOP_AClick", "", false, false, 4},
    {"decka_loop_4", "Loop 4 beats", "loop1p2_AClick", "", "ExitLOOP_AClick", "", false, false, 8},
    {"decka_loop_8", "Loop 8 beats", "loop1p2_AClick", "", "ExitLOOP_AClick", "", false, false, 16},
    {"decka_loop_16", "Loop 16 beats", "loop1p2_AClick", "", "ExitLOOP_AClick", "", false, false, 32},
    {"decka_slow_bpm", "Detects BPM Less than 120\r\nUse it for slow, hip-hop, r&b, etc", "SlowBPMA", "", "SlowBPMA", "", false, false, 0},
    {"decka_loop_song", "Loop Whole Song", "LoopSongAClick", "", "LoopSongAClick", "", false, false, 0},
    {"decka_reverse", "Play in Reverse", "ReversePlayAClick", "", "ReversePlayAClick", "", false, false, 0},
    {"decka_brake", "Brake Deck", "BrakeAClick", "", "BrakeAClick", "", false, false, 0},
    {"decka_kill_low", "Kill Frequency (Cut)", "KILL_LOW_AClick", "", "KILL_LOW_AClick", "", false, false, 0},
    {"decka_kill_mid", "Kill Frequency (Cut)", "KILL_MID_AClick", "", "KILL_MID_AClick", "", false, false, 0},
    {"decka_kill_high", "Kill Frequency (Cut)", "KILL_HIGH_AClick", "", "KILL_HIGH_AClick", "", false, false, 0},
    {"decka_cue1", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_AClick", "", "CUE_1_AMouseDown", "", false, false, 1},
    {"decka_cue2", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_AClick", "", "CUE_1_AMouseDown", "", false, false, 2},
    {"decka_cue3", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_AClick", "", "CUE_1_AMouseDown", "", false, false, 3},
    {"decka_cue4", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_AClick", "", "CUE_1_AMouseDown", "", false, false, 4},
    {"decka_cue5", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_AClick", "", "CUE_1_AMouseDown", "", false, false, 5},
    {"decka_cue6", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_AClick", "", "CUE_1_AMouseDown", "", false, false, 6},
    {"decka_cue7", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_AClick", "", "CUE_1_AMouseDown", "", false, false, 7},
    {"decka_cue8", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_AClick", "", "CUE_1_AMouseDown", "", false, false, 8},
    {"decka_fx_edit1", "Edit Plugin's Parameters", "EditFX", "", "EditFX", "", false, false, 1},
    {"decka_fx_edit2", "Edit Plugin's Parameters", "EditFX", "", "EditFX", "", false, false, 2},
    {"decka_fx_edit3", "Edit Plugin's Parameters", "EditFX", "", "EditFX", "", false, false, 3},
    {"decka_fx_edit4", "Edit Plugin's Parameters", "EditFX", "", "EditFX", "", false, false, 4},
    {"decka_fx_load1", "Load a Plugin (Effect)", "LoadFX", "", "LoadFX", "", false, false, 1},
    {"decka_fx_load2", "Load a Plugin (Effect)", "LoadFX", "", "LoadFX", "", false, false, 2},
    {"decka_fx_load3", "Load a Plugin (Effect)", "LoadFX", "", "LoadFX", "", false, false, 3},
    {"decka_fx_load4", "Load a Plugin (Effect)", "LoadFX", "", "LoadFX", "", false, false, 4},
    {"decka_fx_on1", "Start / Stop Plugin", "OnFX", "", "OnFX", "", false, false, 1},
    {"decka_fx_on2", "Start / Stop Plugin", "OnFX", "", "OnFX", "", false, false, 2},
    {"decka_fx_on3", "Start / Stop Plugin", "OnFX", "", "OnFX", "", false, false, 3},
    {"decka_fx_on4", "Start / Stop Plugin", "OnFX", "", "OnFX", "", false, false, 4},
    {"deckb_in_master", "If on, Deck B is Audible in the Master Output", "", "", "", "", false, true, 0},
    {"deckb_edit_bpm", "Edit & Lock BPM", "EditBPMB", "", "EditBPMB", "", false, false, 0},
    {"deckb_back_to_top", "Rewind (back to top)", "BackToTopB", "", "BackToTopB", "", false, false, 0},
    {"deckb_cue", "CUE or Set a CUE Point", "SetCUE_BClick", "SetCUE_BUnClick", "SetCUE_BClick", "SetCUE_BUnClick", false, false, 0},
    {"deckb_play_pause", "Play / Pause Deck", "Play_but_BClick", "", "Play_but_BClick", "", false, false, 0},
    {"deckb_cue_play", "Same as CUE but Followed by Play", "CUP_BClick", "", "CUP_BClick", "", false, false, 0},
    {"deckb_bend_down", "Slow Down Deck", "bendDOWN_BClick", "bendDOWN_BUnClick", "bendDOWN_BClick", "bendDOWN_BUnClick", false, false, 0},
    {"deckb_bend_up", "Speed Up Deck", "bendUP_BClick", "bendUP_BUnClick", "bendUP_BClick", "bendUP_BUnClick", false, false, 0},
    {"deckb_reset_pitch", "One Click = Slow Pitch Reset; Another Click = Reset Pitch to 0%", "Reset_pitch_BClick", "", "Reset_pitch_BClick", "", false, false, 0},
    {"deckb_load", "Load the Next Song from Playlist\r\n(the Next Song is ALWAYS the First Song Displayed in Playlist)", "LoadB", "", "LoadB", "", false, false, 0},
    {"deckb_loop_in_end", "Loop In/End", "Loop_In_End_BClick", "", "ExitLOOP_BClick", "", false, false, 0},
    {"deckb_loop_out", "Loop Out", "ExitLOOP_BClick", "", "ExitLOOP_BClick", "", false, false, 0},
    {"deckb_loop_prev", "Change Loop's Start Point", "LOOP_PREV_BClick", "", "ExitLOOP_BClick", "", false, false, 0},
    {"deckb_loop_next", "Change Loop's Start Point", "LOOP_NEXT_BClick", "", "ExitLOOP_BClick", "", false, false, 0},
    {"deckb_loop_less", "Change Loop's Size", "LOOP_LESS_BClick", "", "ExitLOOP_BClick", "", false, false, 0},
    {"deckb_loop_more", "Change Loop's Size", "LOOP_MORE_BClick", "", "ExitLOOP_BClick", "", false, false, 0},
    {"deckb_loop_half", "Loop 1/2 beat", "loop1p2_BClick", "", "ExitLOOP_BClick", "", false, false, 1},
    {"deckb_loop_1", "Loop 1 beat", "loop1p2_BClick", "", "ExitLOOP_BClick", "", false, false, 2},
    {"deckb_loop_2", "Loop 2 beats", "loop1p2_BClick", "", "ExitLOOP_BClick", "", false, false, 4},
    {"deckb_loop_4", "Loop 4 beats", "loop1p2_BClick", "", "ExitLOOP_BClick", "", false, false, 8},
    {"deckb_loop_8", "Loop 8 beats", "loop1p2_BClick", "", "ExitLOOP_BClick", "", false, false, 16},
    {"deckb_loop_16", "Loop 16 beats", "loop1p2_BClick", "", "ExitLOOP_BClick", "", false, false, 32},
    {"deckb_slow_bpm", "Detects BPM Less than 120\r\nUse it for slow, hip-hop, r&b, etc", "SlowBPMB", "", "SlowBPMB", "", false, false, 0},
    {"deckb_loop_song", "Loop Whole Song", "LoopSongBClick", "", "LoopSongBClick", "", false, false, 0},
    {"deckb_reverse", "Play in Reverse", "ReversePlayBClick", "", "ReversePlayBClick", "", false, false, 0},
    {"deckb_brake", "Brake Deck", "BrakeBClick", "", "BrakeBClick", "", false, false, 0},
    {"deckb_kill_low", "Kill Frequency (Cut)", "KILL_LOW_BClick", "", "KILL_LOW_BClick", "", false, false, 0},
    {"deckb_kill_mid", "Kill Frequency (Cut)", "KILL_MID_BClick", "", "KILL_MID_BClick", "", false, false, 0},
    {"deckb_kill_high", "Kill Frequency (Cut)", "KILL_HIGH_BClick", "", "KILL_HIGH_BClick", "", false, false, 0},
    {"deckb_cue1", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_BClick", "", "CUE_1_BMouseDown", "", false, false, 1},
    {"deckb_cue2", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_BClick", "", "CUE_1_BMouseDown", "", false, false, 2},
    {"deckb_cue3", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_BClick", "", "CUE_1_BMouseDown", "", false, false, 3},
    {"deckb_cue4", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_BClick", "", "CUE_1_BMouseDown", "", false, false, 4},
    {"deckb_cue5", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_BClick", "", "CUE_1_BMouseDown", "", false, false, 5},
    {"deckb_cue6", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_BClick", "", "CUE_1_BMouseDown", "", false, false, 6},
    {"deckb_cue7", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_BClick", "", "CUE_1_BMouseDown", "", false, false, 7},
    {"deckb_cue8", "Use CUE Points to Store up to 8 CUE Positions", "CUE_1_BClick", "", "CUE_1_BMouseDown", "", false, false, 8},
    {"deckb_fx_edit1", "Edit Plugin's Parameters", "EditFX", "", "EditFX", "", false, false, 5},
    {"deckb_fx_edit2", "Edit Plugin's Parameters", "EditFX", "", "EditFX", "", false, false, 6},
    {"deckb_fx_edit3", "Edit Plugin's Parameters", "EditFX", "", "EditFX", "", false, false, 7},
    {"deckb_fx_edit4", "Edit Plugin's Parameters", "EditFX", "", "EditFX", "", false, false, 8},
    {"deckb_fx_load1", "Load a Plugin (Effect)", "LoadFX", "", "LoadFX", "", false, false, 5},
    {"deckb_fx_load2", "Load a Plugin (Effect)", "LoadFX", "", "LoadFX", "", false, false, 6},
    {"deckb_fx_load3", "Load a Plugin (Effect)", "LoadFX", "", "LoadFX", "", false, false, 7},
    {"deckb_fx_load4", "Load a Plugin (Effect)", "LoadFX", "", "LoadFX", "", false, false, 8},
    {"deckb_fx_on1", "Start / Stop Plugin", "OnFX", "", "OnFX", "", false, false, 5},
    {"deckb_fx_on2", "Start / Stop Plugin", "OnFX", "", "OnFX", "", false, false, 6},
    {"deckb_fx_on3", "Start / Stop Plugin", "OnFX", "", "OnFX", "", false, false, 7},
    {"deckb_fx_on4", "Start / Stop Plugin", "OnFX", "", "OnFX", "", false, false, 8},
}};

// position is the starting value, and keyStepFactor sets how fine a keyboard step is (see StepBy).
// change, track and release name the handlers for the control's three events.
struct TSliderRow {
    std::string_view keyword, hint;
    int minimum, maximum, position, keyStepFactor;
    std::string_view change, track, release;
};

// Slider row i also selects fader cell i, which the engine reads by index, so reordering rows
// changes which value the engine sees under each index. For example the crossfader spans 0..127,
// starts at 63 and moves 2 per key press.
constexpr std::array<TSliderRow, SliderActionCount> SliderRows = {{
    {"preview", "Preview Position", 0, 100, 0, 1, "", "", "PREVIEW_POSTrack"},
    {"crossfader", "Crossfader", 0, 127, 63, 2, "CROSS_FADERChange", "CROSS_FADERTrack", ""},
    {"cue_pgm_mix", "CUE (Monitor) - PGM (Master) Mix", -100, 100, -100, 1, "CUEPGMmixChange", "CUEPGMmixChange", ""},
    {"decka_volume", "Deck A Volume", 0, 127, 127, 2, "Volume_AChange", "", ""},
    {"deckb_volume", "Deck B Volume", 0, 127, 127, 2, "Volume_BChange", "", ""},
    {"fader_low", "Eq Fader Low", -10, 10, 0, 2, "CROSS_FADER_sl0Change", "", ""},
    {"fader_mid", "Eq Fader Mid", -10, 10, 0, 2, "CROSS_FADER_sl1Change", "", ""},
    {"fader_high", "Eq Fader High", -10, 10, 0, 2, "CROSS_FADER_sl2Change", "", ""},
    {"decka_pitch", "Pitch", -2400, 2400, 0, 10, "Pitch_Mod_AChange", "pitch_ATrack", ""},
    {"decka_pos", "Song Position", 0, 10, 0, 1, "", "", "Position_ATrack"},
    {"decka_eq_low", "Eq Low", -14, 14, 0, 2, "sl0_AChange", "", ""},
    {"decka_eq_mid", "Eq Mid", -14, 14, 0, 2, "sl1_AChange", "", ""},
    {"decka_eq_high", "Eq High", -14, 14, 0, 2, "sl2_AChange", "", ""},
    {"decka_cutoff_filter", "Cut-off Filter", -64, 63, 0, 4, "FILTER_AChange", "", ""},
    {"decka_gain", "Gain", -12, 12, 0, 2, "Gain_AChange", "", ""},
    {"deckb_pitch", "Pitch", -2400, 2400, 0, 10, "Pitch_Mod_BChange", "pitch_BTrack", ""},
    {"deckb_pos", "Song Position", 0, 10, 0, 1, "", "", "Position_BTrack"},
    {"deckb_eq_low", "Eq Low", -14, 14, 0, 2, "sl0_BChange", "", ""},
    {"deckb_eq_mid", "Eq Mid", -14, 14, 0, 2, "sl1_BChange", "", ""},
    {"deckb_eq_high", "Eq High", -14, 14, 0, 2, "sl2_BChange", "", ""},
    {"deckb_cutoff_filter", "Cut-off Filter", -64, 63, 0, 4, "FILTER_BChange", "", ""},
    {"deckb_gain", "Gain", -12, 12, 0, 2, "Gain_BChange", "", ""},
}};

// One row per deck, in deck order: CreateActions makes the row index the action's Deck.
struct TBeatDisplayRow {
    std::string_view keyword, hint, leftDown, leftUp, rightDown, rightUp, move;
};

constexpr std::array<TBeatDisplayRow, BeatDisplayActionCount> BeatDisplayRows = {{
    {"decka", "Active Beat Display\r\n\r\nUse the mouse to SCRATCH and MUTE", "QORdispALeftClick",
     "QORdispALeftUnClick", "QORdispARightClick", "QORdispARightUnClick", "QORdispAMOVE"},
    {"deckb", "Active Beat Display\r\n\r\nUse the mouse to SCRATCH and MUTE", "QORdispBLeftClick",
     "QORdispBLeftUnClick", "QORdispBRightClick", "QORdispBRightUnClick", "QORdispBMOVE"},
}};

// Text areas have no left-up or right-up handlers in the table.
struct TTextRow {
    // text is shown until something sets another; shorten goes to the area's SetShorten; tag is
    // handed to the area.
    std::string_view keyword, hint, text;
    bool shorten;
    std::string_view leftDown, rightDown;
    int tag;
};

// The plugin-name rows carry the same tags 1 to 8 as the effect buttons and run LoadFX on either
// mouse button.
constexpr std::array<TTextRow, TextActionCount> TextRows = {{
    {"time", "Time", "00:00:00", false, "", "", 0},
    {"auto_dj_time", "Mixing Time", "20.0", false, "", "", 0},
    {"record_time", "Recording Time", "00:00", false, "", "", 0},
    {"decka_bpm", "BPM", "000.0", false, "", "", 0},
    {"decka_pitch", "Pitch", "0.00", false, "", "", 0},
    {"decka_elapsed", "Time Elapsed", "00:00.00", false, "", "", 0},
    {"decka_remained", "Time Remained", "00:00.00", false, "", "", 0},
    {"decka_songname", "Artist - Title", "DECK EMPTY", true, "", "", 0},
    {"decka_cutoff", "Cut-off frequency", "FILTER OFF", false, "", "", 0},
    {"decka_fx_name1", "Plugin Name (right click to load)", "EMPTY", true, "LoadFX", "LoadFX", 1},
    {"decka_fx_name2", "Plugin Name (right click to load)", "EMPTY", true, "LoadFX", "LoadFX", 2},
    {"decka_fx_name3", "Plugin Name (right click to load)", "EMPTY", true, "LoadFX", "LoadFX", 3},
    {"decka_fx_name4", "Plugin Name (right click to load)", "EMPTY", true, "LoadFX", "LoadFX", 4},
    {"deckb_bpm", "BPM", "000.0", false, "", "", 0},
    {"deckb_pitch", "Pitch", "0.00", false, "", "", 0},
    {"deckb_elapsed", "Time Elapsed", "00:00.00", false, "", "", 0},
    {"deckb_remained", "Time Remained", "00:00.00", false, "", "", 0},
    {"deckb_songname", "Artist - Title", "DECK EMPTY", true, "", "", 0},
    {"deckb_cutoff", "Cut-off frequency", "FILTER OFF", false, "", "", 0},
    {"deckb_fx_name1", "Plugin Name (right click to load)", "EMPTY", true, "LoadFX", "LoadFX", 5},
    {"deckb_fx_name2", "Plugin Name (right click to load)", "EMPTY", true, "LoadFX", "LoadFX", 6},
    {"deckb_fx_name3", "Plugin Name (right click to load)", "EMPTY", true, "LoadFX", "LoadFX", 7},
    {"deckb_fx_name4", "Plugin Name (right click to load)", "EMPTY", true, "LoadFX", "LoadFX", 8},
    {"ta_lists_browser", "", "Lists Browser", false, "", "", 0},
    {"ta_labela_gain", "", "GAIN", false, "", "", 0},
    {"ta_labelb_gain", "", "GAIN", false, "", "", 0},
    {"ta_label_sync", "", "SYNC", false, "", "", 0},
    {"ta_label_cue", "", "CUE", false, "", "", 0},
    {"ta_label_pgm", "", "PGM", false, "", "", 0},
    {"ta_label_eqfaders", "", "EQ - FADERS", false, "", "", 0},
    {"ta_labela_pitch", "", "PITCH", false, "", "", 0},
    {"ta_labela_disp_pitch", "", "PITCH", false, "", "", 0},
    {"ta_labela_disp_bpm", "", "BPM", false, "", "", 0},
    {"ta_labela_disp_time", "", "TIME", false, "", "", 0},
    {"ta_labela_disp_left", "", "LEFT", false, "", "", 0},
    {"ta_labela_resetp", "", "RESET", false, "", "", 0},
    {"ta_labela_bendp", "", "BEND", false, "", "", 0},
    {"ta_labela_loopresize", "", "RESIZE", false, "", "", 0},
    {"ta_labela_loopinend", "", "IN/END", false, "", "", 0},
    {"ta_labela_loopout", "", "OUT", false, "", "", 0},
    {"ta_labela_cuepoints", "", "CUE POINTS", false, "", "", 0},
    {"ta_labela_endpoint", "", "END POINT", false, "", "", 0},
    {"ta_labela_loopbeats", "", "LOOP BEATS", false, "", "", 0},
    {"ta_labela_cp", "", "CUE-PLAY", false, "", "", 0},
    {"ta_labela_cue", "", "CUE", false, "", "", 0},
    {"ta_labela_pp", "", "PLAY-PAUSE", false, "", "", 0},
    {"ta_labela_loadnext", "", "NEXT", false, "", "", 0},
    {"ta_labela_filterlow", "", "LOW", false, "", "", 0},
    {"ta_labela_filterhigh", "", "HIGH", false, "", "", 0},
    {"ta_labela_eqlow", "", "LOW", false, "", "", 0},
    {"ta_labela_eqmid", "", "MID", false, "", "", 0},
    {"ta_labela_eqhigh", "", "HIGH", false, "", "", 0},
    {"ta_labelb_pitch", "", "PITCH", false, "", "", 0},
    {"ta_labelb_disp_pitch", "", "PITCH", false, "", "", 0},
    {"ta_labelb_disp_bpm", "", "BPM", false, "", "", 0},
    {"ta_labelb_disp_time", "", "TIME", false, "", "", 0},
    {"ta_labelb_disp_left", "", "LEFT", false, "", "", 0},
    {"ta_labelb_resetp", "", "RESET", false, "", "", 0},
    {"ta_labelb_bendp", "", "BEND", false, "", "", 0},
    {"ta_labelb_loopresize", "", "RESIZE", false, "", "", 0},
    {"ta_labelb_loopinend", "", "IN/END", false, "", "", 0},
    {"ta_labelb_loopout", "", "OUT", false, "", "", 0},
    {"ta_labelb_cuepoints", "", "CUE POINTS", false, "", "", 0},
    {"ta_labelb_endpoint", "", "END POINT", false, "", "", 0},
    {"ta_labelb_loopbeats", "", "LOOP BEATS", false, "", "", 0},
    {"ta_labelb_cp", "", "CUE-PLAY", false, "", "", 0},
    {"ta_labelb_cue", "", "CUE", false, "", "", 0},
    {"ta_labelb_pp", "", "PLAY-PAUSE", false, "", "", 0},
    {"ta_labelb_loadnext", "", "NEXT", false, "", "", 0},
    {"ta_labelb_filterlow", "", "LOW", false, "", "", 0},
    {"ta_labelb_filterhigh", "", "HIGH", false, "", "", 0},
    {"ta_labelb_eqlow", "", "LOW", false, "", "", 0},
    {"ta_labelb_eqmid", "", "MID", false, "", "", 0},
    {"ta_labelb_eqhigh", "", "HIGH", false, "", "", 0},
}};

// Copies each row's keyword in row order, so keyword i and action i always come from the same row.
template <typename Row, size_t N>
constexpr std::array<std::string_view, N> KeywordsOf(const std::array<Row, N> &rows)
{
    std::array<std::string_view, N> keywords{};
    for (size_t i = 0; i < N; ++i)
        keywords[i] = rows[i].keyword;
    return keywords;
}

// A linear search that returns -1 when the keyword is absent. With a duplicate keyword the first
// row wins.
template <size_t N> int FindKeyword(const std::array<std::string_view, N> &table, std::string_view keyword)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i] == keyword)
            return static_cast<int>(i);
    return -1;
}

// The published slider positions the engine reads. The cells outlive every action
// object, so a reader on the audio thread can never meet a freed object.
class TActionFaderPositions final : public TFaderPositions {
public:
    // An index outside the table reads 0 instead of memory past the array. Each cell is loaded on
    // its own, with no ordering against other data.
    int GetSliderPosition(int index) const noexcept override
    {
        if (index < 0 || index >= SliderActionCount)
            return 0;
        return cells[index].load(std::memory_order_relaxed);
    }
    // Zero until CreateActions seeds each cell with its slider's starting position.
    std::array<std::atomic<int>, SliderActionCount> cells{};
};

// A namespace-scope object, so the cells stay valid after FreeActions has destroyed every action.
TActionFaderPositions g_faderPositions;

} // namespace

// Keyword tables in row order; index i of each one matches index i of its action array.
const std::array<std::string_view, ButtonActionCount> ButtonKeywords = KeywordsOf(ButtonRows);
const std::array<std::string_view, SliderActionCount> SliderKeywords = KeywordsOf(SliderRows);
const std::array<std::string_view, BeatDisplayActionCount> BeatDisplayKeywords = KeywordsOf(BeatDisplayRows);
const std::array<std::string_view, TextActionCount> TextKeywords = KeywordsOf(TextRows);
// The drop areas have no row table, so their order here, "decka" and then "deckb", is also the
// order of DropActions.
const std::array<std::string_view, DropActionCount> DropAreaKeywords = {"decka", "deckb"};

// Empty until CreateActions fills them, and empty again after FreeActions.
std::array<std::unique_ptr<TButtonAction>, ButtonActionCount> ButtonActions;
std::array<std::unique_ptr<TSliderAction>, SliderActionCount> SliderActions;
std::array<std::unique_ptr<TBeatDisplayAction>, BeatDisplayActionCount> BeatDisplayActions;
std::array<std::unique_ptr<TTextAction>, TextActionCount> TextActions;
std::array<std::unique_ptr<TDropAction>, DropActionCount> DropActions;

// Each returns the row index for a keyword, or -1, for use as an index into the matching action
// array.
int FindButtonAction(std::string_view keyword) { return FindKeyword(ButtonKeywords, keyword); }
int FindSliderAction(std::string_view keyword) { return FindKeyword(SliderKeywords, keyword); }
int FindBeatDisplayAction(std::string_view keyword) { return FindKeyword(BeatDisplayKeywords, keyword); }
int FindTextAction(std::string_view keyword) { return FindKeyword(TextKeywords, keyword); }
int FindDropAreaAction(std::string_view keyword) { return FindKeyword(DropAreaKeywords, keyword); }

// Only later lookups use the new callback. Hints already given to controls keep their old text
// until the next UpdateHint or Bind.
void SetActionUIStrings(TUIStringLookup lookup) { g_uiStrings = std::move(lookup); }
void SetDisplayLengthSink(TDisplayLengthSink sink) { g_displayLength = std::move(sink); }

// ---- TButtonAction -------------------------------------------------------------------

TButtonAction::TButtonAction(std::string hint, bool selected, bool hoverLock, TControlHandler leftDown,
                             TControlHandler leftUp, TControlHandler rightDown, TControlHandler rightUp)
    : hint_(std::move(hint)), selected_(selected), hoverLock_(hoverLock), leftDown_(std::move(leftDown)),
      leftUp_(std::move(leftUp)), rightDown_(std::move(rightDown)), rightUp_(std::move(rightUp))
{
}

// A null control leaves the action unbound and unchanged. Otherwise the stored hint, label, tag,
// states and all four handlers go into the control before the action records it, and from then on
// the getters read the control.
void TButtonAction::Bind(int buttonIndex, ISkinButton *button)
{
    if (!button)
        return;
    button->SetHint(HintWithShortcut(hint_, shortcutText_));
    button->SetLabel(label_);
    button->SetTag(tag_);
    button->SetSelected(selected_);
    button->SetHoverLock(hoverLock_);
    button->SetOnLeftDown(leftDown_);
    button->SetOnLeftUp(leftUp_);
    button->SetOnRightDown(rightDown_);
    button->SetOnRightUp(rightUp_);
    index_ = buttonIndex;
    control_ = button;
}

// Copies the control's current selected state, hover lock, tag and label back before forgetting
// it, so a later Bind to another skin's button shows the same. The hint and handlers live only in
// the action, so they need no copy.
void TButtonAction::Unbind()
{
    if (control_) {
        selected_ = control_->GetSelected();
        hoverLock_ = control_->GetHoverLock();
        tag_ = control_->GetTag();
        label_ = control_->GetLabel();
    }
    index_ = -1;
    control_ = nullptr;
}

void TButtonAction::SetHint(const std::string &hint)
{
    hint_ = hint;
    UpdateHint();
}

void TButtonAction::SetShortcutText(const std::string &text)
{
    shortcutText_ = text;
    UpdateHint();
}

// An unbound action only stores the hint; a control receives it at its next Bind.
void TButtonAction::UpdateHint()
{
    if (control_)
        control_->SetHint(HintWithShortcut(hint_, shortcutText_));
}

// Getters prefer the bound control, since the control can change its own tag, label or state
// without the action being told.
int TButtonAction::GetTag() const { return control_ ? control_->GetTag() : tag_; }

void TButtonAction::SetTag(int tag)
{
    tag_ = tag;
    if (control_)
        control_->SetTag(tag);
}

// The label is stored even while bound, so it is still there if the control is gone without an
// Unbind; Unbind replaces it with the control's label.
void TButtonAction::SetLabel(const std::string &label)
{
    label_ = label;
    if (control_)
        control_->SetLabel(label);
}

std::string TButtonAction::GetLabel() const { return control_ ? control_->GetLabel() : label_; }
// An unbound button reports its position as 0, 0.
int TButtonAction::GetLeft() const { return control_ ? control_->GetLeft() : 0; }
int TButtonAction::GetTop() const { return control_ ? control_->GetTop() : 0; }
bool TButtonAction::GetSelected() const { return control_ ? control_->GetSelected() : selected_; }

// Same pattern for selected and hover lock: stored in the action, then passed on to a bound
// control.
void TButtonAction::SetSelected(bool selected)
{
    selected_ = selected;
    if (control_)
        control_->SetSelected(selected);
}

bool TButtonAction::GetHoverLock() const { return control_ ? control_->GetHoverLock() : hoverLock_; }

void TButtonAction::SetHoverLock(bool lock)
{
    hoverLock_ = lock;
    if (control_)
        control_->SetHoverLock(lock);
}

bool TButtonAction::MidiMatches(uint8_t channel, uint8_t note) const
{
    // A note byte is 0..255, so the unbound note -1 never matches.
    return MidiNote == note && ChannelMatches(MidiChannel, channel);
}

// Matching input is claimed (true) even when no control is bound, so the caller can stop looking
// for another action; only a bound control is pressed.
bool TButtonAction::MidiNoteOn(uint8_t channel, uint8_t note)
{
    if (!MidiMatches(channel, note))
        return false;
    if (control_)
        control_->Press();
    return true;
}

// Released through the same matching as NoteOn, so a note that pressed a control also releases it.
bool TButtonAction::MidiNoteOff(uint8_t channel, uint8_t note)
{
    if (!MidiMatches(channel, note))
        return false;
    if (control_)
        control_->Release();
    return true;
}

// KeyCode 0 means no key is assigned. The modifiers must match exactly, so Ctrl+Shift+K does not
// trigger an action bound to Ctrl+K.
bool TButtonAction::KeyDown(uint16_t key, uint8_t modifiers)
{
    if (KeyCode == 0 || key != KeyCode || modifiers != KeyModifiers)
        return false;
    if (control_)
        control_->Press();
    return true;
}

bool TButtonAction::KeyUp(uint16_t key)
{
    // The modifiers are ignored: a key let go after its modifier still releases.
    if (KeyCode == 0 || key != KeyCode)
        return false;
    if (control_)
        control_->Release();
    return true;
}

// ---- TSliderAction -------------------------------------------------------------------

TSliderAction::TSliderAction(std::string hint, int minimum, int maximum, int position, int keyStepFactor,
                             TControlHandler change, TControlHandler track, TControlHandler release)
    : KeyStepFactor(keyStepFactor), hint_(std::move(hint)), position_(position), minimum_(minimum),
      maximum_(maximum), change_(std::move(change)), track_(std::move(track)), release_(std::move(release)),
      published_(position)
{
}

// round_, linear_ and knob_ record which kind of control is bound: only a linear slider takes the
// marker, and only a knob takes Fine.
void TSliderAction::Bind(int sliderIndex, ISkinSlider *slider)
{
    if (!slider)
        return;
    round_ = false;
    slider->SetHint(HintWithShortcut(hint_, shortcutText_));
    slider->SetMin(minimum_);
    slider->SetMax(maximum_);
    slider->SetPosition(position_);
    slider->SetMarker(marker_);
    linear_ = slider;
    knob_ = nullptr;
    BindCommon(sliderIndex, slider);
}

// The knob counterpart of the linear Bind: it sets the same range and position, then Fine instead
// of the marker.
void TSliderAction::Bind(int knobIndex, ISkinRoundSlider *knob)
{
    if (!knob)
        return;
    round_ = true;
    knob->SetHint(HintWithShortcut(hint_, shortcutText_));
    knob->SetMin(minimum_);
    knob->SetMax(maximum_);
    knob->SetPosition(position_);
    knob->SetFine(Fine);
    linear_ = nullptr;
    knob_ = knob;
    BindCommon(knobIndex, knob);
}

// The handlers go in after the values, so binding itself calls none of them. Every
// position change of the control passes through ControlChanged first, which keeps the
// published copy equal to what the control shows.
void TSliderAction::BindCommon(int index, ISkinSliderControl *control)
{
    // The wrapper captures this, a copy of change_ and the control it was set on, so
    // ControlChanged can tell a stale control from the bound one before the row's own change
    // handler runs.
    control->SetOnChange([this, control, change = change_](ISkinControl &sender) {
        ControlChanged(*control);
        if (change)
            change(sender);
    });
    control->SetOnTrack(track_);
    control->SetOnRelease(release_);
    control->SetTag(tag_);
    control->SetEnabled(enabled_);
    index_ = index;
    control_ = control;
    // Publishes the position the control reports, not position_, so the published value matches
    // the control from the moment of binding.
    Publish(control->GetPosition());
}

void TSliderAction::ControlChanged(ISkinSliderControl &control)
{
    // A control left behind by an unbind (or a second control with the same keyword)
    // must not overwrite the position of the one bound now.
    if (control_ == &control)
        Publish(control.GetPosition());
}

// Keeps range, position, tag and, for a knob, Fine for the next Bind, and republishes the final
// position so the engine keeps the value the control last showed.
void TSliderAction::Unbind()
{
    if (control_) {
        minimum_ = control_->GetMin();
        maximum_ = control_->GetMax();
        position_ = control_->GetPosition();
        tag_ = control_->GetTag();
        if (knob_)
            Fine = knob_->GetFine();
        Publish(position_);
    }
    index_ = -1;
    control_ = nullptr;
    linear_ = nullptr;
    knob_ = nullptr;
}

void TSliderAction::SetHint(const std::string &hint)
{
    hint_ = hint;
    UpdateHint();
}

void TSliderAction::SetShortcutText(const std::string &text)
{
    shortcutText_ = text;
    UpdateHint();
}

void TSliderAction::UpdateHint()
{
    if (control_)
        control_->SetHint(HintWithShortcut(hint_, shortcutText_));
}

int TSliderAction::GetPosition() const { return control_ ? control_->GetPosition() : position_; }

// position_ is stored even while bound, but Unbind overwrites it with the control's position.
void TSliderAction::SetPosition(int position)
{
    position_ = position;
    if (control_)
        control_->SetPosition(position); // its change event publishes
    else
        Publish(position);
}

// A knob has no marker: the value is kept and reaches a linear slider at its next Bind.
void TSliderAction::SetMarker(int marker)
{
    marker_ = marker;
    if (linear_)
        linear_->SetMarker(marker);
}

int TSliderAction::GetMin() const { return control_ ? control_->GetMin() : minimum_; }

// The range is only stored and passed on here; the published position changes only when the
// control reports a new position through its change event.
void TSliderAction::SetMin(int value)
{
    minimum_ = value;
    if (control_)
        control_->SetMin(value);
}

int TSliderAction::GetMax() const { return control_ ? control_->GetMax() : maximum_; }

void TSliderAction::SetMax(int value)
{
    maximum_ = value;
    if (control_)
        control_->SetMax(value);
}

int TSliderAction::GetTag() const { return control_ ? control_->GetTag() : tag_; }

// Unbind does not copy the enabled state back, so the stored value is the one the next Bind
// applies.
void TSliderAction::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    if (control_)
        control_->SetEnabled(enabled);
}

void TSliderAction::SetTag(int tag)
{
    tag_ = tag;
    if (control_)
        control_->SetTag(tag);
}

// Points the action at a shared cell and copies the last published value into it at once, so the
// cell holds the starting position before any control is bound. A nullptr stops further writes to
// any cell.
void TSliderAction::PublishTo(std::atomic<int> *cell)
{
    cell_ = cell;
    if (cell_)
        cell_->store(published_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// published_ keeps the last value even without a cell, which lets a later PublishTo seed a new
// cell.
void TSliderAction::Publish(int position)
{
    published_.store(position, std::memory_order_relaxed);
    if (cell_)
        cell_->store(position, std::memory_order_relaxed);
}

// The step is the range divided by 40 × KeyStepFactor, rounded half to even, and at least 1.
// Pitch: 4800 / 400 = 12 per key press. Crossfader: 127 / 80 = 1.5875, rounded to 2. Eq low: 28 /
// 80 = 0.35, rounded to 0 and raised to 1.
void TSliderAction::StepBy(int direction)
{
    const int64_t minimum = GetMin();
    const int64_t maximum = GetMax();
    // The 32-bit rounding saturates, so even a zero factor cannot overflow the step.
    int64_t step = RoundHalfEven(static_cast<double>(maximum - minimum) / (KeyStepFactor * 40.0));
    if (step < 1)
        step = 1;
    // Computed in 64 bits so that position plus step cannot overflow before the value is clamped
    // to the range.
    int64_t position = GetPosition() + direction * step;
    position = std::min(position, maximum);
    // Clamped after the step, so a press at either end leaves the position where it is, though
    // SetPosition is still called.
    position = std::max(position, minimum);
    SetPosition(static_cast<int>(position));
}

bool TSliderAction::KeyDecrease(uint16_t key, uint8_t modifiers)
{
    // Decrease and increase each have their own key and modifiers, with 0 meaning no key; a match
    // is claimed even while unbound.
    if (DecreaseKey == 0 || key != DecreaseKey || modifiers != DecreaseModifiers)
        return false;
    StepBy(-1);
    return true;
}

bool TSliderAction::KeyIncrease(uint16_t key, uint8_t modifiers)
{
    if (IncreaseKey == 0 || key != IncreaseKey || modifiers != IncreaseModifiers)
        return false;
    StepBy(+1);
    return true;
}

// The controller number must match exactly, and the channel through ChannelMatches, where -1
// accepts any channel.
bool TSliderAction::MidiControl(uint8_t channel, uint8_t controller, uint8_t value, bool invert)
{
    if (MidiController != controller || !ChannelMatches(MidiChannel, channel))
        return false;
    // Inverting makes 0 act as 127 and 127 act as 0.
    if (invert)
        value = static_cast<uint8_t>(127 - value);
    // (value + 1) / 128 makes 127 the maximum exactly; 0 lands one step above the minimum.
    const double minimum = GetMin();
    const double maximum = GetMax();
    // On the crossfader (0..127): 127 gives 127·128/128 = 127, and 63 gives 63.5, which rounds
    // half to even to 64. On pitch (-2400..2400), 63 gives -2400 + 4800·64/128 = 0, the centre.
    SetPosition(RoundHalfEven(minimum + (maximum - minimum) * (value + 1) / 128.0));
    return true;
}

// ---- TBeatDisplayAction --------------------------------------------------------------

TBeatDisplayAction::TBeatDisplayAction(std::string hint, TControlHandler leftDown, TControlHandler leftUp,
                                       TControlHandler rightDown, TControlHandler rightUp, TMoveHandler move)
    : hint_(std::move(hint)), leftDown_(std::move(leftDown)), leftUp_(std::move(leftUp)),
      rightDown_(std::move(rightDown)), rightUp_(std::move(rightUp)), move_(std::move(move))
{
}

// Unlike the buttons and sliders, the display's hint goes in without a shortcut line.
void TBeatDisplayAction::Bind(int displayIndex, ISkinBeatDisplay *display)
{
    if (!display)
        return;
    // The length reported to the engine below is twice the width: a display 400 pixels wide
    // reports 800 values for its deck.
    display->SetHint(hint_);
    display->SetOnLeftDown(leftDown_);
    display->SetOnLeftUp(leftUp_);
    display->SetOnRightDown(rightDown_);
    display->SetOnRightUp(rightUp_);
    display->SetOnSpare(spare_);
    display->SetOnMove(move_);
    display->SetMode(mode_);
    display->SetBeatDifference(beatDifference_);
    index_ = displayIndex;
    control_ = display;
    // Two 16-bit values per pixel column.
    if (Deck >= 0 && g_displayLength)
        g_displayLength(Deck, 2 * display->GetWidth());
}

// Only an unbind of a bound display tells the sink, resetting that deck's length to
// kUnboundDisplayLength, so unbinding twice reports only once.
void TBeatDisplayAction::Unbind()
{
    const bool wasBound = control_ != nullptr;
    index_ = -1;
    control_ = nullptr;
    if (wasBound && Deck >= 0 && g_displayLength)
        g_displayLength(Deck, kUnboundDisplayLength);
}

// Beat and wave data for an unbound display are dropped, not kept for the next Bind, whereas mode
// and beat difference are stored.
void TBeatDisplayAction::SetBeatData(TDisplayData data)
{
    if (control_)
        control_->SetBeatData(data);
}

void TBeatDisplayAction::SetWaveData(TDisplayData data)
{
    if (control_)
        control_->SetWaveData(data);
}

void TBeatDisplayAction::SetMode(uint8_t mode)
{
    mode_ = mode;
    if (control_)
        control_->SetMode(mode);
}

void TBeatDisplayAction::SetBeatDifference(int difference)
{
    beatDifference_ = difference;
    if (control_)
        control_->SetBeatDifference(difference);
}

void TBeatDisplayAction::SetHint(const std::string &hint)
{
    hint_ = hint;
    if (control_)
        control_->SetHint(hint);
}

// ---- TTextAction ---------------------------------------------------------------------

TTextAction::TTextAction(std::string hint, std::string defaultText, bool shorten, TControlHandler leftDown,
                         TControlHandler leftUp, TControlHandler rightDown, TControlHandler rightUp)
    : text_(std::move(defaultText)), hint_(std::move(hint)), shorten_(shorten), leftDown_(std::move(leftDown)),
      leftUp_(std::move(leftUp)), rightDown_(std::move(rightDown)), rightUp_(std::move(rightUp))
{
}

// A null area leaves the action unchanged. Otherwise text, hint, shorten flag, tag and the four
// handlers go into the area.
void TTextAction::Bind(int areaIndex, ISkinTextArea *area)
{
    if (!area)
        return;
    area->SetText(text_);
    area->SetHint(hint_);
    area->SetShorten(shorten_);
    area->SetTag(tag_);
    area->SetOnLeftDown(leftDown_);
    area->SetOnLeftUp(leftUp_);
    area->SetOnRightDown(rightDown_);
    area->SetOnRightUp(rightUp_);
    index_ = areaIndex;
    control_ = area;
}

// Text and tag are copied back, so a song name or plugin name shown before a skin change reappears
// on the new skin's area.
void TTextAction::Unbind()
{
    if (control_) {
        text_ = control_->GetText();
        tag_ = control_->GetTag();
    }
    index_ = -1;
    control_ = nullptr;
}

std::string TTextAction::GetText() const { return control_ ? control_->GetText() : text_; }

// The control gets the text first; text_ also keeps it, though Unbind replaces it with whatever
// the control shows at that time.
void TTextAction::SetText(const std::string &text)
{
    if (control_)
        control_->SetText(text);
    text_ = text;
}

void TTextAction::SetHint(const std::string &hint)
{
    hint_ = hint;
    if (control_)
        control_->SetHint(hint);
}

int TTextAction::GetTag() const { return control_ ? control_->GetTag() : tag_; }

void TTextAction::SetTag(int tag)
{
    tag_ = tag;
    if (control_)
        control_->SetTag(tag);
}

// ---- TDropAction ---------------------------------------------------------------------

TDropAction::TDropAction(TControlHandler dropped) : dropped_(std::move(dropped)) {}

// The area receives the current handler; a SetDropHandler call after Bind replaces it on the area
// as well.
void TDropAction::Bind(int areaIndex, ISkinDropArea *area)
{
    if (!area)
        return;
    area->SetOnDropped(dropped_);
    index_ = areaIndex;
    control_ = area;
}

// CreateActions builds the drop actions with empty handlers, so a drop does nothing until a
// handler is set here.
void TDropAction::SetDropHandler(TControlHandler dropped)
{
    dropped_ = std::move(dropped);
    if (control_)
        control_->SetOnDropped(dropped_);
}

void TDropAction::Unbind()
{
    index_ = -1;
    control_ = nullptr;
}

// An unbound drop area reports -1 for every coordinate and size, unlike an unbound button, which
// reports 0.
int TDropAction::GetLeft() const { return control_ ? control_->GetLeft() : -1; }
int TDropAction::GetTop() const { return control_ ? control_->GetTop() : -1; }
int TDropAction::GetWidth() const { return control_ ? control_->GetWidth() : -1; }
int TDropAction::GetHeight() const { return control_ ? control_->GetHeight() : -1; }

// ---- Creation ------------------------------------------------------------------------

namespace {

// An empty name or a missing Click factory gives an empty handler, so the control is given none
// for that event.
TControlHandler ClickHandler(const TActionOperations &operations, std::string_view name)
{
    if (name.empty() || !operations.Click)
        return {};
    return operations.Click(name);
}

TMoveHandler MoveHandler(const TActionOperations &operations, std::string_view name)
{
    if (name.empty() || !operations.Move)
        return {};
    return operations.Move(name);
}

} // namespace

// Frees any earlier actions first, so a second call rebuilds every action from the tables with
// fresh state.
void CreateActions(const TActionOperations &operations)
{
    FreeActions();
    for (int i = 0; i < ButtonActionCount; ++i) {
        const TButtonRow &r = ButtonRows[i];
        ButtonActions[i] = std::make_unique<TButtonAction>(
            std::string(r.hint), r.selected, r.hoverLock, ClickHandler(operations, r.leftDown),
            ClickHandler(operations, r.leftUp), ClickHandler(operations, r.rightDown),
            ClickHandler(operations, r.rightUp));
        // Before any Bind, SetTag only stores the tag, which Bind then hands to the control.
        ButtonActions[i]->SetTag(r.tag);
    }
    for (int i = 0; i < SliderActionCount; ++i) {
        const TSliderRow &r = SliderRows[i];
        SliderActions[i] = std::make_unique<TSliderAction>(
            std::string(r.hint), r.minimum, r.maximum, r.position, r.keyStepFactor,
            ClickHandler(operations, r.change), ClickHandler(operations, r.track),
            ClickHandler(operations, r.release));
        // Slider i writes to cell i, which it seeds at once with the row's starting position, such
        // as 63 for the crossfader and 127 for each deck volume.
        SliderActions[i]->PublishTo(&g_faderPositions.cells[i]);
    }
    for (int i = 0; i < BeatDisplayActionCount; ++i) {
        const TBeatDisplayRow &r = BeatDisplayRows[i];
        BeatDisplayActions[i] = std::make_unique<TBeatDisplayAction>(
            std::string(r.hint), ClickHandler(operations, r.leftDown), ClickHandler(operations, r.leftUp),
            ClickHandler(operations, r.rightDown), ClickHandler(operations, r.rightUp),
            MoveHandler(operations, r.move));
        // The row index becomes the deck: row 0 is deck 0 and row 1 is deck 1, and Bind and Unbind
        // report display lengths under that number.
        BeatDisplayActions[i]->Deck = i;
    }
    for (int i = 0; i < TextActionCount; ++i) {
        const TTextRow &r = TextRows[i];
        // Text rows have no up columns, so both up handlers are empty for every text area.
        TextActions[i] = std::make_unique<TTextAction>(std::string(r.hint), std::string(r.text), r.shorten,
                                                       ClickHandler(operations, r.leftDown), TControlHandler(),
                                                       ClickHandler(operations, r.rightDown), TControlHandler());
        TextActions[i]->SetTag(r.tag);
    }
    for (int i = 0; i < DropActionCount; ++i)
        DropActions[i] = std::make_unique<TDropAction>(TControlHandler());
    // Hands the engine the cells only after every slider has seeded its own.
    SetFaderPositions(&g_faderPositions);
}

// Resets the arrays in type order. g_faderPositions outlives this and still holds the last
// published values.
void FreeActions()
{
    for (auto &a : ButtonActions)
        a.reset();
    for (auto &a : SliderActions)
        a.reset();
    for (auto &a : BeatDisplayActions)
        a.reset();
    for (auto &a : TextActions)
        a.reset();
    for (auto &a : DropActions)
        a.reset();
}
