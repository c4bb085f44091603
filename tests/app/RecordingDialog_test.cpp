// The "Save RECORDING" dialog puts the default extension "WAV" on a typed name before
// it asks about replacing a file, so "take" where "take.WAV" exists asks.
#include "app/MainFormRecording.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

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
