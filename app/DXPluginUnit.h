// TEditPluginForm: the window in which "DXplg.dll" puts the property pages of one of
// its effects. The effect host hands the library this window when it loads an effect
// and shows it when the user edits the slot; the library sizes it by message 1570.
// Moving the window (or a page-tab change the library reports) asks the library to
// refresh the shown pages. One window, made at start, lives until shut-down.
//
// Threading: the user-interface thread only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

class TEditPluginForm : public QWidget {
public:
    // SetMainWindowEnabled: the main window is disabled while pages are shown and
    // enabled again when the window closes.
    explicit TEditPluginForm(std::function<void(bool)> SetMainWindowEnabled);

    // The slot (1..8) whose pages are shown; 0 for none.
    int32_t SlotNumber = 0;
    // The close: always allowed; enables the main window, hides the slot's pages.
    void FormCloseQuery();

protected:
    bool event(QEvent *Event) override;
    // Shown by the effect host's hook: made transient for the main window first, so it
    // stays above the disabled main window and takes the keyboard.
    void showEvent(QShowEvent *Event) override;
    void moveEvent(QMoveEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    // Opens below the row of the slot's controls on the main window (above it when the
    // screen has no room below), never over it: the user sees which slot is edited.
    void PlaceBesideRow();
    static constexpr int RowGap = 8;
    static constexpr int TitleBarAllowance = 32;
    // Asks the library to refresh the shown slot's pages ("changeplugintab").
    void RefreshTab();
    std::function<void(bool)> SetMainWindowEnabled_;
};
