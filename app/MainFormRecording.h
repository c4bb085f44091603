// Recording the master mix to a WAV file: the start and stop operation (menu item and
// "recording" button), and the display tick's look at a running take. The audio itself
// goes from the mixer's recording ring into the file on the take's own writer thread
// (TRecordingDrain), so that nothing the window does or waits for costs audio.
//
// Every way a recording can end early ends it with a message naming the file: a file
// that cannot be created (nothing starts, no file is left), a full disk, the 4 GiB size
// limit of WAV. What was written is always a valid WAV, its header rewritten every
// second. What the display tick has to tell (a take ended by the disk, audio lost
// because the disk fell behind) it tells in a notice that does not wait for an answer:
// the tick never opens a modal box.
//
// Threading: the user-interface thread.
#pragma once

#include "app/MainFormRecordingFile.h"
#include "app/MainFormUnit.h"

#include <functional>
#include <memory>

class QFileDialog;
class QMessageBox;
class QWidget;

// The "Save RECORDING" dialog: WAVE files, default extension "WAV", and the question
// before an existing file is replaced.
std::unique_ptr<QFileDialog> MakeRecordingDialog(QWidget *Parent, const std::string &Folder);

class TMainFormRecording : public TMainFormPart {
public:
    TMainFormRecording();
    ~TMainFormRecording() override;

    void AddOperations(TMainForm &Form) override;
    void StopBeforeOutputs(TMainForm &Form) override;

    // Starts or stops.
    void RecordingClick();
    void Start(const std::string &Path);
    void Stop();
    // The display tick, while recording: the time recorded, and the end of a take that
    // the disk refused or that reached the size limit.
    void WriteRecordingBlock();
    bool Recording() const { return Drain_ != nullptr; }
    int64_t RecordedBytes() const { return Drain_ ? Drain_->DataBytes() : 0; }

    // The save dialog; answers the chosen path or empty on cancel. Empty hook: a file
    // dialog starting in the user's music folder.
    std::function<std::string()> AskFileName;
    // A notice that leaves everything running; empty hook: a box that does not block
    // the window.
    std::function<void(const std::string &)> ShowNotice;
    // Tests: called with each take's file before its writer starts.
    std::function<void(TRecordingFile &)> PrepareFile;

    // Ends the take without a message (Stop shows it; an exit has no time to): the
    // flag, the time text, the writer (bounded). Answers what went wrong while
    // finishing the file (empty when nothing did).
    std::string Finish();

private:
    void Notice(const std::string &Text);
    std::unique_ptr<TRecordingDrain> Drain_;
    bool LossTold_ = false;
    std::unique_ptr<QMessageBox> NoticeBox_;
};
