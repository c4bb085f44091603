#include "app/MainFormRecording.h"

#include "app/MainFormDeck.h"
#include "app/MainFormDeckRules.h"
#include "app/QORLanguages.h"
#include "engine/QORmixer.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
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

TMainFormRecording::TMainFormRecording() = default;

TMainFormRecording::~TMainFormRecording()
{
    // The writer ends before the ring it reads can go (the program stops a take at
    // shut-down first; this is for owners that did not).
    Finish();
}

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
    auto file = std::make_unique<TRecordingFile>();
    std::string error;
    if (!file->Create(Path, error)) {
        ShowMessageText(error + ". Nothing is recorded; choose another file or folder.");
        return;
    }
    if (PrepareFile)
        PrepareFile(*file);
    // No one reads or writes the ring now: the mixer's flag is down and the last take's
    // writer has left it.
    ::Mixer->RecordRing.Reset();
    ::Mixer->ResetRecordDropped();
    LossTold_ = false;
    Drain_ = std::make_unique<TRecordingDrain>(::Mixer->RecordRing, std::move(file));
    ::Mixer->Recording.store(true);
    SetText("record_time", "00:00");
}

std::string TMainFormRecording::Finish()
{
    if (::Mixer)
        ::Mixer->Recording.store(false);
    if (!Drain_)
        return {};
    SetText("record_time", "00:00");
    // What is still in the ring belongs to the recording: the writer takes it first.
    std::string error;
    if (!Drain_->Finish(TRecordingDrain::FinishBound, error))
        error = "The recording \"" + Drain_->Path() +
                "\" is still being written: the disk has not answered for three seconds. The file is finished "
                "when it does; the audio it had not taken by then is missing from its end";
    Drain_.reset();
    return error;
}

void TMainFormRecording::Stop()
{
    const std::string error = Finish();
    if (!error.empty())
        ShowMessageText(error + ". The recording may be incomplete.");
}

void TMainFormRecording::Notice(const std::string &Text)
{
    if (ShowNotice) {
        ShowNotice(Text);
        return;
    }
    if (!NoticeBox_) {
        NoticeBox_ = std::make_unique<QMessageBox>(QMessageBox::Warning, "Zorvex", QString(), QMessageBox::Ok);
        NoticeBox_->setWindowModality(Qt::NonModal);
    }
    NoticeBox_->setText(QString::fromStdString(Text));
    ShowDialog(NoticeBox_.get());
}

void TMainFormRecording::WriteRecordingBlock()
{
    if (!Drain_)
        return;
    const std::string path = Drain_->Path();
    switch (Drain_->State()) {
    case TRecordingDrain::dsRunning:
        break;
    case TRecordingDrain::dsLimitReached:
    case TRecordingDrain::dsFailed: {
        std::string text = Drain_->State() == TRecordingDrain::dsLimitReached
                               ? "The recording \"" + path +
                                     "\" reached the largest size a WAV file can hold and was stopped. Start a new "
                                     "recording to go on."
                               : Drain_->Error() + ". The recording was stopped; what was recorded until now is "
                                                   "kept. Free some space or choose another disk.";
        const std::string error = Finish();
        if (!error.empty())
            text += "\n" + error + ".";
        Notice(text);
        return;
    }
    }
    SetText("record_time", RecordTimeText(Drain_->DataBytes()));
    const int64_t lost = ::Mixer ? ::Mixer->RecordDroppedBytes() : 0;
    if (lost > 0 && !LossTold_) {
        LossTold_ = true;
        // In tenths of a second, rounded up: a loss is never shown as none.
        const int64_t tenths = (lost * 10 + 176399) / 176400;
        Notice("The recording \"" + path + "\" lost " + std::to_string(tenths / 10) + "." +
               std::to_string(tenths % 10) +
               " s of audio: writing it to the disk fell more than four seconds behind. The recording goes on.");
    }
}
