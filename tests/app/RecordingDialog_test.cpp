// The "Save RECORDING" dialog puts the default extension "WAV" on a typed name before
// it asks about replacing a file, so "take" where "take.WAV" exists asks. What a take
// has to tell while it runs comes in a box that does not hold up the window.
#include "app/MainFormRecording.h"
#include "engine/QORmixer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

TEST(RecordingDialog, ATypedNameGetsWavBeforeTheOverwriteQuestion)
{
    TestApplication();
    TempDir dir;
    writeFile(dir / "take.WAV", std::string("an older take"));
    struct Case {
        const char *typed;
        bool asks;
        const char *chosen; // when the dialog is accepted
    };
    const Case cases[] = {
        {"take", true, nullptr},
        {"take.WAV", true, nullptr},
        {"fresh", false, "fresh.WAV"},
        {"fresh.wav", false, "fresh.wav"},
    };
    for (const Case &c : cases) {
        const std::unique_ptr<QFileDialog> dialog = MakeRecordingDialog(nullptr, dir.path().string());
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->show();
        QLineEdit *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(c.typed);
        QString question;
        // The question is a modal box inside accept(): read it and answer No.
        QTimer answer;
        answer.setSingleShot(true);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (int i = 0; i < 200 && question.isEmpty(); ++i) {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    question = box->text();
                    if (QAbstractButton *no = box->button(QMessageBox::No))
                        no->click();
                    else
                        box->reject();
                    return;
                }
                QApplication::processEvents();
            }
        });
        answer.start(0);
        QMetaObject::invokeMethod(dialog.get(), "accept", Qt::DirectConnection);
        QApplication::processEvents();
        EXPECT_EQ(!question.isEmpty(), c.asks) << c.typed << ": " << question.toStdString();
        if (c.asks) {
            EXPECT_TRUE(question.contains("take.WAV")) << question.toStdString();
            EXPECT_NE(dialog->result(), QDialog::Accepted) << c.typed;
        } else {
            EXPECT_EQ(dialog->result(), QDialog::Accepted) << c.typed;
            ASSERT_EQ(dialog->selectedFiles().size(), 1);
            EXPECT_EQ(dialog->selectedFiles().first().toStdString(), (dir / c.chosen).string());
        }
        EXPECT_EQ(readFile(dir / "take.WAV").size(), 13u) << "the older take stays";
    }
}

TEST(RecordingNotice, ATakeEndedByTheDiskIsToldWithoutStoppingTheWindow)
{
    TestApplication();
    TempDir dir;
    ::Mixer = std::make_unique<TQORMixer>();
    AudioRunning.store(true);
    const std::string path = (dir / "take.wav").string();
    {
        TMainFormRecording rec;
        rec.PrepareFile = [](TRecordingFile &f) { f.FailAfterBytes = 4000; };
        rec.Start(path);
        ASSERT_TRUE(rec.Recording());
        std::vector<int16_t> block(2205 * 2, 500);
        ::Mixer->OutputMain(block.data(), int32_t(block.size() * 2));
        // The tick looks until the writer has met the full disk; a modal box would not
        // let this call return.
        for (int i = 0; i < 10000 && rec.Recording(); ++i) {
            rec.WriteRecordingBlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(rec.Recording());
        QMessageBox *notice = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                notice = box;
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->windowModality(), Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(notice->text().contains(QString::fromStdString(path))) << notice->text().toStdString();
        const std::filesystem::path shots = std::filesystem::path(ZORVEX_BIN_DIR).parent_path() / "screenshots";
        std::filesystem::create_directories(shots);
        notice->grab().save(QString::fromStdString((shots / "recording_notice.png").string()), "PNG");
    }
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 4000u);
    AudioRunning.store(false);
    ::Mixer.reset();
}
