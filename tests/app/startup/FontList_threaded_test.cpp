// Start-up reads the font list on a probe's thread while the user-interface thread goes on
// making windows with texts; a window made meanwhile gets the font it asks for.
#include "app/StartUpProbes.h"
#include "tests/support/QtTestApp.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>

#include <gtest/gtest.h>

// Fontconfig makes its lock on first use and publishes it with an atomic compare-and-swap
// in its own (uninstrumented) code, so ThreadSanitizer sees the lock's creation on one
// thread and its use on another, but not what orders them.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libfontconfig.so\n";
}

TEST(FontListProbe, AWindowMadeWhileTheListIsReadGetsItsFont)
{
    zorvex::test::TestApplication();
    TStartUpProbe probe("Reading the font list", [] { PrefetchFontList(); });
    QLineEdit edit;
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    edit.setFont(font);
    edit.setText("Zorvex");
    const QFontInfo info(edit.font());
    const int width = QFontMetrics(edit.font()).horizontalAdvance(edit.text());
    ASSERT_TRUE(probe.Wait(60000));
    EXPECT_EQ(info.family().toStdString(), "DejaVu Sans");
    EXPECT_EQ(info.pixelSize(), 12);
    EXPECT_GT(width, 6 * 3) << "six letters of 12 pixels";
    EXPECT_TRUE(QFontDatabase::families().contains("DejaVu Sans"));
}
