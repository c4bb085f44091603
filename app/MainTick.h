// The display tick's work for the decks, the mixer and the recording (35 ms, on the
// user-interface thread, never re-entered): open errors, beat and wave displays, level
// meters, BPM, time and loop texts, the settings of a freshly loaded song, position
// sliders, the beat-phase lamps, the recording drain, the clock and blink, the preview
// refill, the auto-DJ crossfade and starts, and the slow pitch resets. The scratch
// tick's work is the decks' own (TMainFormDeck::ScratchTick).
#pragma once

#include "app/MainFormUnit.h"
#include "app/MainTickRules.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TQORLevel;

// A deck's song name after its song failed to open: the file's name, then
// "main_fileisdamaged" (its closing colon left off).
std::string DamagedFileText(const std::string &Path);

// True when another paint of the meter at this level would draw what it already shows,
// so handing the level over would only repaint the same picture.
bool LevelMeterShows(const TQORLevel &Meter, double Db);

class TMainTick : public TMainFormPart {
public:
    void ResetState(TMainForm &Form) override;
    void MainTick(TMainForm &Form) override;

    // A level meter (0 deck A, 1 deck B, 2 master left, 3 master right) shows a value in
    // dB; empty: the main window's own meters show it.
    std::function<void(int Meter, double Db)> ShowLevel;
    // The wall clock's text "HH:MM:SS"; empty: the system clock.
    std::function<std::string()> ClockText;

    TTickClock Clock;
    int32_t PhaseOffset = 0;

private:
    // What was last handed to a deck's beat display. The display redraws on every hand-
    // over; a paused deck's arrays stay the same tick after tick, and handing them over
    // again would only repaint the same picture.
    struct TShownDisplay {
        uint32_t SkinGeneration = 0;
        int BoundIndex = -1;
        uint8_t Mode = 0;
        int BeatDifference = 0;
        std::vector<uint16_t> Beat, Wave;
        bool Valid = false;
    };
    void ShowDisplay(int Deck, TShownDisplay &Shown, int BeatDifference);
    std::array<TShownDisplay, 2> ShownDisplays_;
    // A deck's texts as last formatted, with what they were made from: on a paused deck
    // the same values come tick after tick, and formatting them again is most of the
    // tick's work. The text is still handed over each time (it is set only when it
    // differs from what the text area holds).
    template <class T>
    struct TFormatted {
        T Value{};
        std::string Text;
        bool Valid = false;
        template <class F>
        const std::string &Of(const T &NewValue, F Format)
        {
            if (!Valid || !(Value == NewValue)) {
                Text = Format(NewValue);
                Value = NewValue;
                Valid = true;
            }
            return Text;
        }
    };
    struct TDeckTexts {
        TFormatted<double> Bpm;
        TFormatted<int64_t> Elapsed, Remained;
    };
    std::array<TDeckTexts, 2> DeckTexts_;
    void TimeTexts(int Deck);
    void UpdateSyncDisplay();
    void AutoDjStep();
    bool Running_ = false;
};
