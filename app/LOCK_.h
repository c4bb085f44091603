// The user lock: a small dialog that locks the main window until the password is typed
// again. The settings keep only a salted hash of the password ("LockPassword"); the
// clear text lives in the two password fields only while the user types, and is wiped
// from them (and from every copy the check made) as soon as OK has looked at it.
//
// Threading: user-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;

// What the lock reaches in the main window.
struct TLockHooks {
    std::function<void(bool enabled)> SetMainWindowEnabled;
    std::function<void()> SaveSettings;                        // writes "Locked" and "LockPassword"
    std::function<void(const std::string &text)> ShowInformation;
    std::function<bool()> ClosingFlag;                         // true only at shut-down
    std::function<std::string(std::string_view key)> UIString; // language texts
};

class TLOCK_K : public QWidget {
public:
    explicit TLOCK_K(TLockHooks hooks, QWidget *parent = nullptr);

    // The settings value "LockPassword": a stored hash is kept; a clear text (an old
    // settings file, or the default "PLOVER") is hashed at once, and the hash is what
    // StoredPassword answers from then on, so the next save upgrades the settings.
    void SetStoredPassword(const std::string &value);
    const std::string &StoredPassword() const { return storedHash_; }
    bool Locked() const { return locked_; }

    // The main window's lock menu items: the dialog in front, the main window disabled.
    void Open();
    // A start with "Locked" stored true: locked at once, no password asked.
    void LockAtStart();
    // Over the middle of the main window (where it is now).
    void CentreOverMainWindow();
    void ApplyLanguage();

    void OKClick();
    void CancelClick();

    // For tests: the two password fields.
    QLineEdit *PasswordField();
    QLineEdit *RetypeField();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void MakeWidgets();
    void EnterLocked();
    void LeaveLocked();
    std::string Text(std::string_view key) const;

    TLockHooks hooks_;
    QLineEdit *pass1_ = nullptr; // the fields are made by MakeWidgets
    QLineEdit *pass2_ = nullptr;
    QLabel *label_ = nullptr;
    QLabel *typeLabel_ = nullptr;
    QLabel *retypeLabel_ = nullptr;
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
    bool locked_ = false;
    std::string storedHash_;
};

// The program's one lock dialog, made at start-up.
extern TLOCK_K *LockForm;
