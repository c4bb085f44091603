#include "app/MainFormRecording.h"

#include "app/MainFormDeck.h"
#include "app/MainFormDeckRules.h"
#include "app/QORLanguages.h"
#include "engine/QORmixer.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The file dialog, starting in the user's music folder (the documents, else home).
std::string AskRecordingFile()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const std::unique_ptr<QFileDialog> dialog = MakeRecordingDialog(MainForm, folder.toStdString());
    // A file name is proposed: given a folder alone, the dialog offers the folder's own
    // name as the file's.
    dialog->selectFile("Zorvex recording " + QDateTime::currentDateTime().toString("yyyy-MM-dd hh-mm") + ".WAV");
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().first().toStdString();
}

} // namespace

std::unique_ptr<QFileDialog> MakeRecordingDialog(QWidget *Parent, const std::string &Folder)
{
    auto dialog = std::make_unique<QFileDialog>(Parent, "Save RECORDING", QString::fromStdString(Folder),
                                                "Microsoft WAVE (*.WAV *.wav)");
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The extension goes on before the overwrite question is asked, so that "take"
    // where "take.WAV" exists asks too.
    dialog->setDefaultSuffix("WAV");
    return dialog;
}

TMainFormRecording::TMainFormRecording() : Buffer_(176400) {}

void TMainFormRecording::AddOperations(TMainForm &Form)
{
    Form.AddOperation("recording1Click", [this](ISkinControl &) { RecordingClick(); });
    Form.AddOperation("StartRecording1Click", [this](ISkinControl &) { RecordingClick(); });
}

void TMainFormRecording::StopBeforeOutputs(TMainForm &)
{
    if (Recording())
        Stop();
}

bool TMainFormRecording::Recording() const { return File_.IsOpen(); }

void TMainFormRecording::RecordingClick()
{
    if (Recording()) {
        Stop();
        return;
    }
    if (ExternalMixerOn()) {
        // Each deck goes to its own output then; no master mix reaches the recording.
        ShowMessageText("Recording needs the program's own mix: with an external mixer each deck goes to its own "
                        "output. Turn the external mixer off in the settings to record.");
        return;
    }
    const std::string path = AskFileName ? AskFileName() : AskRecordingFile();
    if (!path.empty())
        Start(path);
}

void TMainFormRecording::Start(const std::string &Path)
{
    if (Recording() || !::Mixer)
        return;
    std::string error;
    if (!File_.Create(Path, error)) {
        ShowMessageText(error + ". Nothing is recorded; choose another file or folder.");
        return;
    }
    ::Mixer->RecordRing.Reset();
    ::Mixer->ResetRecordDropped();
    DropWarned_ = false;
    ::Mixer->Recording.store(true);
    SetText("record_time", "00:00");
}

void TMainFormRecording::EndWithMessage(const std::string &Text)
{
    Stop();
    ShowMessageText(Text);
}

void TMainFormRecording::Stop()
{
    if (::Mixer)
        ::Mixer->Recording.store(false);
    SetText("record_time", "00:00");
    if (!File_.IsOpen())
        return;
    // What is still in the ring belongs to the recording.
    if (::Mixer)
        while (::Mixer->RecordRing.FilledBytes() > 0) {
            const int32_t n = std::min<int32_t>(::Mixer->RecordRing.FilledBytes(), int32_t(Buffer_.size()));
            const int32_t got = ::Mixer->RecordRing.Read(Buffer_.data(), n) ? n : 0;
            std::string ignored;
            if (got <= 0 || File_.Append(Buffer_.data(), got, ignored) != TRecordingFile::apWritten)
                break;
        }
    std::string error;
    if (!File_.Close(error))
        ShowMessageText(error + ". The recording may be incomplete.");
}

void TMainFormRecording::WriteRecordingBlock()
{
    if (!::Mixer || !File_.IsOpen())
        return;
    const int32_t n = std::min<int32_t>(::Mixer->RecordRing.FilledBytes(), 176400);
    if (n > 0) {
        const int32_t got = ::Mixer->RecordRing.Read(Buffer_.data(), n) ? n : 0;
        std::string error;
        switch (got > 0 ? File_.Append(Buffer_.data(), got, error) : TRecordingFile::apWritten) {
        case TRecordingFile::apWritten:
            break;
        case TRecordingFile::apLimitReached:
            EndWithMessage("The recording \"" + File_.Path() +
                           "\" reached the largest size a WAV file can hold and was stopped. Start a new "
                           "recording to go on.");
            return;
        case TRecordingFile::apFailed:
            EndWithMessage(error + ". The recording was stopped; what was recorded until now is kept. Free some "
                                   "space or choose another disk.");
            return;
        }
        SetText("record_time", RecordTimeText(File_.DataBytes()));
    }
    if (!DropWarned_ && ::Mixer->RecordDroppedBytes() > 0) {
        DropWarned_ = true;
        ShowMessageText("The recording \"" + File_.Path() +
                        "\" missed some audio: the disk did not keep up. The recording goes on; close other "
                        "programs that use the disk or record to a faster disk.");
    }
}
