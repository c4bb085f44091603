// The main window's operations on its song lists: loading and saving every list with
// the list index "lists.ssa", making, renaming and deleting lists, filling lists from
// files, folders and M3U playlists, the song counter, marks, moving and removing rows,
// search as you type, copying rows to a list dropped on in the browser, deleting song
// files, removing dead rows, the list's pop-up menu, the preview controls and the HTML
// export "list.html".
//
// The main window owns one TMainFormLists, gives it the list control and (while a skin
// is loaded) the browser tree, and reaches its dialogs, decks and preview player
// through the hooks below; a hook left empty does nothing (questions answer Cancel).
// Main thread only, except the reading of songs being added (see "Adding songs").
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QTimer;
struct TSongAddState;
struct TSongInfoCache;
class TListeZQ;
class TLista;
class TSKINTreeNode;
struct TListJournal;

// A song row as read from its file: the cells of columns 2 to 7.
struct TSongRow {
    std::string ShownName, Bpm, Genre, Comment, Album, Path;
};

// One thing to add songs from: a song file, a playlist, a folder (alone or with its
// sub-folders, or a CD drive), or a dropped name that is any of these.
struct TSongSource {
    enum TKind { Song, Playlist, Folder, FolderTree, Dropped };
    TKind Kind = Song;
    std::string Path;
};

// One record of "lists.ssa" (514 bytes).
struct TListRecord {
    std::string Name;
    std::string SecondText;
    uint8_t Value1 = 0;
    uint8_t Value2 = 0;
};
constexpr size_t ListRecordBytes = 514;

void EncodeListRecord(const TListRecord &Record, uint8_t *Out);
TListRecord DecodeListRecord(const uint8_t *In);
// A text cut to at most Max bytes at a UTF-8 character boundary.
std::string CutUtf8(const std::string &Text, size_t Max);
// Upper case of a UTF-8 text (every script, not only ASCII).
std::string UpperUtf8(const std::string &Text);
// The file a line of an M3U playlist names, as this and other programs write them, or
// empty when the line names none that exists (and for comments and blank lines): a path,
// absolute or relative to Folder (the playlist's folder), with blanks or double quotes
// around it; a "file:///" or "file:/" URL; backslashes as folder separators when the
// name with them names no file; a drive path ("C:\...") as the longest end of it found
// below Folder; Latin-1 text when the line is not UTF-8 and its bytes as they stand name
// no file. The path answered has no "." or ".." steps.
std::string PlaylistLineFile(std::string Line, const std::string &Folder);
// The lines of a playlist file's bytes as UTF-8: UTF-8, or UTF-16 after its byte-order
// mark; lines end in LF, CR LF or CR.
std::vector<std::string> PlaylistLines(std::string Text);
// An HTML cell text: "&nbsp;" for an empty one, else with & < > " ' escaped.
std::string HtmlText(const std::string &Text);

// Columns of a song row.
enum : int32_t { ColNumber = 1, ColName = 2, ColBpm = 3, ColGenre = 4, ColComment = 5, ColAlbum = 6, ColPath = 7 };

// The look and the seven columns of a new list (also what "lists/default.lst" holds).
void SetupDefaultList(TLista &List);

struct TListHooks {
    // Language text of a key ("main_songs"); empty hook answers the key itself.
    std::function<std::string(const std::string &)> UIString;
    std::function<void(const std::string &)> ShowMessage;       // plain message, OK
    std::function<bool(const std::string &)> Confirm;           // warning, OK and Cancel
    std::function<void(const std::string &)> Inform;            // information box
    std::function<bool(const std::string &)> AskInformation;    // information, OK and Cancel
    std::function<bool(const std::string &Title, const std::string &Prompt, std::string &Value)> InputBox;
    // Loads a list row (or, with a file name, that file) into deck 0 (A) or 1 (B).
    std::function<void(int Deck, int32_t Row, const std::string &File)> LoadInDeck;
    std::function<void(const std::string &Path, int32_t Row)> ShowTagEditor;
    // Opens a written file with the desktop's handler; empty: QDesktopServices.
    std::function<void(const std::string &Path)> OpenDocument;
    // The preview player: open answers the song's length in bytes (0 when it failed).
    std::function<int64_t(const std::string &Path)> PreviewOpen;
    std::function<bool()> PreviewOn;
    std::function<void(bool)> SetPreviewOn;
    // The slider "preview", in seconds.
    std::function<void(bool)> EnablePreviewSlider;
    std::function<void(int32_t Max)> SetPreviewMax;
    std::function<void(int32_t Second)> SetPreviewPosition;
    std::function<void(int32_t Second)> PreviewSeek;
    // The search box.
    std::function<void(const std::string &)> SetSearchText;
    std::function<void(bool)> SetSearchEditable;
    // The skin area of deck 0's or deck 1's drop area; false when the skin has none.
    std::function<bool(int Deck, int32_t &Left, int32_t &Top, int32_t &Width, int32_t &Height)> DropArea;
    // Writes a whole file; empty: written atomically. Tests put failures in here.
    std::function<bool(const std::string &Path, const void *Data, size_t Size)> WriteFile;
};

class TMainFormLists {
public:
    TMainFormLists(TListeZQ &Lists, std::string DataFolder, std::string ProgramFolder);
    // Ends the adding of songs first (StopAdding).
    ~TMainFormLists();
    TMainFormLists(const TMainFormLists &) = delete;
    TMainFormLists &operator=(const TMainFormLists &) = delete;

    TListHooks Hooks;
    // The browser tree while a skin is loaded, else null.
    void SetBrowser(TSKINTreeNode *Browser) { browser_ = Browser; }
    TSKINTreeNode *Browser() const { return browser_; }
    TListeZQ &Lists() const { return lists_; }

    // Every list from "lists.ssa" and "listN.lst". Files that cannot be read or are
    // damaged are set aside as "<name>.damaged" and named in one message; the other
    // lists load.
    void LoadAllLists();
    // Empties the History, writes every ".lst" and then "lists.ssa", each through a
    // temporary copy; false (after one message naming the files) when one failed.
    bool SaveAllLists();
    // Writes what changed since the last write (the History aside), so that a crash or
    // a kill loses at most the edits since; called every few seconds. A failure is told
    // once per file through the file-problem handler.
    bool SaveChangedLists();

    void NewList();
    void DeleteList();
    void EditList();
    void ListExport();
    // Writes the HTML page of list n to Path.
    bool WriteListHtml(int32_t List, const std::string &Path);

    // Filling. List numbers count from 1; 0 means the current list.
    void SetSongRow(int32_t List, const std::string &Path, bool LookUpBpm, const std::string &Genre,
                    const std::string &Comment, const std::string &Album, const std::string &ShownName);
    void AddSong(const std::string &Path, bool LookUpBpm, int32_t List);
    std::string ReadSongInfoBPM(const std::string &Path);
    void LoadM3UFile(const std::string &Path);
    void AddFolder(const std::string &Folder, bool LookUpBpm, int32_t List);
    void AddFolderRecursive(const std::string &Folder, bool LookUpBpm, int32_t List);
    // The files chosen in the song file dialog.
    void AddFiles(const std::vector<std::string> &Files);
    void LV_AddtodatabaseClick();
    void ListEndChange();
    void DoDropList();
    void CopyRow(int32_t FromList, int32_t Row, int32_t ToList);
    void RefreshCount();

    // Adding songs. The files, folders and playlists given to LoadM3UFile, AddFolder,
    // AddFolderRecursive, AddFiles, LV_AddtodatabaseClick and the drops are read (tags,
    // BPM) on the adding thread, one request after the other, and their rows reach the
    // list that was meant when the request was made, as they are read: the window, the
    // decks and a recording stay live meanwhile. A list deleted meanwhile gets no more
    // rows. True while a request is still being read or its rows have not all arrived.
    bool Adding() const { return !adds_.empty(); }
    // Ends the adding (at exit): the rows read so far reach their lists, the rest is
    // left unread. Waits at most Bound for the adding thread; past it the thread is
    // left to end by itself, with what it uses kept alive (and said once on stderr).
    void StopAdding(std::chrono::milliseconds Bound = std::chrono::seconds(5));
    // Called on the adding thread before each song is read; tests slow reading here.
    void SetReadSeam(std::function<void(const std::string &Path)> Seam) { readSeam_ = std::move(Seam); }

    // Rows.
    void ClearButtonClick();
    void RemoveButtonClick();
    void InsertSong();
    void InsertAllSongs();
    void DragUpClick();
    void DragDownClick();
    void PhysicalDelete();
    void RemoveDeadSongs();

    // Search.
    void SearchEnter();
    void SearchChange(const std::string &Text);
    void SearchNext(const std::string &Text);
    // Enter, Escape, Up or Down ended the typing in the search box.
    void SearchLeave() { searchTyping_ = false; }
    bool SearchTyping() const { return searchTyping_; }
    // The first row from From on whose shown name holds the text, any case; -1 none (and
    // for an empty text).
    int32_t FindRow(const std::string &Text, int32_t From) const;

    // Pop-up menu and preview.
    void PopupClick(int32_t Row);
    int32_t PopupRow() const { return popupRow_; }
    void Preview();
    void LoadInDeckA();
    void LoadInDeckB();
    void TagInfo();
    void StopPreviewClick();
    void PreviewTrack(int32_t Second);
    // Files dropped from the desktop at a point of the main window: onto a deck's drop
    // area the first file loads there, elsewhere everything goes into the current list.
    void DropExplorerDropExplorer(const std::vector<std::string> &Files, int32_t X, int32_t Y);
    // List rows let go over a deck: the selected row of the current list loads there.
    void DroppedOnDeck(int Deck);
    // List rows let go at a point of the main window.
    void RowsDroppedAt(int32_t X, int32_t Y);
    // The mouse wheel over the main window.
    void Wheel(int32_t Delta, bool OverBrowser);

    // Whether a path names a song that is still there (CD tracks by their drive).
    static bool SongExists(const std::string &Path);

private:
    std::string T(const std::string &key) const;
    void Message(const std::string &text) const;
    bool Ask(const std::string &text) const;
    bool Write(const std::string &path, const std::vector<uint8_t> &bytes) const;
    std::string ListsFolder() const { return dataFolder_ + "/lists"; }
    std::string ListFile(int32_t i) const;
    // Loads list i from its file, or gives it the default look when it cannot; a damaged
    // or unreadable file is set aside and named in problems.
    // Image, when given, is read in place of the file.
    // A missing file goes to Missing when given, else it is named in problems.
    void LoadOneList(int32_t i, const std::string &path, std::vector<std::string> &problems,
                     const std::string *Image = nullptr, std::vector<std::string> *Missing = nullptr);
    void GiveDefaultLook(TLista &l);
    std::string SetAside(const std::string &path);
    // The highest N of the "listN.lst" files in the lists folder (0 when none).
    int32_t HighestListFile() const;
    std::vector<std::string> WriteLists(bool All);
    // The flag that TakeChanged reads, put on the list when it has none (set then, as
    // nothing is known of the list). It is also the list's identity: the one a file
    // was written for is kept in slotOwner_.
    std::shared_ptr<bool> ChangeFlag(TLista &l);
    // The list whose identity (ChangeFlag) is Flag; null when it was deleted.
    TLista *ListWithFlag(const std::shared_ptr<bool> &Flag);
    bool TakeChanged(TLista &l);
    std::string JournalFile() const { return ListsFolder() + "/lists.journal"; }
    // Puts the change a journal holds on the disk: the list files, then the index,
    // then the files no longer named go. Each step may be done again; false (the
    // files that failed added to failed) when one failed.
    bool ApplyJournal(const TListJournal &Journal, std::vector<std::string> &failed);
    // A journal left by a save that did not finish: the change is finished now. True
    // when the disk refused that, so the lists must load as Journal has them.
    bool FinishJournal(TListJournal &Journal, std::vector<std::string> &problems);
    int32_t ListOfNode(int32_t NodeId) const;
    // The list of the browser's selected node when it is one the user may change (not
    // one of the four starting lists, which are refused with the message of RefusalKey);
    // 0 otherwise. NodeId receives the node.
    int32_t SelectedUserList(const std::string &RefusalKey, int32_t &NodeId);
    void PreviewRow(int32_t Row);
    // Loads row Row of the current list into a deck, or says that its song is gone.
    void LoadRowInDeck(int Deck, int32_t Row);
    // Hands Sources to the adding thread; their rows go to list List (0: the current).
    void QueueAdd(std::vector<TSongSource> Sources, bool LookUpBpm, int32_t List);
    // The rows the adding thread has read, into their lists, and its messages shown when
    // Tell (a timer calls this while something is being added).
    void TakeAddedRows(bool Tell = true);
    // Stops the adding thread, waiting at most Bound (see StopAdding).
    void EndAdder(std::chrono::milliseconds Bound);
    // A song row at the end of list l (which gets the default look when it has none).
    void AppendSongRow(TLista &l, const TSongRow &Row);
    void MoveCursorAfterDelete(TLista &l, int32_t oldCount, int32_t row);

    TListeZQ &lists_;
    TSKINTreeNode *browser_ = nullptr;
    std::string dataFolder_, programFolder_;
    // Files that could not be read nor moved aside: never written over.
    std::vector<std::string> protected_;
    // Lists 1..filesKnown_ have (or had) their files: what lies past the list count
    // there is the file of a list deleted since, removed at the next save.
    int32_t filesKnown_ = 0;
    // What was last written: [0] the index, [i] list i's ".lst" image.
    std::vector<std::vector<uint8_t>> savedImages_;
    // [i]: the change flag of the list whose image file i holds (null: not known).
    std::vector<std::shared_ptr<bool>> slotOwner_;
    // The journal is on the disk: the next save goes through a journal again, so that
    // an older journal never stands for the lists.
    bool journalLeft_ = false;
    bool searchTyping_ = false;
    int32_t popupRow_ = -1;
    // The song-information file as last read, kept while it does not change; shared
    // with the adding thread (read under SongInfoLock()).
    std::shared_ptr<TSongInfoCache> songInfo_;
    TSongInfoCache &SongInfoCache();
    // Adding songs: the state shared with the adding thread, the thread, and the
    // requests whose rows have not all arrived, oldest first.
    struct TPendingAdd {
        uint64_t Id = 0;
        // The target list's identity (its change flag, held here so that no list made
        // later can be given it): an address would be, once the list is deleted.
        std::shared_ptr<bool> Target;
        std::shared_ptr<std::atomic<bool>> Cancelled;
    };
    std::shared_ptr<TSongAddState> addState_;
    std::thread adder_;
    std::vector<TPendingAdd> adds_;
    std::unique_ptr<QTimer> addTimer_;
    uint64_t lastAddId_ = 0;
    bool takingRows_ = false;
    std::function<void(const std::string &)> readSeam_;
};
