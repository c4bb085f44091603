/*
 * Parses a typed tempo and runs the BPM dialog, which acts on a deck only through its hooks. Open
 * makes the controls on first use, fills them from the caller's value and lock, shows the dialog
 * and disables the main window. OK checks the entry, then sets the slow-range button, runs the
 * slow-BPM operation and stores tempo and lock before re-enabling the main window; Cancel and Esc
 * only re-enable it and hide.
 */
#include "app/EditBPMunit.h"
#include "app/MainFormUnit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <charconv>

namespace {
constexpr int kMinBPM = 75;
constexpr int kMaxBPM = 150;
// Below this the deck analyses in its slow range.
constexpr int kSlowRangeBelow = 120;
} // namespace

std::optional<int> ParseBPMEntry(std::string_view text)
{
    // Refuses an empty entry and a leading minus, which from_chars would otherwise read.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Trailing text ("120x" stops at 'x'), an overflow, or a value outside 75..150 gives nothing;
    // 75 and 150 themselves pass.
    if (ec != std::errc() || end != text.data() + text.size() || v < kMinBPM || v > kMaxBPM)
        return std::nullopt;
    return v;
}

TEditBPMform::TEditBPMform(TEditBPMHooks hooks, QWidget *parent)
    : QWidget(parent, FixedDialogFlags), hooks_(std::move(hooks))
{
}

// The controls are made when the dialog is first opened: it is made at every start, and
// opened only when the user types a tempo.
void TEditBPMform::MakeWidgets()
{
    if (value_)
        return;
    value_ = new QLineEdit(this);
    value_->setMaxLength(8);
    lock_ = new QCheckBox(this);
    valueLabel_ = new QLabel(this);
    ok_ = new QPushButton(this);
    cancel_ = new QPushButton(this);
    auto *grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetFixedSize); // a fixed size: no frame offers to maximise it
    grid->addWidget(valueLabel_, 0, 0);
    grid->addWidget(value_, 0, 1);
    grid->addWidget(lock_, 1, 0, 1, 2);
    grid->addWidget(ok_, 2, 0);
    grid->addWidget(cancel_, 2, 1);
    // Typing a tempo means fixing it.
    connect(value_, &QLineEdit::textEdited, this, [this] { lock_->setChecked(true); });
    connect(ok_, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
    ApplyLanguage();
}

std::string TEditBPMform::Text(std::string_view key) const
{
    return hooks_.UIString ? hooks_.UIString(key) : std::string();
}

void TEditBPMform::ApplyLanguage()
{
    if (!value_)
        return; // MakeWidgets gives the controls their texts
    valueLabel_->setText(QString::fromStdString(Text("editbpm_bpmvalue")));
    lock_->setText(QString::fromStdString(Text("editbpm_bpmlock")));
    ok_->setText(QString::fromStdString(Text("ok")));
    cancel_->setText(QString::fromStdString(Text("cancel")));
}

void TEditBPMform::Open(uint8_t deck, const std::string &caption, int value, bool locked)
{
    MakeWidgets();
    deck_ = deck;
    setWindowTitle(QString::fromStdString(caption));
    // Filled anew at each open, so text left by a refused OK does not carry over.
    value_->setText(QString::number(value));
    lock_->setChecked(locked);
    ShowDialog(this);
    value_->setFocus();
    // Every hook is tested before its call, so an empty hook just skips that step.
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(false);
}

void TEditBPMform::OKClick()
{
    MakeWidgets();
    const std::optional<int> v = ParseBPMEntry(value_->text().toStdString());
    // A refused entry keeps the dialog open and the main window disabled; the message names the
    // accepted range.
    if (!v) {
        if (hooks_.ShowMessage)
            hooks_.ShowMessage(Text("entervalidnumber") + " (75-150)");
        return;
    }
    // The slow button is set from the value: 118 selects it, 120 and up clear it.
    const bool locked = lock_->isChecked();
    // The button first: the slow-BPM operation takes the deck's range from it.
    if (hooks_.SelectSlowButton)
        hooks_.SelectSlowButton(deck_, *v < kSlowRangeBelow);
    // SlowBPM clears the deck's lock, so StoreBPM must follow it for the chosen lock to hold.
    if (hooks_.SlowBPM)
        hooks_.SlowBPM(deck_);
    if (hooks_.StoreBPM)
        hooks_.StoreBPM(deck_, locked, *v);
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(true);
    hide();
}

void TEditBPMform::CancelClick()
{
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(true);
    hide();
}

QLineEdit *TEditBPMform::ValueField()
{
    MakeWidgets();
    return value_;
}

QCheckBox *TEditBPMform::LockBox()
{
    MakeWidgets();
    return lock_;
}

void TEditBPMform::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        CancelClick();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OKClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TEditBPMform::closeEvent(QCloseEvent *event)
{
    // Closing by the frame is refused unless ClosingFlag reports true, leaving OK and Cancel,
    // which re-enable the main window, as the ways out.
    if (hooks_.ClosingFlag && hooks_.ClosingFlag())
        event->accept();
    else
        event->ignore();
}
