// The tag editor: title, artist, album, track, year, genre and comment of one MP3 or
// Ogg Vorbis song, written back through the tag units, and the song-list row of that
// song brought up to date once the file holds the new tag.
//
// A field the user did not touch is handed back to the writer exactly as the file holds
// it (not the cleaned, possibly shortened copy the edit shows), so a save changes only
// what was edited.
//
// Threading: user-interface thread only.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;
class TListeZQ;

struct TTagEditorHooks {
    std::function<void(bool enabled)> SetMainWindowEnabled;
    std::function<void(const std::string &text)> ShowMessage;
    std::function<bool()> ClosingFlag;
    std::function<std::string(std::string_view key)> UIString;
    // The main window's song-list control (nullptr: no row to update).
    std::function<TListeZQ *()> SongList;
};

class TfileTAG : public QWidget {
public:
    enum TField { fTitle, fArtist, fAlbum, fTrack, fYear, fGenre, fComment, FieldCount };

    explicit TfileTAG(TTagEditorHooks hooks, QWidget *parent = nullptr);

    // Shows the editor for one song: the main window is disabled and the tags are read;
    // a missing song or one that is neither ".mp3" nor ".ogg" closes it again.
    void Open(const std::string &path);
    void ApplyLanguage();

    void OKClick();
    void CancelClick();

    QLineEdit *Edit(TField f);
    std::string TagExistsText() const;
    const std::string &Path() const { return path_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void MakeWidgets();
    void ReadFileInfo();
    // The value to write for a field: the file's own value when the user left the
    // field as it was shown, else the edit's text.
    std::string FieldValue(TField f) const;
    void UpdateListRow();
    std::string Text(std::string_view key) const;

    TTagEditorHooks hooks_;
    QLineEdit *fileName_ = nullptr; // the fields are made by MakeWidgets
    std::array<QLineEdit *, FieldCount> edits_{};
    std::array<QLabel *, FieldCount> labels_{};
    QLabel *tagExists_ = nullptr;
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
    std::string path_;
    bool readDone_ = false;
    // What each edit showed after reading, and the value the writer's own reader
    // (ID3v2 or Vorbis comments) gives for it.
    std::array<QString, FieldCount> shown_;
    std::array<std::string, FieldCount> fileValue_;
    uint16_t fileTrack_ = 0;
};
