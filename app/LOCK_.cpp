#include "app/LOCK_.h"
#include "app/MainFormUnit.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/PasswordHash.h"

namespace {

constexpr int kMaxPasswordLength = 30;
// Used when the settings hold no password yet.
constexpr const char *kDefaultPassword = "PLOVER";
// Its hash, made once with a fixed salt (the default is no secret), so that a start
// spends no time hashing it.
constexpr const char *kDefaultPasswordHash =
    "pbkdf2-sha256$120000$5a6f72766578206c6f636b2064656661$a887e792cfb6b094d1ad8ec23ba373f142043c44e40adb667446bf3ec85b4a39";

// Takes the field's text out as UTF-8 and wipes the field.
std::string TakeText(QLineEdit *field)
{
    QString text = field->text();
    QByteArray utf8 = text.toUtf8();
    std::string out(utf8.constData(), static_cast<size_t>(utf8.size()));
    text.fill(QChar(u'\0'));
    utf8.fill('\0');
    field->setText(QString(field->text().size(), QChar(u'\0')));
    field->clear();
    return out;
}

} // namespace

TLOCK_K *LockForm = nullptr;

TLOCK_K::TLOCK_K(TLockHooks hooks, QWidget *parent)
    : QWidget(parent, FixedDialogFlags), hooks_(std::move(hooks))
{
    storedHash_ = kDefaultPasswordHash;
    setWindowTitle(QString::fromStdString(Text("lock_windowtitle")));
}

// The fields are made when the dialog is first needed: it is made at every start and
// seldom opened.
void TLOCK_K::MakeWidgets()
{
    if (pass1_)
        return;
    pass1_ = new QLineEdit(this);
    pass2_ = new QLineEdit(this);
    for (QLineEdit *field : {pass1_, pass2_}) {
        field->setEchoMode(QLineEdit::Password);
        field->setMaxLength(kMaxPasswordLength);
    }
    // One line: a wrapped label in a grid is given the height of its first text, and the
    // message changes while the dialog is open (lock, then unlock), which cut its top.
    label_ = new QLabel(this);
    typeLabel_ = new QLabel(this);
    retypeLabel_ = new QLabel(this);
    ok_ = new QPushButton(this);
    cancel_ = new QPushButton(this);
    auto *grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetFixedSize); // a fixed size: no frame offers to maximise it
    grid->addWidget(label_, 0, 0, 1, 2);
    grid->addWidget(typeLabel_, 1, 0);
    grid->addWidget(pass1_, 1, 1);
    grid->addWidget(retypeLabel_, 2, 0);
    grid->addWidget(pass2_, 2, 1);
    grid->addWidget(ok_, 3, 0);
    grid->addWidget(cancel_, 3, 1);
    connect(ok_, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
    ok_->setDefault(true);
    ApplyLanguage();
}

std::string TLOCK_K::Text(std::string_view key) const
{
    return hooks_.UIString ? hooks_.UIString(key) : std::string();
}

void TLOCK_K::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(Text("lock_windowtitle")));
    if (!pass1_)
        return; // MakeWidgets gives the labels their texts
    typeLabel_->setText(QString::fromStdString(Text("lock_type")));
    retypeLabel_->setText(QString::fromStdString(Text("lock_retype")));
    label_->setText(QString::fromStdString(Text(locked_ ? "lock_unlockmsg" : "lock_lockmsg")));
    ok_->setText(QString::fromStdString(Text("ok")));
    cancel_->setText(QString::fromStdString(Text("cancel")));
}

void TLOCK_K::SetStoredPassword(const std::string &value)
{
    if (IsPasswordHash(value)) {
        storedHash_ = value;
        return;
    }
    if (value.empty() || value == kDefaultPassword) {
        storedHash_ = kDefaultPasswordHash;
        return;
    }
    std::string clear = value;
    std::string hash = HashPassword(clear);
    WipeString(clear);
    if (!hash.empty())
        storedHash_ = std::move(hash);
}

void TLOCK_K::CentreOverMainWindow()
{
    if (!MainForm)
        return;
    MakeWidgets();
    adjustSize();
    // The dialog itself, not its frame, goes over the middle: the frame is not known
    // before the first show, and the first show is placed like every later one.
    QRect placed = rect();
    placed.moveCenter(MainForm->frameGeometry().center());
    setGeometry(placed);
}

void TLOCK_K::Open()
{
    MakeWidgets();
    pass2_->clear();
    CentreOverMainWindow();
    ShowDialog(this);
    pass1_->setFocus();
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(false);
}

void TLOCK_K::LockAtStart()
{
    MakeWidgets();
    ShowDialog(this);
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(false);
    EnterLocked();
}

void TLOCK_K::EnterLocked()
{
    locked_ = true;
    label_->setText(QString::fromStdString(Text("lock_unlockmsg")));
    cancel_->setEnabled(false);
    pass2_->setEnabled(false);
    pass1_->clear();
    pass2_->clear();
    pass1_->setFocus();
}

void TLOCK_K::LeaveLocked()
{
    locked_ = false;
    label_->setText(QString::fromStdString(Text("lock_lockmsg")));
    cancel_->setEnabled(true);
    pass2_->setEnabled(true);
}

void TLOCK_K::OKClick()
{
    MakeWidgets();
    std::string typed = TakeText(pass1_);
    if (!locked_) {
        std::string retyped = TakeText(pass2_);
        const bool same = typed == retyped;
        std::string hash = same ? HashPassword(typed) : std::string();
        WipeString(typed);
        WipeString(retyped);
        if (!same) {
            if (hooks_.ShowInformation)
                hooks_.ShowInformation(Text("lock_retypedpasswrong"));
            return;
        }
        if (hash.empty()) {
            // No random salt could be had: lock with the password that was set before.
            if (hooks_.ShowInformation)
                hooks_.ShowInformation("The new lock password could not be stored (no random numbers from the "
                                       "system); the previous password stays in force.");
        } else {
            storedHash_ = std::move(hash);
        }
        EnterLocked();
        if (hooks_.SaveSettings)
            hooks_.SaveSettings();
        return;
    }
    const bool match = CheckPassword(typed, storedHash_);
    WipeString(typed);
    if (!match)
        return;
    LeaveLocked();
    if (hooks_.SaveSettings)
        hooks_.SaveSettings();
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(true);
    hide();
}

void TLOCK_K::CancelClick()
{
    if (locked_)
        return;
    MakeWidgets();
    pass1_->clear();
    pass2_->clear();
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(true);
    hide();
}

QLineEdit *TLOCK_K::PasswordField()
{
    MakeWidgets();
    return pass1_;
}

QLineEdit *TLOCK_K::RetypeField()
{
    MakeWidgets();
    return pass2_;
}

void TLOCK_K::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        CancelClick(); // does nothing while locked
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OKClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TLOCK_K::closeEvent(QCloseEvent *event)
{
    if (hooks_.ClosingFlag && hooks_.ClosingFlag())
        event->accept();
    else
        event->ignore();
}
