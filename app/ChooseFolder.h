// The add-folder dialog: a tree of the real file system's folders and a box that asks
// for the sub-folders too. OK hands the chosen folder to the song-list operations.
//
// Threading: user-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QCheckBox;
class QFileSystemModel;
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
    QTreeView *tree_ = nullptr; // the controls are made by MakeWidgets
    QCheckBox *recurse_ = nullptr;
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
};
