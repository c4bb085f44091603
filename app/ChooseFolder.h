// The add-folder dialog: its instruction, a tree of the real file system's folders and a
// box that asks for the sub-folders too. OK (or Enter) hands the chosen folder to the
// song-list operations. It first opens at the user's music folder.
//
// Threading: user-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QCheckBox;
class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

struct TAddDIRHooks {
    std::function<void(bool enabled)> SetMainWindowEnabled;
    // Adds the folder's songs to the current list (with its sub-folders when recursive).
    std::function<void(const std::string &folder, bool recursive)> AddFolder;
    std::function<bool()> ClosingFlag;
    std::function<std::string(std::string_view key)> UIString;
};

class TAddDIR : public QWidget {
public:
    // rootPath is the top of the tree ("/" in the program; a test folder in tests).
    explicit TAddDIR(TAddDIRHooks hooks, const QString &rootPath = "/", QWidget *parent = nullptr);

    // Where the dialog first opens: the user's music folder (the XDG one) when it
    // exists, else the home folder.
    static QString UserMusicFolder();

    void Open();
    void ApplyLanguage();
    // The folder the tree shows as chosen ("" for none).
    std::string ChosenFolder() const;
    void SelectFolder(const QString &path);

    void OKClick();
    void CancelClick();

    QCheckBox *RecurseBox();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    std::string Text(std::string_view key) const;
    void MakeWidgets();
    void ShowFolders();

    TAddDIRHooks hooks_;
    QString rootPath_;
    QFileSystemModel *model_ = nullptr; // made by ShowFolders
    QLabel *instruction_ = nullptr; // the controls are made by MakeWidgets
    QTreeView *tree_ = nullptr;
    QCheckBox *recurse_ = nullptr;
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
};
