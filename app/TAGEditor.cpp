/*
 * Edits the tags of one MP3 or Ogg song in a fixed-size window and writes them back to the file.
 * Open builds the fields on first use, disables the main window through the hooks, shows the
 * window and reads the file unless it was already read for this opening. ReadFileInfo fills the
 * edits from ReadTagInfo. It keeps the ID3v2 or Vorbis reader's own values in fileValue_ and
 * fileTrack_, and what each edit showed in shown_. OKClick reads the file again with the matching
 * tag class, writes each field through FieldValue and saves, then updates the selected song-list
 * row or reports why the save failed. OKClick and CancelClick both re-enable the main window,
 * clear readDone_ and hide, so the next Open reads afresh.
 */
#include "app/TAGEditor.h"
#include "app/MainFormUnit.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "app/TAG.h"
#include "common/QORUtils.h"
#include "media/tags/ID3v2.h"
#include "media/tags/OggVorbis.h"
#include "skin/ZQLista.h"

namespace {

// The longest text an edit accepts; ShownText cuts a file value to the same length so that
// FieldValue can compare it with what the edit holds.
constexpr int kMaxFieldLength = 250;

// Why a tag could not be saved: what the system said (Error, an errno value), else what
// the file shows.
std::string SaveFailure(const std::string &Path, int Error)
{
    // An errno taken right after the save wins; with 0, the reason is worked out from the file's
    // state as it is now.
    if (Error != 0)
        return std::strerror(Error);
    namespace fs = std::filesystem;
    // status with an error_code does not throw: a failed lookup is reported like a missing file.
    std::error_code ec;
    const fs::file_status st = fs::status(Path, ec);
    if (ec || !fs::exists(st))
        return std::strerror(ENOENT);
    // A folder, device or other non-regular entry at the path is named as such rather than given
    // an errno text.
    if (!fs::is_regular_file(st))
        return "it is not a regular file";
    // Only the owner's write bit is tested; with it set, the file is taken as writable and the tag
    // format is blamed below.
    if ((st.permissions() & fs::perms::owner_write) == fs::perms::none)
        return std::strerror(EACCES);
    // Reached when the file exists, is regular and has its owner write bit, so nothing in the
    // file's state explains the failure.
    return "its tag is not one this program can rewrite";
}
// What the tag line says before a song has been read.
constexpr const char *kNoTagYet = "Tag exists: NO";
// Indexed by TField, so the order must stay fTitle, fArtist, fAlbum, fTrack, fYear, fGenre,
// fComment; these captions show until ApplyLanguage replaces them.
constexpr const char *kLabels[TfileTAG::FieldCount] = {"Title:", "Artist:", "Album:", "Track:",
                                                       "Year:",  "Genre:",  "Comment:"};
// UIString keys for the same labels in the same TField order; ApplyLanguage reads one per field.
constexpr const char *kLabelKeys[TfileTAG::FieldCount] = {"tag_title", "tag_artist", "tag_album", "tag_track",
                                                          "tag_year",  "tag_genre",  "tag_comment"};
// Song-list columns the editor keeps up to date.
constexpr int kColName = 2, kColGenre = 4, kColComment = 5, kColAlbum = 6, kColPath = 7;

// The part after the last '/', or the whole path when it has none; a path ending in '/' gives an
// empty name.
std::string FileNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A whole number of at least 1, else 0 (and never more than a track field holds).
uint16_t TrackNumber(const std::string &text)
{
    // from_chars on an unsigned takes digits only (no sign, no spaces), and the end check rejects
    // trailing text. Example: "12" gives 12; "7/12", "-3", "0" and "70000" give 0.
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // An empty text fails here too, so a cleared track edit writes track 0.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1 || v > 65535)
        return 0;
    return static_cast<uint16_t>(v);
}

// What an edit shows for a value the file holds.
QString ShownText(std::string value)
{
    // The copy is cleaned by CleanTagText, then cut to kMaxFieldLength QString characters,
    // matching what an edit with that maximum length holds after setText.
    CleanTagText(value);
    return QString::fromStdString(value).left(kMaxFieldLength);
}

} // namespace

// Only the window itself is set up here; the fields wait for MakeWidgets, and the size set here
// gives way to the fixed size MakeWidgets sets.
TfileTAG::TfileTAG(TTagEditorHooks hooks, QWidget *parent) : QWidget(parent, FixedDialogFlags), hooks_(std::move(hooks))
{
    setWindowTitle("Tag Editor");
    resize(424, 240);
}

// The fields are made when the editor is first needed: it is made at every start and
// opened only when the user edits a song's tags.
void TfileTAG::MakeWidgets()
{
    // fileName_ is the first widget made, so once it is set every other widget exists; each public
    // method that touches a field calls this first.
    if (fileName_)
        return;
    fileName_ = new QLineEdit(this);
    fileName_->setReadOnly(true);
    fileName_->setFrame(false);
    auto *grid = new QGridLayout(this);
    grid->addWidget(fileName_, 0, 0, 1, 2);
    // Row 0 holds the file name across both columns; field f goes on grid row f + 1, its label in
    // column 0 and its edit in column 1.
    for (int f = 0; f < FieldCount; ++f) {
        labels_[f] = new QLabel(kLabels[f], this);
        edits_[f] = new QLineEdit(this);
        edits_[f]->setMaxLength(kMaxFieldLength);
        grid->addWidget(labels_[f], f + 1, 0);
        grid->addWidget(edits_[f], f + 1, 1);
    }
    // Tab order: track, title, artist, album, genre, year, comment.
    const TField order[] = {fTrack, fTitle, fArtist, fAlbum, fGenre, fYear, fComment};
    // Links each edit in the list to the next: six calls for seven edits, starting at track.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(edits_[order[i]], edits_[order[i + 1]]);
    tagExists_ = new QLabel(kNoTagYet, this);
    tagExists_->setAlignment(Qt::AlignRight);
    ok_ = new QPushButton("&Update", this);
    cancel_ = new QPushButton("&Cancel", this);
    // Below the fields: the tag line across both columns, then Update and Cancel side by side on
    // the last row.
    grid->addWidget(tagExists_, FieldCount + 1, 0, 1, 2);
    grid->addWidget(ok_, FieldCount + 2, 0);
    grid->addWidget(cancel_, FieldCount + 2, 1);
    // Both buttons run the same methods as Enter and Escape in keyPressEvent.
    connect(ok_, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
    // A fixed size, at least what the fields need: no frame offers to maximise it.
    setFixedSize(QSize(424, 240).expandedTo(grid->minimumSize()));
}

std::string TfileTAG::Text(std::string_view key) const
{
    // Without a UIString hook every caption is empty, including the words of the tag line.
    return hooks_.UIString ? hooks_.UIString(key) : std::string();
}

void TfileTAG::ApplyLanguage()
{
    // Makes the fields first so that the labels exist to be renamed; the window title comes from
    // "tag_windowtitle".
    MakeWidgets();
    setWindowTitle(QString::fromStdString(Text("tag_windowtitle")));
    for (int f = 0; f < FieldCount; ++f)
        labels_[f]->setText(QString::fromStdString(Text(kLabelKeys[f])));
}

QLineEdit *TfileTAG::Edit(TField f)
{
    // An edit can be asked for before the editor was ever opened; the widgets are made on demand.
    MakeWidgets();
    return edits_[f];
}

std::string TfileTAG::TagExistsText() const
{
    // Before MakeWidgets has run there is no label, so the text it would start with is returned.
    return tagExists_ ? tagExists_->text().toStdString() : std::string(kNoTagYet);
}

void TfileTAG::Open(const std::string &path)
{
    // The path is stored before ReadFileInfo needs it, and the main window is disabled before the
    // editor shows; focus then goes to the track edit, first in the tab order.
    MakeWidgets();
    path_ = path;
    fileName_->setText(QString::fromStdString(path));
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(false);
    ShowDialog(this);
    edits_[fTrack]->setFocus();
    // readDone_ stays true until OK or Cancel, so an Open while the editor is already up keeps
    // what the user typed instead of reading again.
    if (!readDone_)
        ReadFileInfo();
}

void TfileTAG::ReadFileInfo()
{
    const std::string ext = UpperExtension(path_);
    // Only existing files whose upper-cased extension is .MP3 or .OGG are edited; anything else
    // closes the editor at once through CancelClick, which also re-enables the main window.
    if (!FileOrFolderExists(path_) || (ext != ".MP3" && ext != ".OGG")) {
        CancelClick();
        return;
    }
    // The edits show ReadTagInfo's values; fileValue_ below instead holds the writer's own
    // reader's values, which FieldValue compares against.
    const TTagInfo info = ReadTagInfo(path_);
    // Cleared first, so a file whose tag cannot be read gives empty values and track 0.
    fileValue_ = {};
    fileTrack_ = 0;
    if (ext == ".MP3") {
        TID3v2 tag;
        if (tag.ReadFromFile(path_) && tag.Exists) {
            // The fTrack slot stays empty: the track is kept as a number in fileTrack_ and handled
            // apart in OKClick.
            fileValue_ = {tag.Title, tag.Artist, tag.Album, std::string(), tag.Year, tag.Genre, tag.Comment};
            fileTrack_ = tag.Track;
        }
    } else {
        TOggVorbis tag;
        if (tag.ReadFromFile(path_) && tag.IsValid()) {
            // The Vorbis Date field fills the year slot, and OKClick writes the year back into
            // Date.
            fileValue_ = {tag.Title, tag.Artist, tag.Album, std::string(), tag.Date, tag.Genre, tag.Comment};
            fileTrack_ = tag.Track;
        }
    }
    // A tag counts as present only when ReadTagInfo gives a title or an artist; an album or
    // comment alone counts as none.
    const bool none = info.Title.empty() && info.Artist.empty();
    // Shown as "<tag_exists>: <yes or no>" in the loaded language.
    tagExists_->setText(QString::fromStdString(Text("tag_exists") + ": " + Text(none ? "no" : "yes")));
    const std::string values[FieldCount] = {info.Title, info.Artist, info.Album, info.Track,
                                            info.Year,  info.Genre,  info.Comment};
    for (int f = 0; f < FieldCount; ++f)
        edits_[f]->setText(QString::fromStdString(values[f]));
    // With no title and no artist, both edits take the file name minus its last four characters,
    // which removes ".mp3" or ".ogg" as checked above. Example: "/m/song.mp3" gives "song"; a name
    // of four characters or fewer gives "".
    if (none) {
        const std::string name = FileNameOf(path_);
        const QString bare = QString::fromStdString(name.size() > 4 ? name.substr(0, name.size() - 4) : std::string());
        edits_[fTitle]->setText(bare);
        edits_[fArtist]->setText(bare);
    }
    // Taken after the file-name defaults, so those count as shown rather than typed; FieldValue
    // and OKClick's track test compare with this.
    for (int f = 0; f < FieldCount; ++f)
        shown_[f] = edits_[f]->text();
    readDone_ = true;
}

std::string TfileTAG::FieldValue(TField f) const
{
    const QString text = edits_[f]->text();
    // Both must hold: the edit still shows what it showed after reading, and that equals the
    // file's value cleaned and cut. Example: a 300-character file title shows cut to 250; left
    // alone, all 300 are returned. A title filled from the file name differs from the file's empty
    // value, so the edit's text is written.
    if (text == shown_[f] && ShownText(fileValue_[f]) == text)
        return fileValue_[f];
    return text.toStdString();
}

void TfileTAG::OKClick()
{
    MakeWidgets();
    const std::string ext = UpperExtension(path_);
    // The track is written from the edit only when its text changed; otherwise the file's own
    // number is kept even when the shown text is not a number.
    const bool trackTouched = edits_[fTrack]->text() != shown_[fTrack];
    // A changed text that is not a whole number from 1 to 65535 writes track 0.
    const uint16_t track = trackTouched ? TrackNumber(edits_[fTrack]->text().toStdString()) : fileTrack_;
    bool saved = false;
    int error = 0; // what the system said when the save failed, 0 for nothing
    // Cleared at the start, so when the file cannot be read again, errno holds only what that read
    // (or nothing) left.
    errno = 0;
    if (ext == ".OGG") {
        TOggVorbis tag;
        // The tag object is filled from the file as it is now, then only the seven fields are
        // replaced before saving.
        if (FileOrFolderExists(path_) && tag.ReadFromFile(path_)) {
            tag.Title = FieldValue(fTitle);
            tag.Artist = FieldValue(fArtist);
            tag.Album = FieldValue(fAlbum);
            tag.Date = FieldValue(fYear);
            tag.Genre = FieldValue(fGenre);
            tag.Comment = FieldValue(fComment);
            tag.Track = track;
            // Cleared again right before the save, so an errno left by ReadFromFile is not taken
            // for the save's reason.
            errno = 0;
            saved = tag.SaveTag(path_);
        }
    } else if (ext == ".MP3") {
        TID3v2 tag;
        if (FileOrFolderExists(path_) && tag.ReadFromFile(path_)) {
            tag.SetTitle(FieldValue(fTitle));
            tag.SetArtist(FieldValue(fArtist));
            tag.SetAlbum(FieldValue(fAlbum));
            tag.SetTrack(track);
            tag.SetYear(FieldValue(fYear));
            tag.SetGenre(FieldValue(fGenre));
            tag.SetComment(FieldValue(fComment));
            // As above: errno is cleared so that only the save itself can set it.
            errno = 0;
            saved = tag.SaveToFile(path_);
        }
    }
    // For an extension that is neither type, nothing set errno, so SaveFailure works the reason
    // out from the file.
    error = saved ? 0 : errno;
    if (saved) {
        // The list row changes only after a successful save.
        UpdateListRow();
    } else if (hooks_.ShowMessage) {
        // The row keeps showing what the file really holds.
        hooks_.ShowMessage(Text("tag_cantsavetag") + ": " + path_ + ": " + SaveFailure(path_, error));
    }
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(true);
    // Cleared so that the next Open reads the file again.
    readDone_ = false;
    hide();
}

void TfileTAG::UpdateListRow()
{
    // Without the hook, the control or its list 0, there is no row to update.
    TListeZQ *control = hooks_.SongList ? hooks_.SongList() : nullptr;
    TLista *list = control ? control->GetList(0) : nullptr;
    if (!list)
        return;
    const int row = list->SelectedRow();
    // Only the selected row is touched, and only while its path column still names this file; rows
    // below 1 are never changed.
    if (row < 1 || list->GetCell(row, kColPath) != path_)
        return;
    // The row shows the edits' texts, not the values FieldValue handed to the writer.
    const std::string title = edits_[fTitle]->text().toStdString();
    const std::string artist = edits_[fArtist]->text().toStdString();
    // The name is "artist - title", else whichever one is set, else the file name. Example: artist
    // "abba" and no title give "abba", then "Abba" below.
    std::string name;
    if (!artist.empty() && !title.empty())
        name = artist + " - " + title;
    else if (!artist.empty() || !title.empty())
        name = artist.empty() ? title : artist;
    else
        name = FileNameOf(path_);
    // Only a first byte from 'a' to 'z' is raised; any other first character stays as it is.
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    list->SetCell(row, kColName, name);
    list->SetCell(row, kColGenre, edits_[fGenre]->text().toStdString());
    list->SetCell(row, kColComment, edits_[fComment]->text().toStdString());
    list->SetCell(row, kColAlbum, edits_[fAlbum]->text().toStdString());
    // Redrawn once after all four cells are set.
    control->Redraw();
}

void TfileTAG::CancelClick()
{
    if (hooks_.SetMainWindowEnabled)
        hooks_.SetMainWindowEnabled(true);
    // Same ending as OKClick without writing: the next Open reads the file again.
    readDone_ = false;
    hide();
}

void TfileTAG::keyPressEvent(QKeyEvent *event)
{
    // Escape cancels and is not passed on.
    if (event->key() == Qt::Key_Escape) {
        CancelClick();
        return;
    }
    // Update is the default button: Enter in a field presses it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OKClick();
        return;
    }
    // Every other key gets QWidget's usual handling.
    QWidget::keyPressEvent(event);
}

void TfileTAG::closeEvent(QCloseEvent *event)
{
    // The window closes only while the ClosingFlag hook reports true; otherwise the close request
    // is ignored and Cancel or Escape hide it instead.
    if (hooks_.ClosingFlag && hooks_.ClosingFlag())
        event->accept();
    else
        event->ignore();
}
