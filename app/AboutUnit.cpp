#include "app/AboutUnit.h"

#include "app/MainFormUnit.h"
#include "app/QORLanguages.h"
#include "common/Rounding.h"
#include "engine/QORmixer.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cstring>

TAboutForm *AboutForm = nullptr;

const char *TAboutForm::MakerAddress = "https://example.org/";
const char *TAboutForm::ProductAddress = "https://zorvex.example.org/";

namespace {

QLabel *SmallLabel(QWidget *Parent, const QString &Text, int X, int Y)
{
    auto *l = new QLabel(Text, Parent);
    QFont f("DejaVu Sans");
    f.setPixelSize(8);
    l->setFont(f);
    l->setStyleSheet("color: #4E5B5B; background: transparent;");
    l->move(X, Y);
    l->adjustSize();
    l->hide();
    return l;
}

} // namespace

TAboutForm::TAboutForm(QWidget *Parent) : QWidget(Parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName("AboutForm");
    setWindowTitle("about");
    setFixedSize(452, 244);
}

void TAboutForm::MakeLabels()
{
    if (GoToKELMAR)
        return;
    GoToKELMAR = SmallLabel(this, ShownAddress(MakerAddress) + "   |", 8, 207);
    GoToKELMAR->setCursor(Qt::PointingHandCursor);
    EmailSupportLabel = SmallLabel(this, "support@zorvex.example.org", 8, 194);
    ProductVersionLabel = SmallLabel(this, VersionText(), 8, 168);
    GoToZORVX = SmallLabel(this, ShownAddress(ProductAddress), 84, 207);
    GoToZORVX->setCursor(Qt::PointingHandCursor);
}

QString TAboutForm::ShownAddress(const char *Address)
{
    // The labels have 76 pixels side by side: the address shows without its scheme and
    // its closing slash, as people write it.
    QString shown(Address);
    for (const char *scheme : {"https://", "http://"})
        if (shown.startsWith(scheme))
            shown.remove(0, int(std::strlen(scheme)));
    if (shown.endsWith('/'))
        shown.chop(1);
    return shown;
}

QString TAboutForm::VersionText()
{
    return QString::fromStdString("Zorvex 5.6  [" + UIString("month3") + " 2007]");
}

void TAboutForm::ApplyLanguage()
{
    if (!ProductVersionLabel)
        return; // made with the text of the language then in use
    ProductVersionLabel->setText(VersionText());
    ProductVersionLabel->adjustSize();
}

// Our own start picture: a dark panel with the two decks' platters and the name.
void TAboutForm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, height());
    back.setColorAt(0, QColor(0x1d, 0x2b, 0x22));
    back.setColorAt(1, QColor(0x08, 0x0d, 0x0a));
    p.fillRect(rect(), back);
    for (int deck = 0; deck < 2; ++deck) {
        const QPointF centre(deck == 0 ? 96 : 356, 92);
        for (int ring = 0; ring < 5; ++ring) {
            p.setPen(QPen(QColor(0x3c, 0xd0, 0x6e, 200 - ring * 35), 2));
            p.drawEllipse(centre, 60.0 - ring * 11, 60.0 - ring * 11);
        }
        p.setBrush(QColor(0x3c, 0xd0, 0x6e));
        p.drawEllipse(centre, 6, 6);
        p.setBrush(Qt::NoBrush);
    }
    QFont title("DejaVu Sans");
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0xe8, 0xf5, 0xec));
    p.drawText(QRect(0, 62, width(), 60), Qt::AlignCenter, "ZORVEX");
    QFont sub("DejaVu Sans");
    sub.setPixelSize(12);
    p.setFont(sub);
    p.setPen(QColor(0x9c, 0xc8, 0xa9));
    p.drawText(QRect(0, 112, width(), 20), Qt::AlignCenter, "two decks, one mix");
    // The labels' band: light, so their dark grey reads at better than 4.5:1, like the
    // labels of our skin.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, LabelBandTop, width(), height() - LabelBandTop), QColor(0xe4, 0xee, 0xe7));
    p.fillRect(QRect(0, LabelBandTop, width(), 2), QColor(0x3c, 0xd0, 0x6e));
}

void TAboutForm::ShowAsStartPicture()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowOpacity(1.0);
    Alpha_ = 255;
    FadeStep_ = 1.0;
    FadeFinished_ = false;
    if (MainForm)
        move(MainForm->geometry().center() - rect().center());
    // Transient for the main window as well as on top: a click on the window leaves the
    // picture above it.
    SetDialogOwner(this, MainForm);
    show();
    raise();
}

void TAboutForm::FadeStep()
{
    if (FadeFinished_)
        return;
    Alpha_ = std::max(0, Alpha_ - RoundHalfEven(FadeStep_));
    FadeStep_ = std::min(8.0, FadeStep_ * 1.5);
    if (Alpha_ > 0) {
        setWindowOpacity(Alpha_ / 255.0);
        return;
    }
    hide();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    setWindowOpacity(1.0);
    Alpha_ = 255;
    FadeFinished_ = true;
    MakeLabels();
    for (QLabel *l : {GoToKELMAR, EmailSupportLabel, ProductVersionLabel, GoToZORVX})
        l->show();
}

void TAboutForm::ShowAsAboutBox()
{
    if (MainForm)
        move(MainForm->geometry().center() - rect().center());
    // Transient for the main window, which it disables while it shows.
    ShowDialog(this);
}

void TAboutForm::intro_imgClick()
{
    if (!AudioRunning.load() || !FadeFinished_)
        return;
    hide(); // the main window takes input again, unless it is locked
    if (MainForm)
        MainForm->UpdateEnabledState();
}

void TAboutForm::mousePressEvent(QMouseEvent *Event)
{
    QWidget *child = childAt(Event->position().toPoint());
    if (child && child == GoToKELMAR && GoToKELMAR->isVisible())
        QDesktopServices::openUrl(QUrl(MakerAddress));
    else if (child && child == GoToZORVX && GoToZORVX->isVisible())
        QDesktopServices::openUrl(QUrl(ProductAddress));
    else
        intro_imgClick();
}

void TAboutForm::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Escape)
        intro_imgClick();
}

void TAboutForm::closeEvent(QCloseEvent *Event)
{
    if (ClosingFlag)
        Event->accept();
    else
        Event->ignore();
}
