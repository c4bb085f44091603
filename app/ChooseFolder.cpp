#include "app/ChooseFolder.h"
#include "app/MainFormUnit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeView>

TAddDIR::TAddDIR(TAddDIRHooks hooks, const QString &rootPath, QWidget *parent)
    : QWidget(parent, Qt::Dialog), hooks_(std::move(hooks)), rootPath_(rootPath)
{
    resize(360, 420);
    setWindowTitle(QString::fromStdString(Text("adddir_windowtitle")));
}

// The controls are made when the dialog is first needed: it is made at every start, and
// seldom opened.
void TAddDIR::MakeWidgets()
{
    if (tree_)
        return;
    instruction_ = new QLabel(this);
    instruction_->setWordWrap(true);
    tree_ = new QTreeView(this);
    tree_->setHeaderHidden(true);
    recurse_ = new QCheckBox(this);
    recurse_->setChecked(true);
    ok_ = new QPushButton(this);
    cancel_ = new QPushButton(this);
    auto *grid = new QGridLayout(this);
    grid->addWidget(instruction_, 0, 0, 1, 2);
    grid->addWidget(tree_, 1, 0, 1, 2);
    grid->addWidget(recurse_, 2, 0, 1, 2);
    grid->addWidget(ok_, 3, 0);
    grid->addWidget(cancel_, 3, 1);
    connect(ok_, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
    connect(tree_, &QTreeView::doubleClicked, this, [this] { OKClick(); });
    ApplyLanguage();
}

std::string TAddDIR::Text(std::string_view key) const
{
    return hooks_.UIString ? hooks_.UIString(key) : std::string();
}

void TAddDIR::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(Text("adddir_windowtitle")));
    if (!tree_)
        return; // MakeWidgets gives the controls their texts
    instruction_->setText(QString::fromStdString(Text("adddir_choose")));
    recurse_->setText(QString::fromStdString(Text("adddir_recurse")));
    ok_->setText(QString::fromStdString(Text("ok")));
    cancel_->setText(QString::fromStdString(Text("cancel")));
}

// The model is made, and starts reading (and watching) the file system, only once the
// tree is first needed: the dialog is made at every start, and seldom opened.
void TAddDIR::ShowFolders()
{
    MakeWidgets();
    if (model_)
        return;
    model_ = new QFileSystemModel(this);
    // Folders only; links to folders are shown (the walk itself never follows them).
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(rootPath_);
    tree_->setModel(model_);
    tree_->setRootIndex(model_->index(rootPath_));
    for (int c = 1; c < model_->columnCount(); ++c)
        tree_->hideColumn(c);
    // The folders are read in the background: each one read may move the chosen folder
    // down, and it is brought into view again.
    connect(model_, &QFileSystemModel::directoryLoaded, tree_, [this] {
        if (tree_->currentIndex().isValid())
            tree_->scrollTo(tree_->currentIndex());
    });
}

QString TAddDIR::UserMusicFolder()
{
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return !music.isEmpty() && QFileInfo(music).isDir() ? music : QDir::homePath();
}

void TAddDIR::Open()
{
    ShowFolders();
    // The first time (nothing chosen yet) at the music folder, below the tree's top;
    // later where the user left it.
    if (!tree_->currentIndex().isValid()) {
        const QString start = UserMusicFolder();
        if (start == rootPath_ || start.startsWith(rootPath_.endsWith('/') ? rootPath_ : rootPath_ + '/'))
            SelectFolder(start);
    }
    ShowDialog(this);
    tree_->setFocus();
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(false);
}

std::string TAddDIR::ChosenFolder() const
{
    if (!model_)
        return std::string();
    const QModelIndex index = tree_->currentIndex();
    return index.isValid() ? model_->filePath(index).toStdString() : std::string();
}

void TAddDIR::SelectFolder(const QString &path)
{
    ShowFolders();
    const QModelIndex index = model_->index(path);
    if (!index.isValid())
        return;
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
}

void TAddDIR::OKClick()
{
    MakeWidgets();
    const std::string folder = ChosenFolder();
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(true);
    hide();
    if (!folder.empty() && hooks_.AddFolder)
        hooks_.AddFolder(folder, recurse_->isChecked());
}

void TAddDIR::CancelClick()
{
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(true);
    hide();
}

QCheckBox *TAddDIR::RecurseBox()
{
    MakeWidgets();
    return recurse_;
}

void TAddDIR::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        CancelClick();
        return;
    }
    // The tree passes Enter on; the check box and the buttons take their own keys.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !cancel_->hasFocus()) {
        OKClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TAddDIR::closeEvent(QCloseEvent *event)
{
    if (hooks_.ClosingFlag && hooks_.ClosingFlag())
        event->accept();
    else
        event->ignore();
}
