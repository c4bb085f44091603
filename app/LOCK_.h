// TLockForm: the user-lock dialog. Start-up needs it to exist (it keeps the stored
// password and is shown in front when the program starts locked); what locking does
// is the lock code's.
//
// Threading: the user-interface thread only.
#pragma once

#include <QDialog>

class QLineEdit;
class QLabel;

class TLockForm : public QDialog {
    Q_OBJECT
public:
    explicit TLockForm(QWidget *Parent = nullptr);

    QLineEdit *pass1 = nullptr;
    QLineEdit *pass2 = nullptr; // the stored password
    QLabel *Message = nullptr;

    void ApplyLanguage();
    // Shows the dialog in front and disables the main window.
    void ShowLocked();

protected:
    void closeEvent(QCloseEvent *Event) override;
    void reject() override;
};

extern TLockForm *LockForm;
