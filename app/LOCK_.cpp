#include "app/LOCK_.h"

#include "app/MainFormUnit.h"
#include "app/QORLanguages.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TLockForm *LockForm = nullptr;

TLockForm::TLockForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("LockForm");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *layout = new QVBoxLayout(this);
    Message = new QLabel(this);
    pass1 = new QLineEdit(this);
    pass1->setEchoMode(QLineEdit::Password);
    pass2 = new QLineEdit(this);
    pass2->setEchoMode(QLineEdit::Password);
    pass2->hide();
    layout->addWidget(Message);
    layout->addWidget(pass1);
    layout->addWidget(pass2);
    ApplyLanguage();
}

void TLockForm::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(UIString("lock_windowtitle")));
    Message->setText(QString::fromStdString(UIString("lock_unlockmsg")));
}

void TLockForm::ShowLocked()
{
    if (MainForm)
        MainForm->setEnabled(false);
    show();
    raise();
    activateWindow();
}

// The dialog closes only at shut-down.
void TLockForm::closeEvent(QCloseEvent *Event)
{
    if (ClosingFlag)
        Event->accept();
    else
        Event->ignore();
}

void TLockForm::reject()
{
    if (ClosingFlag)
        QDialog::reject();
}
