// The BPM dialog: the user types a deck's tempo (75 to 150) and may lock it, so the
// beat analysis takes it as the song's tempo from then on.
//
// Threading: user-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// A whole decimal number from 75 to 150 and nothing else (no blanks, no sign, no
// trailing characters); nothing otherwise.
std::optional<int> ParseBPMEntry(std::string_view text);

// What the dialog does to the main window and its deck (1 deck A, 0 deck B, as stored).
struct TEditBPMHooks {
    std::function<void(bool enabled)> SetMainWindowEnabled;
    std::function<void(const std::string &text)> ShowMessage;
    // Selects or clears "decka_slow_bpm" / "deckb_slow_bpm".
    std::function<void(uint8_t deck, bool selected)> SelectSlowButton;
    // The deck's slow-BPM operation: takes the range from the slow button, restarts the
    // analysis, clears the deck's lock and unlights its edit button.
    std::function<void(uint8_t deck)> SlowBPM;
    // Sets the deck's BPMLocked and StoredBPM and lights "decka_edit_bpm" /
    // "deckb_edit_bpm" as locked.
    std::function<void(uint8_t deck, bool locked, int bpm)> StoreBPM;
    std::function<bool()> ClosingFlag;
    std::function<std::string(std::string_view key)> UIString;
};

class TEditBPMform : public QWidget {
public:
    explicit TEditBPMform(TEditBPMHooks hooks, QWidget *parent = nullptr);

    // Opened by the deck's edit-BPM operation.
    void Open(uint8_t deck, const std::string &caption, int value, bool locked);
    void ApplyLanguage();
    uint8_t Deck() const { return deck_; }

    void OKClick();
    void CancelClick();

    QLineEdit *ValueField();
    QCheckBox *LockBox();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    std::string Text(std::string_view key) const;
    void MakeWidgets();

    TEditBPMHooks hooks_;
    QLineEdit *value_ = nullptr; // the controls are made by MakeWidgets
    QCheckBox *lock_ = nullptr;
    QLabel *valueLabel_ = nullptr;
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
    uint8_t deck_ = 1;
};
