// What the sound outputs tell reaches the user in a notice that leaves the window
// running: no modal box, one box however many outputs go, and it closes by itself once
// every output that went plays again.
#include "app/MainFormUnit.h"
#include "engine/OutputCallback.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "tests/support/QtTestApp.h"

using namespace zorvex::test;

namespace {

QString NoticeText()
{
    auto *box = qobject_cast<QMessageBox *>(SoundNoticeBox());
    return box ? box->text() : QString();
}

TEST(SoundNotice, OneBoxLeavesTheWindowRunningAndClosesWhenEveryOutputIsBack)
{
    TestApplication();
    SetMessageSink(nullptr);
    ShowOutputNotice(onDeviceGone, "Zorvex: the sound device \"JACK\" has gone away.");
    QWidget *box = SoundNoticeBox();
    ASSERT_NE(box, nullptr) << "nothing shown";
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating)) << "the box takes the keyboard";

    // A second output on the same server: the same box says both.
    ShowOutputNotice(onDeviceGone, "Zorvex: the sound device \"JACK 2\" has gone away.");
    EXPECT_EQ(SoundNoticeBox(), box);
    EXPECT_TRUE(NoticeText().contains("\"JACK\"") && NoticeText().contains("\"JACK 2\"")) << NoticeText().toStdString();
    int boxes = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        boxes += qobject_cast<QMessageBox *>(w) && w->isVisible();
    EXPECT_EQ(boxes, 1);

    ShowOutputNotice(onDeviceBack, "Zorvex: the sound device \"JACK\" plays again.");
    EXPECT_NE(SoundNoticeBox(), nullptr) << "closed while an output is still gone";
    ShowOutputNotice(onDeviceBack, ""); // the other one is no longer wanted
    EXPECT_EQ(SoundNoticeBox(), nullptr) << "the notice stays after the sound came back";

    // The next going starts afresh.
    ShowOutputNotice(onDeviceGone, "Zorvex: the sound device \"USB\" has gone away.");
    ASSERT_NE(SoundNoticeBox(), nullptr);
    EXPECT_EQ(NoticeText().toStdString(), "Zorvex: the sound device \"USB\" has gone away.");
    ShowOutputNotice(onDeviceBack, "Zorvex: the sound device \"USB\" plays again.");
    EXPECT_EQ(SoundNoticeBox(), nullptr);
    DropSoundNotice();
}

} // namespace
