// TAboutForm: one borderless window that serves twice. At start-up it is the start
// picture, shown over the main window and faded out by the display tick; afterwards it
// is the about box that the main window's about action shows.
//
// Threading: the user-interface thread only.
#pragma once

#include <QWidget>

#include <string>

class QLabel;

class TAboutForm : public QWidget {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *Parent = nullptr);

    // The version line: "Zorvex 5.6  [<month3> 2007]".
    void ApplyLanguage();
    // One step of the start picture's fade (the display tick calls it while the fade
    // runs): alpha loses the step rounded (halves to even). The step starts at 1 and
    // grows by half each tick up to 8; at 0 the form
    // hides, becomes a normal window at full opacity and shows its labels.
    void FadeStep();
    bool Fading() const { return Alpha_ > 0 && !FadeFinished_; }
    bool FadeFinished() const { return FadeFinished_; }
    int Alpha() const { return Alpha_; }
    // Start-up step 26: stay-on-top at full opacity, over the main window.
    void ShowAsStartPicture();
    // The about action: in front, the main window disabled.
    void ShowAsAboutBox();
    // Click, Esc: closes the about box once the engine runs and the fade has ended.
    void intro_imgClick();
    // The web addresses of the two link labels.
    static const char *MakerAddress;
    static const char *ProductAddress;
    // An address as its label shows it: without the scheme and the closing slash.
    static QString ShownAddress(const char *Address);
    // Where the picture's light band behind the labels starts.
    static constexpr int LabelBandTop = 158;

protected:
    void paintEvent(QPaintEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    // The labels show only once the fade has ended, so they are made then: the start
    // picture does not wait for their fonts and style sheets.
    void MakeLabels();
    static QString VersionText();
    QLabel *GoToKELMAR = nullptr;
    QLabel *EmailSupportLabel = nullptr;
    QLabel *ProductVersionLabel = nullptr;
    QLabel *GoToZORVX = nullptr;
    int Alpha_ = 255;
    double FadeStep_ = 1.0;
    bool FadeFinished_ = false;
};

extern TAboutForm *AboutForm;
