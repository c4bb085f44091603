// Recording the master mix to a WAV file: the start and stop operation (menu item and
// "recording" button) and the drain of the mixer's recording ring into the file, which
// the display tick calls.
//
// Every way a recording can end early ends it with a message naming the file: a file
// that cannot be created (nothing starts), a full disk, the 4 GiB size limit of WAV.
// What was written is always a valid WAV, its header rewritten every second.
//
// Threading: the user-interface thread.
#pragma once

#include "app/MainFormRecordingFile.h"
#include "app/MainFormUnit.h"

#include <functional>
#include <memory>
#include <vector>

class QFileDialog;
class QWidget;

// The "Save RECORDING" dialog: WAVE files, default extension "WAV", and the question
// before an existing file is replaced.
std::unique_ptr<QFileDialog> MakeRecordingDialog(QWidget *Parent, const std::string &Folder);

class TMainFormRecording : public TMainFormPart {
public:
    TMainFormRecording();

    void AddOperations(TMainForm &Form) override;
    void StopBeforeOutputs(TMainForm &Form) override;

    // Starts or stops.
    void RecordingClick();
    void Start(const std::string &Path);
    void Stop();
    // One drain of the ring (at most one second); the display tick calls it.
    void WriteRecordingBlock();
    bool Recording() const;
    int64_t RecordedBytes() const { return File_.DataBytes(); }
    const TRecordingFile &File() const { return File_; }
    TRecordingFile &File() { return File_; }

    // The save dialog; answers the chosen path or empty on cancel. Empty hook: a file
    // dialog starting in the user's music folder.
    std::function<std::string()> AskFileName;

private:
    void EndWithMessage(const std::string &Text);
    TRecordingFile File_;
    std::vector<uint8_t> Buffer_;
    bool DropWarned_ = false;
};
