/*
 * Hosts an effect plug-in's property pages for the slot in SlotNumber. The plug-in drives the
 * window through window-message events: the size message resizes it, and a notify carrying a tab
 * change, like every move, asks the slot to refresh its pages. Showing makes it transient for the
 * main window, registers it there and places it by the slot's row; any close runs FormCloseQuery,
 * which re-enables the main window and hides the slot's pages.
 */
#include "app/DXPluginUnit.h"
#include "app/MainFormEffects.h"
#include "app/MainFormUnit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>

#include "engine/QOReffects.h"
#include "libs/DXplg/DXplgContract.h"

TEditPluginForm::TEditPluginForm(std::function<void(bool)> SetMainWindowEnabled)
    : QWidget(nullptr, FixedDialogFlags),
      SetMainWindowEnabled_(std::move(SetMainWindowEnabled))
{
    setWindowTitle("Edit Plugin");
    setFixedSize(452, 307); // the plug-in sets the size: no frame offers to maximise it
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(452 / 2, 307 / 2));
    }
}

void TEditPluginForm::RefreshTab()
{
    // 0 means no slot; a slot is refreshed only while its pages are shown.
    if (SlotNumber < 1 || SlotNumber > 8)
        return;
    TEffectPlugin *slot = EffectSlot(SlotNumber);
    if (slot && slot->Shown())
        slot->ChangeTab();
}

void TEditPluginForm::FormCloseQuery()
{
    if (SetMainWindowEnabled_)
        SetMainWindowEnabled_(true);
    if (SlotNumber >= 1 && SlotNumber <= 8)
        if (TEffectPlugin *slot = EffectSlot(SlotNumber); slot && slot->Shown())
            slot->HideProperties();
    hide();
}

bool TEditPluginForm::event(QEvent *Event)
{
    if (Event->type() == TWindowMessageEvent::EventType) {
        const auto *m = static_cast<TWindowMessageEvent *>(Event);
        // A window message that is neither the size nor the notify message is returned as
        // unhandled.
        if (m->Message == DxSizeMessage) {
            // WParam carries the width, LParam the height.
            setFixedSize(static_cast<int>(m->WParam), static_cast<int>(m->LParam));
            return true;
        }
        if (m->Message == WmNotify) {
            if (m->LParam == TcnSelChange)
                RefreshTab();
            return true;
        }
        return false;
    }
    return QWidget::event(Event);
}

void TEditPluginForm::showEvent(QShowEvent *Event)
{
    // Qt sends this before the window is mapped, so the owner is known at the map.
    SetDialogOwner(this, MainForm);
    if (MainForm)
        MainForm->WatchDialog(this);
    PlaceBesideRow();
    QWidget::showEvent(Event);
    raise();
    activateWindow();
}

void TEditPluginForm::PlaceBesideRow()
{
    const QRect row = EffectRowOnScreen(SlotNumber);
    QScreen *screen = MainForm ? MainForm->screen() : QGuiApplication::primaryScreen();
    if (row.isEmpty() || !screen)
        return;
    // The frame is not known before the first map: room is kept for a title bar.
    const QSize frame = frameGeometry().size().expandedTo(size() + QSize(0, TitleBarAllowance));
    const QRect room = screen->availableGeometry();
    // For example, a row ending at 400 puts the frame's top at 409, unless its bottom would then
    // pass the screen's.
    int y = row.bottom() + 1 + RowGap;
    if (y + frame.height() > room.bottom() + 1)
        y = row.top() - RowGap - frame.height(); // no room below the row: above it
    // Clamped so the frame's right edge stays on screen; the max keeps the upper bound from
    // falling left of the screen when the frame is wider than it.
    const int x = std::clamp(row.left(), room.left(), std::max(room.left(), room.right() + 1 - frame.width()));
    move(x, std::max(room.top(), y));
}

void TEditPluginForm::moveEvent(QMoveEvent *Event)
{
    QWidget::moveEvent(Event);
    RefreshTab();
}

void TEditPluginForm::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Escape) {
        close();
        Event->accept();
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TEditPluginForm::closeEvent(QCloseEvent *Event)
{
    FormCloseQuery();
    Event->accept();
}
