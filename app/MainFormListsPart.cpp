/*
 * Hosts the main window's song lists. It builds the list control, the search box, the desktop drop
 * target and the tag editor, and gives a TMainFormLists the hooks that reach Qt dialogs, the
 * mixer's preview player and the skin's sliders, buttons and drop areas. The main window then
 * drives it through the host interface: keys, settings, language, the tick, the save at exit and
 * the skin's browser tree. Skin operations and the pop-up menus are bound by name to list methods.
 * The search state is held both by Lists_ and by Form_.SearchTyping, so every path that starts or
 * ends a search updates both.
 */
#include "app/MainFormListsPart.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>

#include "app/ChooseFolder.h"
#include "app/MainFormLists.h"
#include "app/QORLanguages.h"
#include "app/TAGEditor.h"
#include "app/ZQDragDropExplorer.h"
#include "common/ZQReg.h"
#include "engine/QORmixer.h"
#include "skin/QORActions.h"
#include "skin/QORgraphics.h"
#include "skin/QORskinTreeNode.h"
#include "skin/ZQLista.h"

namespace {

// Answered by MainFormListsPart(): set by each constructor and cleared by a destructor only while
// it still points at that part, so destroying an older part never forgets a newer one.
TMainFormListsPart *gPart = nullptr;

QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string Text(std::string_view key)
{
    return UIString(key);
}

// Null when the skin has no such slider; Button does the same for buttons. Every caller tests for
// null, so a skin without "preview" or "ss_preview" makes those hooks do nothing.
TSliderAction *Slider(std::string_view keyword)
{
    const int i = FindSliderAction(keyword);
    return i >= 0 ? SliderActions[i].get() : nullptr;
}

TButtonAction *Button(std::string_view keyword)
{
    const int i = FindButtonAction(keyword);
    return i >= 0 ? ButtonActions[i].get() : nullptr;
}

// A button's hint as the language file gave it, else the English text.
std::string ButtonHint(std::string_view keyword, const char *english)
{
    const TButtonAction *b = Button(keyword);
    return b && !b->GetHint().empty() ? b->GetHint() : english;
}

} // namespace

// The window's search box: read-only and showing its prompt until the search starts.
class TSearchBox : public QLineEdit, public ISkinSearchBox {
public:
    explicit TSearchBox(QWidget *parent) : QLineEdit(parent)
    {
        setReadOnly(true);
        setFrame(false);
        // Only a click (or Space, through the window) starts typing here: with tab
        // focus the box would be the window's first focus child and take the keys at
        // every activation.
        setFocusPolicy(Qt::ClickFocus);
        // Stays hidden until the skin shows it through SetVisible.
        hide();
    }
    // Run when the box takes focus for a search (see focusInEvent); the part sets it to start the
    // search and copy the typing state into the form.
    std::function<void()> OnEnter;

    void SetBounds(const QRect &rect) override { setGeometry(rect); }
    void SetBackColor(TColor color) override
    {
        QPalette p = palette();
        p.setColor(QPalette::Base, ToQColor(color));
        setPalette(p);
    }
    void SetSearchFont(const TSkinFont &font) override
    {
        setFont(MakeSkinFont(font));
        QPalette p = palette();
        p.setColor(QPalette::Text, ToQColor(font.Color));
        // The prompt too: the style's own grey is unreadable on a dark skin's box.
        p.setColor(QPalette::PlaceholderText, ToQColor(font.Color));
        setPalette(p);
    }
    void SetVisible(bool visible) override { setVisible(visible); }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        // The focus coming back with the window's activation or after a menu is no
        // request to search.
        if (OnEnter && event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
            OnEnter();
    }
};

TMainFormListsPart *MainFormListsPart()
{
    return gPart;
}

// The order matters: Lists_ needs the list control, and the hooks are wired before LoadAllLists so
// that its message about damaged files reaches a dialog rather than an empty hook.
TMainFormListsPart::TMainFormListsPart(TMainForm &Form) : Form_(Form)
{
    gPart = this;
    ListControl_ = new TListeZQ(&Form);
    ListControl_->MultiplicatorTact = 5;
    ListControl_->UIText = [](const std::string &key) { return UIString(key); };
    ListControl_->hide();
    Lists_ = std::make_unique<TMainFormLists>(*ListControl_, DataFolder, ProgramFolder);
    SearchBox_ = new TSearchBox(&Form);
    SearchBox_->OnEnter = [this] {
        Lists_->SearchEnter();
        Form_.SearchTyping = Lists_->SearchTyping();
    };
    // textEdited fires only for the user's own typing, so texts set through SetSearchText or
    // EndSearch do not run a search.
    QObject::connect(SearchBox_, &QLineEdit::textEdited, SearchBox_,
                     [this](const QString &t) { Lists_->SearchChange(t.toStdString()); });
    Drops_ = new TDragDropExplorerZQ(&Form);
    // Drop points in the skin's coordinates (the skin lies in the middle of a maximised
    // window).
    Drops_->OnDropExplorer = [this](int32_t, const std::vector<std::string> &names, QPoint p) {
        // For example, with a content offset of (100, 50), a drop at window point (300, 200)
        // reaches the lists as (200, 150).
        p -= Form_.ContentOffset();
        Lists_->DropExplorerDropExplorer(names, p.x(), p.y());
    };
    Drops_->OnRowsDropped = [this](QPoint p) {
        p -= Form_.ContentOffset();
        Lists_->RowsDroppedAt(p.x(), p.y());
    };
    TTagEditorHooks tagHooks;
    // The editor's bool is ignored: the form works out its whole enabled state again.
    tagHooks.SetMainWindowEnabled = [this](bool) { Form_.UpdateEnabledState(); };
    tagHooks.ShowMessage = [](const std::string &t) { ShowMessageText(t); };
    tagHooks.ClosingFlag = [] { return ClosingFlag; };
    tagHooks.UIString = [](std::string_view key) { return UIString(key); };
    tagHooks.SongList = [this] { return ListControl_; };
    // A window of its own, not a child: the main window is disabled while it is open.
    TagEditor_ = new TfileTAG(std::move(tagHooks));
    // The callback gives y before x. PopupClick records the row first, so the menu's actions work
    // on the row that was clicked.
    ListControl_->OnPopupClickDreaptaOn = [this](int32_t row, int32_t, int32_t y, int32_t x) {
        Lists_->PopupClick(row);
        ShowListMenu(ListControl_->mapToGlobal(QPoint(x, y)));
    };
    WireHooks();
    Form.SetSongListHost(this);
    // The main window loads every song list when it is made.
    Lists_->LoadAllLists();
}

// The tag editor has no Qt parent, so it is deleted here; the other widgets were made with the
// form as their parent.
TMainFormListsPart::~TMainFormListsPart()
{
    if (gPart == this)
        gPart = nullptr;
    Form_.SetSongListHost(nullptr);
    delete TagEditor_;
}

// LoadInDeck, OpenDocument and WriteFile are not set here, so they keep whatever they hold when
// the part is made.
void TMainFormListsPart::WireHooks()
{
    TListHooks &h = Lists_->Hooks;
    h.UIString = [](const std::string &key) { return UIString(key); };
    h.ShowMessage = [](const std::string &t) { ShowMessageText(t); };
    h.Confirm = [](const std::string &t) { return ConfirmOkCancel(t); };
    h.Inform = [](const std::string &t) { ShowMessageText(t, mkInformation); };
    h.AskInformation = [](const std::string &t) { return ConfirmOkCancel(t, mkInformation); };
    h.InputBox = [this](const std::string &title, const std::string &prompt, std::string &value) {
        bool ok = false;
        // Value is both the starting text and the answer; on Cancel it is left as it was and false
        // is answered.
        const QString v = QInputDialog::getText(&Form_, Q(title), Q(prompt), QLineEdit::Normal, Q(value), &ok);
        if (ok)
            value = v.toStdString();
        return ok;
    };
    h.ShowTagEditor = [this](const std::string &path, int32_t) {
        TagEditor_->ApplyLanguage();
        TagEditor_->Open(path);
    };
    // With no mixer, open answers 0, which the lists treat as a song that failed to open.
    h.PreviewOpen = [](const std::string &path) -> int64_t { return ::Mixer ? ::Mixer->Preview.Load(path) : 0; };
    h.PreviewOn = [] { return ::Mixer && ::Mixer->PreviewOn.load(); };
    h.SetPreviewOn = [](bool on) {
        if (::Mixer)
            ::Mixer->PreviewOn.store(on);
        // The skin button's selected look follows the preview state even when there is no mixer.
        if (TButtonAction *b = Button("ss_preview"))
            b->SetSelected(on);
    };
    h.EnablePreviewSlider = [](bool on) {
        if (TSliderAction *s = Slider("preview"))
            s->SetEnabled(on);
    };
    // A slider needs a range of at least one step; one that did not open stays disabled.
    h.SetPreviewMax = [](int32_t max) {
        if (TSliderAction *s = Slider("preview"))
            s->SetMax(std::max(max, s->GetMin() + 1));
    };
    h.SetPreviewPosition = [](int32_t second) {
        if (TSliderAction *s = Slider("preview"))
            s->SetPosition(second);
    };
    h.PreviewSeek = [](int32_t second) {
        if (::Mixer)
            ::Mixer->Preview.Seek(second);
    };
    h.SetSearchText = [this](const std::string &t) { SearchBox_->setText(Q(t)); };
    // The box is editable only while a search runs; focus moves there so that typing reaches it.
    h.SetSearchEditable = [this](bool on) {
        SearchBox_->setReadOnly(!on);
        if (on)
            SearchBox_->setFocus();
    };
    h.DropArea = [](int deck, int32_t &left, int32_t &top, int32_t &width, int32_t &height) {
        // Deck 0 maps to "decka" and any other deck to "deckb"; an action whose BoundIndex is
        // negative counts as absent.
        const int i = FindDropAreaAction(deck == 0 ? "decka" : "deckb");
        if (i < 0 || !DropActions[i] || DropActions[i]->BoundIndex() < 0)
            return false;
        left = DropActions[i]->GetLeft();
        top = DropActions[i]->GetTop();
        width = DropActions[i]->GetWidth();
        height = DropActions[i]->GetHeight();
        return true;
    };
}

void TMainFormListsPart::AddOperations(TMainForm &Form)
{
    // Wraps a plain action in the form's operation signature and ignores the control that fired
    // it; the names must match the skin's operation names.
    auto op = [&Form](const char *name, std::function<void()> f) {
        Form.AddOperation(name, [f](ISkinControl &) { f(); });
    };
    // The lambdas hold a reference to *Lists_, so they must not be run after this part is gone.
    TMainFormLists &l = *Lists_;
    op("InsertSong", [&l] { l.InsertSong(); });
    op("InsertAllSongs", [&l] { l.InsertAllSongs(); });
    op("NewList", [&l] { l.NewList(); });
    op("DeleteList", [&l] { l.DeleteList(); });
    op("EditList", [&l] { l.EditList(); });
    op("ListExport", [&l] { l.ListExport(); });
    op("ClearButtonClick", [&l] { l.ClearButtonClick(); });
    op("RemoveButtonClick", [&l] { l.RemoveButtonClick(); });
    op("DragUpClick", [&l] { l.DragUpClick(); });
    op("DragDownClick", [&l] { l.DragDownClick(); });
    op("StopPreviewClick", [&l] { l.StopPreviewClick(); });
    op("next_search_buttonUnClick", [this] {
        // The search box's button: the typing starts there, then it finds the next match.
        if (!Lists_->SearchTyping())
            SearchBox_->setFocus();
        else
            Lists_->SearchNext(SearchBox_->text().toStdString());
    });
    op("AddDIR_to_plClick", [] {
        if (AddDirForm)
            AddDirForm->Open();
    });
    op("LoadButtonClick", [this] {
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        // Each extension appears in both cases so that case-sensitive file systems show both
        // spellings; Cancel gives an empty list and nothing is added.
        const QStringList files = QFileDialog::getOpenFileNames(
            &Form_, QString(), music,
            "Songs and playlists (*.mp3 *.ogg *.wav *.cda *.wma *.aif *.aiff *.au *.m4a *.mp4 *.m3u *.MP3 *.OGG "
            "*.WAV *.CDA *.WMA *.AIF *.AIFF *.AU *.M4A *.MP4 *.M3U)");
        std::vector<std::string> names;
        for (const QString &f : files)
            names.push_back(f.toStdString());
        if (!names.empty())
            Lists_->AddFiles(names);
    });
    Form.AddOperation("PREVIEW_POSTrack", [this](ISkinControl &) {
        if (TSliderAction *s = Slider("preview"))
            Lists_->PreviewTrack(s->GetPosition());
    });
    // Folders from the folder dialog go to the current list (0) with BPM lookup. The redraw comes
    // at once, but the rows arrive later from the adding thread.
    Form.AddFolderToList = [this](const std::string &folder, bool recursive) {
        if (recursive)
            Lists_->AddFolderRecursive(folder, true, 0);
        else
            Lists_->AddFolder(folder, true, 0);
        ListControl_->Redraw();
    };
}

// Clears both search flags, puts the prompt back in a read-only box and returns focus to the form,
// so that keys reach KeyDown again.
void TMainFormListsPart::EndSearch()
{
    Lists_->SearchLeave();
    Form_.SearchTyping = false;
    SearchBox_->setReadOnly(true);
    SearchBox_->setText(Q(Text("main_pressspace")));
    Form_.setFocus();
}

// True means the key was handled. While a search runs, keys other than Enter, Escape, Up and Down
// answer false so the box keeps them. Enter and Escape only end the search, while Up and Down end
// it and still move the cursor below.
bool TMainFormListsPart::KeyDown(TMainForm &, int Key, uint8_t Modifiers)
{
    TMainFormLists &l = *Lists_;
    TLista *list = ListControl_->GetList(0);
    if (!list)
        return false;
    const bool ctrl = Modifiers & kmCtrl;
    if (l.SearchTyping()) {
        if (Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Escape || Key == Qt::Key_Up ||
            Key == Qt::Key_Down) {
            EndSearch();
            if (Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Escape)
                return true;
        } else {
            return false;
        }
    }
    const int32_t row = list->SelectedRow();
    const int32_t count = list->RowCount();
    // Clamps to rows 1..count: on row 1, Up gives go(0), which stays on 1. An empty list is left
    // as it is.
    auto go = [&](int32_t r) {
        if (count > 0) {
            list->SetCursor(0, std::clamp(r, 1, count));
            ListControl_->Redraw();
        }
    };
    switch (Key) {
    case Qt::Key_Space:
        SearchBox_->setFocus();
        return true;
    case Qt::Key_Up:
        ctrl ? l.DragUpClick() : go(row - 1);
        return true;
    case Qt::Key_Down:
        ctrl ? l.DragDownClick() : go(row + 1);
        return true;
    case Qt::Key_3:
        // Only Alt alone, with a row selected; PopupClick sets the row that TagInfo acts on.
        if (Modifiers == kmAlt && row >= 1) {
            l.PopupClick(row);
            l.TagInfo();
            return true;
        }
        return false;
    case Qt::Key_Delete:
        ctrl ? l.ClearButtonClick() : l.RemoveButtonClick();
        return true;
    case Qt::Key_Insert:
        ctrl ? l.InsertAllSongs() : l.InsertSong();
        return true;
    case Qt::Key_A:
        if (ctrl) {
            l.InsertAllSongs();
            return true;
        }
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!ctrl && row >= 1) {
            list->SetCursor(1, row);
            ListControl_->Redraw();
        }
        // Enter is consumed even with Ctrl held or no row selected.
        return true;
    case Qt::Key_Home:
        go(1);
        return true;
    case Qt::Key_End:
        go(count);
        return true;
    case Qt::Key_PageUp:
        // With PageRows 20 and row 30, PageUp goes to 11 and PageDown to 49, before go clamps that
        // to the row count.
        go(std::max(1, row - list->PageRows + 1));
        return true;
    case Qt::Key_PageDown:
        go(std::min(count, row + list->PageRows - 1));
        return true;
    default:
        return false;
    }
}

bool TMainFormListsPart::KeyUp(TMainForm &, int Key, uint8_t)
{
    // Only the Menu key's release is taken; it opens the list's pop-up at the cursor.
    if (Key != Qt::Key_Menu)
        return false;
    ListControl_->PopupAtCursor();
    return true;
}

void TMainFormListsPart::ReadSettings(TMainForm &, TRegZQ &Reg)
{
    const int32_t last = Reg.ReadInteger("LastListSelected", 1);
    // A stored number outside 1..ListCount, such as a list deleted since, keeps the current list;
    // the default is list 1.
    if (last >= 1 && last <= ListControl_->ListCount())
        ListControl_->SetCurrentList(last);
    ShowCurrentListInBrowser();
    if (!Lists_->SearchTyping())
        SearchBox_->setText(Q(Text("main_pressspace")));
    // The placeholder shows only while the box is empty; otherwise the "press space" prompt is
    // shown unless a search is running.
    SearchBox_->setPlaceholderText(Q(Text("ls_search")));
}

void TMainFormListsPart::ApplyLanguage(TMainForm &)
{
    // The column captions of every list (the "#" column has no text to translate); the
    // current list's name column also counts its songs.
    static const std::pair<int32_t, const char *> captions[] = {
        {ColBpm, "tag_bpm"}, {ColGenre, "tag_genre"}, {ColComment, "tag_comment"}, {ColAlbum, "tag_album"},
        {ColPath, "tag_filename"}};
    for (int32_t i = 1; i <= ListControl_->ListCount(); ++i) {
        TLista &l = *ListControl_->GetList(i);
        if (TColoana *c = l.GetColumn(ColName))
            c->Caption = Text("tag_artist") + " - " + Text("tag_title");
        for (const auto &[column, key] : captions)
            if (TColoana *c = l.GetColumn(column))
                c->Caption = Text(key);
    }
    // Called after the captions are set again for every list.
    Lists_->RefreshCount();
    if (!Lists_->SearchTyping())
        SearchBox_->setText(Q(Text("main_pressspace")));
    SearchBox_->setPlaceholderText(Q(Text("ls_search")));
    SearchBox_->setToolTip(Q(Text("ls_search")));
}

void TMainFormListsPart::WriteSettings(TMainForm &, TRegZQ &Reg)
{
    // Read back by ReadSettings at the next start.
    Reg.WriteInteger("LastListSelected", ListControl_->CurrentList());
}

void TMainFormListsPart::MainTick(TMainForm &)
{
    ListControl_->Tick();
}

bool TMainFormListsPart::SaveFiles(TMainForm &)
{
    // The songs read so far are kept; the decks and the mixer are gone by now, and the
    // libraries go after this.
    Lists_->StopAdding();
    // False when a file could not be written, after the message that names it.
    return Lists_->SaveAllLists();
}

ISkinSongList *TMainFormListsPart::SongList()
{
    return ListControl_;
}

ISkinSearchBox *TMainFormListsPart::SearchBox()
{
    return SearchBox_;
}

std::unique_ptr<ISkinBrowserTree> TMainFormListsPart::CreateBrowserTree(QWidget *Parent, const TBrowserTreeSkin &Skin,
                                                                        const QImage &SkinBitmap)
{
    std::unique_ptr<TSKINTreeNode> tree = TSKINTreeNode::Create(Parent, ListControl_, Skin, SkinBitmap);
    // Without a tree, the lists keep a null browser.
    if (!tree)
        return nullptr;
    Lists_->SetBrowser(tree.get());
    ShowCurrentListInBrowser();
    // The skin's unload frees the tree: the lists must stop reaching it first.
    QObject::connect(tree.get(), &QObject::destroyed, ListControl_, [this] { Lists_->SetBrowser(nullptr); });
    tree->OnNodePopup = [this](TSKINTreeNode::TNodeMenu kind, QPoint at) { ShowNodeMenu(kind, at); };
    return tree;
}

void TMainFormListsPart::ShowCurrentListInBrowser()
{
    TSKINTreeNode *tree = Lists_->Browser();
    const TLista *list = ListControl_->GetList(ListControl_->CurrentList());
    if (tree && list)
        tree->SetSelectedRow(list->NodeId >= 0 ? tree->IndexOfId(list->NodeId) : -1);
}

void TMainFormListsPart::ListEndChange()
{
    Lists_->ListEndChange();
}

void TMainFormListsPart::DoDropList()
{
    Lists_->DoDropList();
}

void TMainFormListsPart::ShowListMenu(QPoint At)
{
    QMenu menu(&Form_);
    BuildListMenu(menu);
    // exec blocks until an item is chosen or the menu is dismissed, so the stack menu and the
    // captured references outlive its actions.
    menu.exec(At);
}

void TMainFormListsPart::BuildListMenu(QMenu &menu)
{
    TMainFormLists &l = *Lists_;
    menu.addAction(Q(Text("listmenu_preview")), [&l] { l.Preview(); });
    menu.addAction(Q(Text("listmenu_loaddecka")), [&l] { l.LoadInDeckA(); });
    menu.addAction(Q(Text("listmenu_loaddeckb")), [&l] { l.LoadInDeckB(); });
    QMenu *file = menu.addMenu(Q(Text("listmenu_fileoptions")));
    file->addAction(Q(Text("listmenu_physicaldelete")), [&l] { l.PhysicalDelete(); });
    file->addAction(Q(Text("listmenu_removealldead")), [&l] { l.RemoveDeadSongs(); });
    menu.addAction(Q(Text("listmenu_taginfo")), [&l] { l.TagInfo(); });
}

void TMainFormListsPart::ShowNodeMenu(int Kind, QPoint At)
{
    QMenu menu(&Form_);
    // A kind with no menu shows nothing.
    if (BuildNodeMenu(menu, Kind))
        menu.exec(At);
}

bool TMainFormListsPart::BuildNodeMenu(QMenu &menu, int Kind)
{
    TMainFormLists &l = *Lists_;
    switch (Kind) {
    case TSKINTreeNode::MenuPlaylist:
        menu.addAction(Q(Text("main_createnewlist")), [&l] { l.NewList(); });
        menu.addAction(Q(Text("main_editlist")), [&l] { l.EditList(); });
        // The language has no menu text of its own for this: the item takes the hint
        // of the button that does the same.
        menu.addAction(Q(ButtonHint("list_delete", "Delete List")), [&l] { l.DeleteList(); });
        menu.addAction(Q(Text("main_exportlist")), [&l] { l.ListExport(); });
        break;
    case TSKINTreeNode::MenuDatabase:
        menu.addAction(Q(Text("main_exportlist")), [&l] { l.ListExport(); });
        break;
    case TSKINTreeNode::MenuExplorer:
        // This item's text is fixed English, not taken from the language file.
        menu.addAction("Add to the database", [&l] { l.LV_AddtodatabaseClick(); });
        break;
    case TSKINTreeNode::MenuOthers:
        menu.addAction(Q(Text("main_createnewlist")), [&l] { l.NewList(); });
        break;
    default:
        return false;
    }
    return true;
}
