/*
 * Builds and runs the settings dialog: general, audio output, and MIDI and shortcuts pages, with
 * the rules behind them. The audio page lives in a TAudioPageModel (Audio) whose change methods
 * recompute lists, labels and what is shown; ShowAudioPage copies it into the controls with
 * Updating set so the controls' signals are not fed back. AudioInUse is the model last applied:
 * OkClick opens only what OutputsToOpen finds changed or silent, and closing without OK restores
 * AudioInUse and the choices kept when the dialog was shown. Stored audio choices are matched by
 * place and name; a part not found plays a fallback, KeptOutputs_ keeps the stored choice, and a
 * timer waits for a JACK server.
 */
#include "app/config.h"

#include "app/MainFormUnit.h"
#include "app/MidiIn.h"
#include "app/configShortcuts.h"
#include "platform/KeyboardHook.h"
#include "platform/RegularFile.h"
#include "app/AboutUnit.h"
#include "app/QORLanguages.h"
#include "common/QORUtils.h"
#include "common/Rounding.h"
#include "common/ZQReg.h"
#include "engine/QORASIOoutput.h"
#include "engine/QORDSoutput.h"
#include "engine/QORFFTfilter.h"
#include "engine/QORIIRfilter.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "platform/JackServer.h"
#include "skin/QORActions.h"
#include "skin/QORskins.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QProxyStyle>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QAbstractItemView>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cmath>

// The single dialog the rest of the program reaches; the destructor clears it only while it still
// points at that dialog.
TConfiguration *Configuration = nullptr;

// ---- Stored choices ------------------------------------------------------------------

int StoredFileChoice(int StoredIndex, const std::string &StoredFile, const std::vector<std::string> &Files)
{
    // Without a stored file name the stored index stands as it is; with one, the name decides.
    if (StoredFile.empty())
        return StoredIndex;
    // The name's place in Files, or -1 when it is no longer listed. Example: stored "b.xml" with
    // Files {"a.xml", "b.xml"} gives 1 whatever the stored index was.
    const auto it = std::find(Files.begin(), Files.end(), StoredFile);
    return it == Files.end() ? -1 : int(it - Files.begin());
}

namespace {
// The part after the last '/', or the whole path when it has none.
std::string FileNameOf(const std::string &Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}
} // namespace

std::vector<std::string> SkinFileNames()
{
    std::vector<std::string> files;
    // One entry per skin in SkinList's order, so a place here is the skin list's place; each is
    // the last part of BasePath plus ".xml".
    for (const TDataSkin &skin : SkinList())
        files.push_back(FileNameOf(skin.BasePath) + ".xml");
    return files;
}

std::vector<std::string> LanguageFileNames()
{
    std::vector<std::string> files;
    // One entry per language in the Languages order, matching sel_language's entries as
    // FillSkinAndLanguageLists adds them.
    for (int i = 0; i < LanguageCount; ++i)
        files.push_back(FileNameOf(Languages[i].Path));
    return files;
}

// ---- The audio page's rules ----------------------------------------------------------

int32_t LatencyMs(int32_t Size, int32_t Count)
{
    // Size × 1000 × Count divided by 176.4, rounded to the nearest whole number. Example: size 5
    // and count 3 give 15000 / 176.4 = 85.03, so 85 ms.
    return static_cast<int32_t>(std::nearbyint(double(Size) * 1000.0 * double(Count) / 176.4));
}

std::vector<std::string> AsioChannelPairNames(const std::vector<std::string> &Names)
{
    std::vector<std::string> entries;
    // A name past the end reads as "end", and a name that is literally "end" also stops the list.
    auto name = [&](size_t i) { return i < Names.size() ? Names[i] : std::string("end"); };
    // Names are paired two at a time, so at most 64 entries. Example: {"Out 1", "Out 2", "Out 3"}
    // gives "Out 1  |  Out 2" and "Out 3"; an empty right name leaves the left one alone.
    for (size_t k = 0; k < 128; k += 2) {
        const std::string left = name(k), right = name(k + 1);
        if (left == "end")
            break;
        entries.push_back(right != "end" && !right.empty() ? left + "  |  " + right : left);
        if (right == "end")
            break;
    }
    return entries;
}

int OutputModeFor(int O1, int O2, bool Split, bool FourChannel, bool ExternalMixer)
{
    // -1 without a master output; 0 for a master alone; 1 when a second output, split or
    // four-channel is in play, or 2 when that goes through the external mixer. Example: O1 1, O2
    // 0, no split gives 0 even with ExtMixer set.
    if (O1 <= 0)
        return -1;
    if (O2 > 0 || Split || FourChannel)
        return ExternalMixer ? 2 : 1;
    return 0;
}

int32_t AsioSubChunkCount(int32_t BufferBytes)
{
    // Bytes become frames at 4 bytes each, as with the 1000-byte parts of 250 frames below; an
    // empty or negative buffer gives 1.
    const int32_t frames = BufferBytes / 4;
    if (frames <= 0)
        return 1;
    const int32_t part = NearestDivisor(frames, 250);
    // The frame count divided by the part size NearestDivisor gives for it and 250, at least 1; a
    // part of 0 or less also gives 1.
    return part > 0 ? std::max(1, frames / part) : 1;
}

TOutputsToOpen OutputsToOpen(const TAudioPageModel &InUse, const TAudioPageModel &Chosen, bool MasterPlays,
                             bool MonitorPlays)
{
    // Both models' routing is compared by the mode the mixer would be given, not by the raw flags.
    const auto mode = [](const TAudioPageModel &m) {
        return OutputModeFor(m.O1, m.O2, m.Split, m.FourChannel, m.ExtMixer);
    };
    // Changes that touch every output: interface, routing mode or buffers.
    const bool common = InUse.Interface != Chosen.Interface || mode(InUse) != mode(Chosen) ||
                        InUse.BufferSize != Chosen.BufferSize || InUse.BufferCount != Chosen.BufferCount;
    // The master is reopened for those, or for a new master device, split or four-channel choice.
    const bool master = common || InUse.O1 != Chosen.O1 || InUse.Split != Chosen.Split ||
                        InUse.FourChannel != Chosen.FourChannel;
    const bool monitor = InUse.O2 != Chosen.O2;
    TOutputsToOpen open;
    // With ASIO there is a single driver, so any change, or a master that does not play, reopens
    // everything.
    if (Chosen.Interface >= 1) {
        open.All = master || monitor || !MasterPlays;
        return open;
    }
    // With DirectSound, All when the master changed or a chosen master does not play; else Monitor
    // alone when the second device changed or a chosen one does not play. Example: only O2 moved
    // from 2 to 3, both playing, gives Monitor only.
    open.All = master || (Chosen.O1 > 0 && !MasterPlays);
    open.Monitor = !open.All && (monitor || (Chosen.O2 > 0 && !MonitorPlays));
    return open;
}

void TAudioPageModel::FillLists()
{
    // Entry 0 is always DirectSound, so ASIO driver i sits at place i + 1; the "ASIO: " prefix is
    // added only when the driver's name lacks "ASIO".
    InterfaceEntries.assign(1, "DirectSound");
    for (const auto &d : AsioDrivers)
        InterfaceEntries.push_back(d.Name.find("ASIO") == std::string::npos ? "ASIO: " + d.Name : d.Name);
    // Entry 0 is the no-output text, so device d of DSoundDevices sits at place d + 1, the place
    // used for the global device list in ApplyOutputs.
    OutputEntries.assign(1, NoOutputText);
    for (const auto &d : DSoundDevices)
        OutputEntries.push_back(d);
}

void TAudioPageModel::RefreshAudioPage()
{
    // Every call marks the settings as changed, which ApplyLanguage puts back afterwards.
    AudioSettingsChanged = true;
    // The output lists are rebuilt only after an interface change, which also sets both outputs
    // back to 0.
    if (AudioInterfaceChanged) {
        AudioInterfaceChanged = false;
        OutputEntries.assign(1, NoOutputText);
        // An ASIO place that is in the driver list: its outputs are channel pairs, split and
        // four-channel are cleared and disabled, and the buffer sliders hide. Any other value,
        // DirectSound included, lists the DirectSound devices.
        if (Interface >= 1 && Interface <= int(AsioDrivers.size())) {
            FourChannel = Split = false;
            FourChannelEnabled = SplitEnabled = false;
            for (auto &e : AsioChannelPairNames(AsioDrivers[Interface - 1].ChannelNames))
                OutputEntries.push_back(e);
            AsioButtonVisible = true;
            BufferControlsVisible = false;
        } else {
            FourChannelEnabled = SplitEnabled = true;
            for (const auto &d : DSoundDevices)
                OutputEntries.push_back(d);
            AsioButtonVisible = false;
            BufferControlsVisible = true;
        }
        O1 = O2 = 0;
    }
    // With split or four-channel there is no second output: O2 is cleared and its list hidden.
    if (FourChannel || Split) {
        O2 = 0;
        O2Visible = false;
    } else {
        O2Visible = true;
    }
    // The external mixer is offered only with two outputs, or with split or four-channel on a
    // master. Example: O1 1, O2 0, no split turns it off and unchecks it.
    ExtMixerEnabled = (O1 > 0 && O2 > 0) || ((FourChannel || Split) && O1 > 0 && O2 == 0);
    if (!ExtMixerEnabled)
        ExtMixer = false;
    // With the external mixer the outputs are labelled as decks A and B, otherwise as master and
    // monitor; the special-settings text is chosen by four-channel first, then split.
    if (ExtMixer) {
        Out1Label = UIString("deck") + " A:";
        Out2Label = UIString("deck") + " B:";
        SpecialSettingsText = FourChannel ? UIString("config_audiooutputcfg1")
                              : Split     ? UIString("config_audiooutputcfg2")
                                          : std::string();
    } else {
        Out1Label = UIString("master") + ":";
        Out2Label = UIString("monitor") + ":";
        SpecialSettingsText = FourChannel ? UIString("config_audiooutputcfg3")
                              : Split     ? UIString("config_audiooutputcfg4")
                                          : std::string();
    }
}

void TAudioPageModel::InterfaceChange(int Choice)
{
    // The flag makes RefreshAudioPage rebuild the output lists for the new interface.
    Interface = Choice;
    AudioInterfaceChanged = true;
    RefreshAudioPage();
}

void TAudioPageModel::O1Change(int Choice)
{
    O1 = Choice;
    // One device cannot be both outputs: the other drops to 0. Choosing 0 never clears the other.
    if (O1 > 0 && O1 == O2)
        O2 = 0;
    RefreshAudioPage();
}

void TAudioPageModel::O2Change(int Choice)
{
    O2 = Choice;
    // Same rule from the second output's side.
    if (O2 > 0 && O1 == O2)
        O1 = 0;
    RefreshAudioPage();
}

void TAudioPageModel::FourChannelClick(bool Checked)
{
    FourChannel = Checked;
    // Four-channel and split exclude each other; the last one clicked wins.
    if (FourChannel && Split)
        Split = false;
    RefreshAudioPage();
}

void TAudioPageModel::SplitClick(bool Checked)
{
    Split = Checked;
    if (FourChannel && Split)
        FourChannel = false;
    RefreshAudioPage();
}

void TAudioPageModel::ExtMixerClick(bool Checked)
{
    ExtMixer = Checked;
    RefreshAudioPage();
}

void TAudioPageModel::BufferChange(int Size, int Count)
{
    BufferSize = Size;
    BufferCount = Count;
    // The caption shows LatencyMs for the new values, for example "[ 85 ms ]" for 5 and 3.
    LatencyText = "[ " + std::to_string(LatencyMs(Size, Count)) + " ms ]";
    // Only the buffers changed, so the lists and labels are not recomputed.
    AudioSettingsChanged = true;
}

void TAudioPageModel::SetDefaults()
{
    // Order matters: InterfaceChange(0) rebuilds the DirectSound lists and zeroes both outputs
    // before devices 1 and 2 are set; the final refresh then applies the rules with every flag
    // cleared.
    InterfaceChange(0);
    O1 = 1;
    O2 = 2;
    BufferChange(5, 3);
    ExtMixer = Split = FourChannel = false;
    RefreshAudioPage();
}

int TAudioPageModel::StoredOutputChoice(int StoredIndex, const std::string &StoredName, int Default,
                                        bool &Gone) const
{
    // Gone becomes true only when a stored name is no longer in the list.
    Gone = false;
    const int last = int(OutputEntries.size()) - 1;
    const bool inRange = StoredIndex >= 0 && StoredIndex <= last;
    // Without a stored name, or for choice 0, the index is taken when in range, else 0.
    if (StoredName.empty() || StoredIndex == 0)
        return inRange ? StoredIndex : 0;
    // A stored name is first checked at its stored place.
    if (inRange && OutputEntries[size_t(StoredIndex)] == StoredName)
        return StoredIndex;
    // Then the first entry from 1 with that name. Example: stored 3 "USB" with the list now {none,
    // HDMI, USB} gives 2.
    for (int i = 1; i <= last; ++i)
        if (OutputEntries[size_t(i)] == StoredName)
            return i;
    Gone = true;
    // Not found: Default, or 0 when Default is outside the list.
    return Default >= 0 && Default <= last ? Default : 0;
}

std::string TAudioPageModel::OutputName(int Choice) const
{
    // An empty name for 0 (no output) and for any place outside the list.
    return Choice >= 1 && Choice < int(OutputEntries.size()) ? OutputEntries[size_t(Choice)] : std::string();
}

// ---- The dialog ----------------------------------------------------------------------

namespace {

// The main window's crossfader operation: the mixer's crossfader gains and the decks'
// lamps from the crossfader's position, the curve and the routing as they are now.
void CrossFaderChanged()
{
    // Without a main window or a handler registered as "CROSS_FADERChange", nothing happens.
    if (!MainForm)
        return;
    if (const TControlHandler change = MainForm->Operations().Click("CROSS_FADERChange"))
        change(MenuSender());
}

QSlider *TrackBar(int Min, int Max, int Position, QWidget *Parent)
{
    // A horizontal slider with ticks below, set to the range and start position given.
    auto *s = new QSlider(Qt::Horizontal, Parent);
    s->setRange(Min, Max);
    s->setValue(Position);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
}

// Shorthand for a std::string turned into a QString.
QString Q(const std::string &Text)
{
    return QString::fromStdString(Text);
}

QString U(const char *Key)
{
    // The loaded language's text for a key, as a QString.
    return QString::fromStdString(UIString(Key));
}

// Slider position to the pitch sliders' ± range, in the hundredths of a percent SetPitchRange
// shows as r / 100 %: 1 gives 4 %, 2 gives 8 %, 3 gives 16 %, 4 gives 24 %, any other position 1
// %.
int PitchRangeFor(int Position)
{
    switch (Position) {
    case 1: return 400;
    case 2: return 800;
    case 3: return 1600;
    case 4: return 2400;
    default: return 100;
    }
}

} // namespace

// The shortcut list as the shortcut code sees it. Until the dialog first shows, the
// cells are kept as text and the list's rows are made from them when it does: the start
// writes every cell (the bindings, then the shortcut file over most of them), and each
// write to a row would be a change passed through the list's model and view.
class TConfiguration::TShortcutRows : public IShortcutList {
public:
    // The list is not owned here; the rows are written into it.
    explicit TShortcutRows(QTreeWidget *List) : List_(List) {}
    void SetCell(int Row, int Column, const std::string &Text) override
    {
        // Negative rows and columns outside 0 to 2 are dropped.
        if (Row < 0 || Column < 0 || Column >= 3)
            return;
        // Before Show, the cell is kept in Cells_, which grows to reach the row, and its column is
        // marked as written.
        if (!Shown_) {
            if (Cells_.size() <= size_t(Row))
                Cells_.resize(size_t(Row) + 1);
            TRow &row = Cells_[size_t(Row)];
            row.Text[size_t(Column)] = Text;
            // Show sets only the columns marked here.
            row.Written |= uint8_t(1u << Column);
            return;
        }
        // After Show, missing rows are appended as empty items before the cell is written.
        while (List_->topLevelItemCount() <= Row)
            List_->addTopLevelItem(new QTreeWidgetItem);
        List_->topLevelItem(Row)->setText(Column, QString::fromStdString(Text));
    }
    int SelectedRow() const override
    {
        // -1 without a current item, which is always the case before Show since no items exist
        // yet.
        QTreeWidgetItem *item = List_->currentItem();
        return item ? List_->indexOfTopLevelItem(item) : -1;
    }
    // The rows, made once from the kept cells; from then on cells go straight to them.
    void Show()
    {
        // Only the first call makes rows; later calls do nothing.
        if (Shown_)
            return;
        Shown_ = true;
        QList<QTreeWidgetItem *> rows;
        rows.reserve(qsizetype(Cells_.size()));
        for (const auto &cells : Cells_) {
            auto *row = new QTreeWidgetItem;
            for (int c = 0; c < 3; ++c)
                if (cells.Written & (1u << c))
                    row->setText(c, QString::fromStdString(cells.Text[size_t(c)]));
            rows.append(row);
        }
        // All rows are added in one call once built; Cells_ is emptied as it is no longer used.
        Cells_.clear();
        List_->addTopLevelItems(rows);
    }
    void Clear()
    {
        // Drops both the kept cells and any rows shown; Shown_ stays as it was, so later cells go
        // wherever the list already is.
        Cells_.clear();
        List_->clear();
    }

private:
    QTreeWidget *List_;
    bool Shown_ = false;
    struct TRow {
        std::array<std::string, 3> Text;
        uint8_t Written = 0; // bit n: column n was written
    };
    std::vector<TRow> Cells_;
};

namespace {
// The tab bar's style, with room for a caption on two lines: the bar itself measures
// a caption's height as one line of its font.
class TTabCaptionStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType Type, const QStyleOption *Option, const QSize &Size,
                           const QWidget *Widget) const override
    {
        // Only tab sizes grow: one line spacing per '\n' in the caption. Example: "Audio\noutput"
        // has one newline, so the tab is one line taller.
        QSize size = QProxyStyle::sizeFromContents(Type, Option, Size, Widget);
        if (const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(Option); tab && Type == CT_TabBarTab)
            size.rheight() += int(tab->text.count('\n')) * Option->fontMetrics.lineSpacing();
        return size;
    }
};
} // namespace

TNameList::TNameList(QWidget *Parent) : QComboBox(Parent)
{
    // The list asks for no width of its own (its longest entry would widen the page
    // past the dialog): the page gives it its room.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Eight characters is the least room the list asks for.
    setMinimumContentsLength(8);
    view()->setTextElideMode(Qt::ElideMiddle);
    // The tool tip shows the whole current text, which the field may elide.
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString &Text) { setToolTip(Text); });
}

QString TNameList::ShownText() const
{
    // The edit field's rectangle comes from the style, so the width used is the one the label is
    // drawn in.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The style's label keeps a pixel of margin on each side.
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, field.width() - 4);
}

// Draws the frame and arrow as the style does, then the label with the elided text in place of the
// full one.
void TNameList::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void TNameList::showPopup()
{
    // The drop-down is made at least as wide as its widest entry plus its frame, even though the
    // box itself is narrow.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth());
    QComboBox::showPopup();
}

TConfiguration::TConfiguration(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("Configuration");
    setWindowTitle("Configuration");
    // Fixed size, so the layouts below must fit 346 × 425.
    setWindowFlags(FixedDialogFlags);
    setFixedSize(346, 425);
    BuildForm();
}

TConfiguration::~TConfiguration()
{
    // Clears the global only when it still points at this dialog.
    if (Configuration == this)
        Configuration = nullptr;
}

void TConfiguration::BuildForm()
{
    // The dialog's fixed size holds its texts in a small face, as a dialog of this size
    // was drawn for; the spacing is kept tight for the same reason.
    QFont face("DejaVu Sans");
    face.setPixelSize(11);
    setFont(face);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    CfgPageControl = new QTabWidget(this);
    // Parented to the tab widget so it is deleted with it; QWidget::setStyle does not take
    // ownership of a style.
    auto *tabStyle = new TTabCaptionStyle;
    tabStyle->setParent(CfgPageControl);
    CfgPageControl->tabBar()->setStyle(tabStyle);
    root->addWidget(CfgPageControl);
    // The tabs are added without captions: ApplyLanguage gives them theirs, and a tab
    // bar not yet shown measures a caption when it is added, not when it is changed.

    // General
    auto *generalPage = new QWidget;
    auto *generalLayout = new QVBoxLayout(generalPage);
    GeneralGroupBox = new QGroupBox(generalPage);
    generalLayout->addWidget(GeneralGroupBox);
    QWidget *general = GeneralGroupBox;
    auto *g = new QGridLayout(general);
    int row = 0;
    master_tempo = new QCheckBox(general);
    ShowHints = new QCheckBox(general);
    auto_beatmatching = new QCheckBox(general);
    ResetDeckAfterLoad_ = new QCheckBox(general);
    disp_std_wave = new QCheckBox(general);
    auto_select_deck_cueing = new QCheckBox(general);
    // Six check boxes, one per row across all three columns.
    for (QCheckBox *c : {master_tempo, ShowHints, auto_beatmatching, ResetDeckAfterLoad_, disp_std_wave,
                         auto_select_deck_cueing})
        g->addWidget(c, row++, 0, 1, 3);
    // Hints, automatic beat matching and deck reset start checked; the others start clear.
    ShowHints->setChecked(true);
    auto_beatmatching->setChecked(true);
    ResetDeckAfterLoad_->setChecked(true);
    PitchRangeLabel = new QLabel(general);
    // Positions 1 to 4, starting at 3; PitchRangeFor turns a position into the pitch range.
    pitch_range = TrackBar(1, 4, 3, general);
    pitch_range_cap = new QLabel(general);
    g->addWidget(PitchRangeLabel, row, 0);
    g->addWidget(pitch_range, row, 1);
    g->addWidget(pitch_range_cap, row++, 2);
    MaxPitchBendLabel = new QLabel(general);
    // Positions 1 to 5, starting at 3; SetBendRange turns a position into BendAmount.
    max_bend_ch = TrackBar(1, 5, 3, general);
    max_bend_ch_cap = new QLabel(general);
    g->addWidget(MaxPitchBendLabel, row, 0);
    g->addWidget(max_bend_ch, row, 1);
    g->addWidget(max_bend_ch_cap, row++, 2);
    CrossFaderCurveLabel = new QLabel(general);
    // Values 40 to 120, starting at 60, moved 5 per page step, ticks every 10.
    CrossFaderCurveTrackBar = TrackBar(40, 120, 60, general);
    CrossFaderCurveTrackBar->setPageStep(5);
    CrossFaderCurveTrackBar->setTickInterval(10);
    g->addWidget(CrossFaderCurveLabel, row, 0);
    g->addWidget(CrossFaderCurveTrackBar, row++, 1);
    SoftHardLabel = new QLabel(general);
    CrossfaderCutModeCheckBox = new QCheckBox(general);
    g->addWidget(CrossfaderCutModeCheckBox, row, 0);
    g->addWidget(SoftHardLabel, row++, 1, 1, 2);
    // A skin's shown name is long ("Zorvex green (800x600) - [multi-language]"): its
    // list has the page's whole width, under its label.
    SelectSkinLabel = new QLabel(general);
    sel_skin = new TNameList(general);
    g->addWidget(SelectSkinLabel, row++, 0, 1, 3);
    g->addWidget(sel_skin, row++, 0, 1, 3);
    SelectLanguageLabel = new QLabel(general);
    sel_language = new QComboBox(general);
    g->addWidget(SelectLanguageLabel, row, 0);
    g->addWidget(sel_language, row++, 1, 1, 2);
    // The stretch row below the last control keeps the controls at the top of the page.
    g->setRowStretch(row, 1);
    // Pages are added in the order general, audio, MIDI; SetTabCaptions relies on these three
    // places.
    CfgPageControl->addTab(generalPage, QString());

    // Audio output
    auto *audioPage = new QWidget;
    auto *audioLayout = new QVBoxLayout(audioPage);
    AOStep1_GroupBox = new QGroupBox(audioPage);
    AOStep2_GroupBox = new QGroupBox(audioPage);
    audioLayout->addWidget(AOStep1_GroupBox);
    audioLayout->addWidget(AOStep2_GroupBox);
    QWidget *audio = AOStep1_GroupBox;
    auto *a = new QGridLayout(audio);
    row = 0;
    SelectInterfaceLabel = new QLabel(audio);
    audio_interface_select = new QComboBox(audio);
    a->addWidget(SelectInterfaceLabel, row, 0);
    a->addWidget(audio_interface_select, row++, 1, 1, 2);
    SelectOutputLabel = new QLabel(audio);
    a->addWidget(SelectOutputLabel, row++, 0, 1, 3);
    out1_label = new QLabel(audio);
    o1_select = new QComboBox(audio);
    o1_select->setMaxVisibleItems(10);
    a->addWidget(out1_label, row, 0);
    a->addWidget(o1_select, row++, 1, 1, 2);
    out2_label = new QLabel(audio);
    o2_select = new QComboBox(audio);
    o2_select->setMaxVisibleItems(10);
    a->addWidget(out2_label, row, 0);
    a->addWidget(o2_select, row++, 1, 1, 2);
    WDMMode = new QCheckBox(audio);
    SplitMode = new QCheckBox(audio);
    ext_mixer = new QCheckBox(audio);
    a->addWidget(WDMMode, row++, 0, 1, 3);
    a->addWidget(SplitMode, row++, 0, 1, 3);
    a->addWidget(ext_mixer, row++, 0, 1, 3);
    SpecialSettingsLabel = new QLabel(audio);
    SpecialSettingsLabel->setWordWrap(true);
    a->addWidget(SpecialSettingsLabel, row++, 0, 1, 3);
    MasterMonitorLabel = new QLabel(audio);
    MasterMonitorLabel->setWordWrap(true);
    a->addWidget(MasterMonitorLabel, row++, 0, 1, 3);
    // The same row counter and names now fill the second audio group.
    audio = AOStep2_GroupBox;
    a = new QGridLayout(audio);
    row = 0;
    AdjustLatencyLabel = new QLabel(audio);
    lat_cap = new QLabel(audio);
    a->addWidget(AdjustLatencyLabel, row, 0);
    a->addWidget(lat_cap, row++, 1, 1, 3);
    // The block size and the block count side by side, to keep the page in the dialog.
    BufferSizeLabel = new QLabel(audio);
    // Size 1 to 5, starting at 4, and count 2 to 4, starting at 3: the same ranges
    // ReadAudioSettings clamps stored values to.
    TrackBar_buffer_size = TrackBar(1, 5, 4, audio);
    a->addWidget(BufferSizeLabel, row, 0);
    a->addWidget(TrackBar_buffer_size, row, 1);
    BuffersLabel = new QLabel(audio);
    TrackBar_buffers = TrackBar(2, 4, 3, audio);
    a->addWidget(BuffersLabel, row, 2);
    a->addWidget(TrackBar_buffers, row++, 3);
    HearDroputsLabel = new QLabel(audio);
    HearDroputsLabel->setWordWrap(true);
    a->addWidget(HearDroputsLabel, row++, 0, 1, 4);
    AsioCfgButton = new QPushButton(audio);
    a->addWidget(AsioCfgButton, row++, 0, 1, 4);
    audioLayout->addStretch(1);
    CfgPageControl->addTab(audioPage, QString());

    // MIDI / shortcuts
    auto *midiPage = new QWidget;
    auto *midiLayout = new QVBoxLayout(midiPage);
    MSStep1_GroupBox = new QGroupBox(midiPage);
    MSStep2_GroupBox = new QGroupBox(midiPage);
    midiLayout->addWidget(MSStep1_GroupBox);
    // The shortcut group takes the page's spare height.
    midiLayout->addWidget(MSStep2_GroupBox, 1);
    auto *midiInput = new QHBoxLayout(MSStep1_GroupBox);
    SelectMIDILabel = new QLabel(MSStep1_GroupBox);
    MIDI_IN_interface_select = new QComboBox(MSStep1_GroupBox);
    MIDI_IN_interface_select->setMaxVisibleItems(10);
    midiInput->addWidget(SelectMIDILabel);
    midiInput->addWidget(MIDI_IN_interface_select, 1);
    QWidget *midi = MSStep2_GroupBox;
    auto *m = new QVBoxLayout(midi);
    AssignEventsLabel = new QLabel(midi);
    AssignEventsLabel->setWordWrap(true);
    ActionsShortcutsList = new QTreeWidget(midi);
    ActionsShortcutsList->setColumnCount(3);
    ActionsShortcutsList->setRootIsDecorated(false);
    // The header measures its captions in a bold font of its own at every change of the
    // list's columns; it is shown, and measured, when the dialog first opens (setVisible).
    ActionsShortcutsList->setHeaderHidden(true);
    learn_MIDI_KB_button = new QPushButton(midi);
    wait_MIDI_KB_label = new QLabel(midi);
    // Shown only while learn mode is on (LearnClick, EndLearnMode).
    wait_MIDI_KB_label->hide();
    for (QWidget *w : {static_cast<QWidget *>(AssignEventsLabel), static_cast<QWidget *>(ActionsShortcutsList),
                       static_cast<QWidget *>(learn_MIDI_KB_button), static_cast<QWidget *>(wait_MIDI_KB_label)})
        m->addWidget(w);
    auto *shortcutButtons = new QHBoxLayout;
    resetMIDIbutton = new QPushButton(midi);
    resetallMIDIbutton = new QPushButton(midi);
    loadMIDIbutton = new QPushButton(midi);
    saveMIDIbutton = new QPushButton(midi);
    for (QPushButton *b : {resetMIDIbutton, resetallMIDIbutton, loadMIDIbutton, saveMIDIbutton})
        shortcutButtons->addWidget(b);
    m->addLayout(shortcutButtons);
    // The rows adapter is made before TShortcuts, which is given a reference to it; the dialog
    // owns both.
    ShortcutRows_ = std::make_unique<TShortcutRows>(ActionsShortcutsList);
    Shortcuts_ = std::make_unique<TShortcuts>(*ShortcutRows_);
    CfgPageControl->addTab(midiPage, QString());
    // Every page and group layout gets the same 4-pixel margins and 2-pixel spacing.
    for (QLayout *l : {static_cast<QLayout *>(generalLayout), static_cast<QLayout *>(g),
                       static_cast<QLayout *>(audioLayout), GeneralGroupBox->layout(), AOStep1_GroupBox->layout(),
                       AOStep2_GroupBox->layout(), static_cast<QLayout *>(midiLayout), MSStep1_GroupBox->layout(),
                       MSStep2_GroupBox->layout()}) {
        l->setContentsMargins(4, 4, 4, 4);
        l->setSpacing(2);
    }

    auto *buttons = new QHBoxLayout;
    SET_DEFAULTS = new QPushButton("&Defaults", this);
    OK = new QPushButton("&OK", this);
    // The components keep their names (tests and the form's readers find them by name).
    const std::pair<QObject *, const char *> names[] = {
        {SET_DEFAULTS, "SET_DEFAULTS"}, {OK, "OK"}, {master_tempo, "master_tempo"}, {ShowHints, "ShowHints"},
        {pitch_range, "pitch_range"}, {max_bend_ch, "max_bend_ch"}, {sel_skin, "sel_skin"},
        {sel_language, "sel_language"}, {audio_interface_select, "audio_interface_select"},
        {o1_select, "o1_select"}, {o2_select, "o2_select"}, {ext_mixer, "ext_mixer"}, {SplitMode, "SplitMode"},
        {WDMMode, "WDMMode"}, {TrackBar_buffer_size, "TrackBar_buffer_size"}, {TrackBar_buffers, "TrackBar_buffers"},
        {lat_cap, "lat_cap"}, {MIDI_IN_interface_select, "MIDI_IN_interface_select"},
        {ActionsShortcutsList, "ActionsShortcutsList"}, {learn_MIDI_KB_button, "learn_MIDI_KB_button"},
        {GeneralGroupBox, "GeneralGroupBox"}, {AOStep1_GroupBox, "AOStep1_GroupBox"},
        {AOStep2_GroupBox, "AOStep2_GroupBox"}, {MSStep1_GroupBox, "MSStep1_GroupBox"},
        {MSStep2_GroupBox, "MSStep2_GroupBox"}};
    for (const auto &[object, name] : names)
        object->setObjectName(name);
    // The default button, so Enter in the dialog applies.
    OK->setDefault(true);
    buttons->addWidget(SET_DEFAULTS);
    buttons->addStretch(1);
    buttons->addWidget(OK);
    root->addLayout(buttons);

    // Change handlers.
    connect(OK, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(SET_DEFAULTS, &QPushButton::clicked, this, [this] { SetDefaultsClick(); });
    // Each of these sliders calls its Set method with the value it already holds, so the method
    // does its work at once.
    connect(pitch_range, &QSlider::valueChanged, this, [this](int p) { SetPitchRange(p); });
    connect(max_bend_ch, &QSlider::valueChanged, this, [this](int p) { SetBendRange(p); });
    connect(CrossFaderCurveTrackBar, &QSlider::valueChanged, this, [this](int p) { SetCrossFaderCurve(p); });
    connect(CrossfaderCutModeCheckBox, &QCheckBox::toggled, this, [this](bool on) { SetCrossFaderCutMode(on); });
    // Stores the choice on each deck that exists; before FormCreate makes the decks, only the box
    // changes.
    connect(master_tempo, &QCheckBox::toggled, this, [](bool on) {
        for (TSoundSource *d : {DeckA.get(), DeckB.get()})
            if (d)
                d->MasterTempo.store(on ? 1 : 0);
    });
    connect(ShowHints, &QCheckBox::toggled, this, [](bool on) {
        // Qt shows tool tips whenever a widget has one; the skinned controls ask this.
        qApp->setProperty("zorvexShowHints", on);
    });
    // Both boxes reapply the wave mode from disp_std_wave alone.
    auto stdWave = [this] {
        for (auto &b : BeatDisplayActions)
            if (b)
                b->SetMode(disp_std_wave->isChecked() ? 1 : 0);
    };
    connect(disp_std_wave, &QCheckBox::toggled, this, stdWave);
    connect(auto_select_deck_cueing, &QCheckBox::toggled, this, stdWave);
    // Ignored while Updating, so filling the list does not switch skins.
    connect(sel_skin, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!Updating && OnSkinChange)
            OnSkinChange(i);
    });
    connect(sel_language, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Ignored while the lists are being filled or when there are no languages.
        if (Updating || LanguageCount == 0)
            return;
        // Hints, button labels and the label areas' texts are cleared first; the new
        // language then starts from the built-in English ones, so one it leaves out
        // shows English, never the old language's text.
        for (auto &b : ButtonActions)
            if (b) {
                b->SetHint("");
                b->SetLabel("");
            }
        for (auto &s : SliderActions)
            if (s)
                s->SetHint("");
        for (auto &d : BeatDisplayActions)
            if (d)
                d->SetHint("");
        // Text areas from 23 on also lose their text; earlier ones keep it.
        for (int t = 0; t < TextActionCount; ++t)
            if (TextActions[t]) {
                TextActions[t]->SetHint("");
                if (t >= 23)
                    TextActions[t]->SetText("");
            }
        // The deck and filter texts that show a language's word, not a song or a
        // frequency, follow the new language.
        const std::string oldDeckEmpty = UIString("main_deckempty"), oldFilterOff = UIString("main_filteroff");
        // Clamped, so an index outside the list still loads a listed language.
        LoadLanguage(Languages[ClampInt(i, 0, LanguageCount - 1)].Path);
        ApplyLanguage();
        // A deck or filter text is replaced only when it shows the old language's word or the
        // built-in English one; a song name or a frequency stays. Example: deck A shows the old
        // "main_deckempty" text, so it now shows the new one.
        const auto follow = [](const char *keyword, const std::string &oldText, const char *key) {
            const int t = FindTextAction(keyword);
            if (t < 0 || !TextActions[t])
                return;
            const std::string shown = TextActions[t]->GetText();
            if (shown == oldText || shown == EnglishUIStrings[size_t(LanguageKeyIndex(key))])
                TextActions[t]->SetText(UIString(key));
        };
        for (const char *deck : {"decka_songname", "deckb_songname"})
            follow(deck, oldDeckEmpty, "main_deckempty");
        for (const char *cutoff : {"decka_cutoff", "deckb_cutoff"})
            follow(cutoff, oldFilterOff, "main_filteroff");
        if (MainForm)
            MainForm->ApplyLanguage();
        // Buttons and sliders rebuild their hints after the main window has taken the language.
        for (auto &b : ButtonActions)
            if (b)
                b->UpdateHint();
        for (auto &s : SliderActions)
            if (s)
                s->UpdateHint();
        if (OnLanguageChange)
            OnLanguageChange();
    });
    // Each audio control feeds the model, then the page is redrawn from it; while ShowAudioPage
    // refills the lists, Updating stops their signals from coming back here.
    connect(audio_interface_select, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (Updating)
            return;
        Audio.InterfaceChange(i);
        ShowAudioPage();
    });
    connect(o1_select, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (Updating)
            return;
        Audio.O1Change(i);
        ShowAudioPage();
    });
    connect(o2_select, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (Updating)
            return;
        Audio.O2Change(i);
        ShowAudioPage();
    });
    // The boxes react to clicked, which only the user sends, so setChecked in ShowAudioPage does
    // not run these handlers.
    connect(WDMMode, &QCheckBox::clicked, this, [this](bool on) {
        Audio.FourChannelClick(on);
        ShowAudioPage();
    });
    connect(SplitMode, &QCheckBox::clicked, this, [this](bool on) {
        Audio.SplitClick(on);
        ShowAudioPage();
    });
    connect(ext_mixer, &QCheckBox::clicked, this, [this](bool on) {
        Audio.ExtMixerClick(on);
        ShowAudioPage();
    });
    // Both buffer sliders share one handler that reads both values.
    auto buffers = [this] {
        if (Updating)
            return;
        Audio.BufferChange(TrackBar_buffer_size->value(), TrackBar_buffers->value());
        ShowAudioPage();
    };
    connect(TrackBar_buffer_size, &QSlider::valueChanged, this, buffers);
    connect(TrackBar_buffers, &QSlider::valueChanged, this, buffers);
    // Opens the driver's own control panel, and only while an ASIO output exists.
    connect(AsioCfgButton, &QPushButton::clicked, this, [] {
        if (TASIOoutput *o = AsioOutput.load())
            o->ControlPanel();
    });
    // The device is opened only for a user's choice, not while the list is being filled.
    connect(MIDI_IN_interface_select, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!Updating)
            OpenMidiChoice(i);
    });
    connect(learn_MIDI_KB_button, &QPushButton::clicked, this, [this] { LearnClick(); });
    // Resets the selected row; SelectedRow gives -1 when none is selected.
    connect(resetMIDIbutton, &QPushButton::clicked, this,
            [this] { Shortcuts_->ResetShortcutRow(ShortcutRows_->SelectedRow()); });
    connect(resetallMIDIbutton, &QPushButton::clicked, this, [this] {
        // Resets every shortcut only after the user confirms.
        if (ConfirmOkCancel(UIString("config_confirmresetall")))
            Shortcuts_->ResetAll();
    });
    connect(loadMIDIbutton, &QPushButton::clicked, this, [this] {
        // The file dialogs start in the data folder's "shortcuts" folder and list XML files.
        const QString file = QFileDialog::getOpenFileName(this, U("load"), QString::fromStdString(DataFolder + "/shortcuts"),
                                                          "Shortcuts (*.xml)");
        if (!file.isEmpty() && !Shortcuts_->LoadFromFile(file.toStdString()))
            ShowMessageText("The shortcut file \"" + file.toStdString() + "\" cannot be read.", mkWarning);
    });
    connect(saveMIDIbutton, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, U("save"), QString::fromStdString(DataFolder + "/shortcuts"),
                                                          "Shortcuts (*.xml)");
        if (!file.isEmpty() && !Shortcuts_->SaveToFile(file.toStdString()))
            ShowMessageText("The shortcut file \"" + file.toStdString() + "\" cannot be written; choose another folder.",
                            mkWarning);
    });
    // Captions are set last, once every widget they name exists.
    ApplyLanguage();
}

void TConfiguration::setVisible(bool Visible)
{
    // Only on the change from hidden to shown are the current choices kept for
    // CloseWithoutApplying, before the dialog appears.
    if (Visible && !isVisible())
        ChoicesInUse = CurrentChoices();
    if (Visible) {
        // Every show unhides the header and turns the kept shortcut cells into rows; only the
        // first show has cells to turn.
        ActionsShortcutsList->setHeaderHidden(false);
        ShortcutRows_->Show();
    }
    QDialog::setVisible(Visible);
}

// Copies the model into the controls.
void TConfiguration::ShowAudioPage()
{
    // Set for the whole copy: clear, addItem and setCurrentIndex all fire the lists' signals,
    // which the handlers then ignore.
    Updating = true;
    audio_interface_select->clear();
    for (const auto &e : Audio.InterfaceEntries)
        audio_interface_select->addItem(Q(e));
    audio_interface_select->setCurrentIndex(Audio.Interface);
    for (QComboBox *c : {o1_select, o2_select}) {
        c->clear();
        for (const auto &e : Audio.OutputEntries)
            c->addItem(Q(e));
    }
    // A place past the list shows no selection rather than another entry; the model keeps its
    // value.
    o1_select->setCurrentIndex(Audio.O1 < o1_select->count() ? Audio.O1 : -1);
    o2_select->setCurrentIndex(Audio.O2 < o2_select->count() ? Audio.O2 : -1);
    o2_select->setVisible(Audio.O2Visible);
    out2_label->setVisible(Audio.O2Visible);
    WDMMode->setChecked(Audio.FourChannel);
    WDMMode->setEnabled(Audio.FourChannelEnabled);
    SplitMode->setChecked(Audio.Split);
    SplitMode->setEnabled(Audio.SplitEnabled);
    ext_mixer->setChecked(Audio.ExtMixer);
    ext_mixer->setEnabled(Audio.ExtMixerEnabled);
    AsioCfgButton->setVisible(Audio.AsioButtonVisible);
    for (QWidget *w : {static_cast<QWidget *>(TrackBar_buffer_size), static_cast<QWidget *>(TrackBar_buffers),
                       static_cast<QWidget *>(BufferSizeLabel), static_cast<QWidget *>(BuffersLabel)})
        w->setVisible(Audio.BufferControlsVisible);
    // setValue fires valueChanged, which the buffer handler ignores while Updating.
    TrackBar_buffer_size->setValue(Audio.BufferSize);
    TrackBar_buffers->setValue(Audio.BufferCount);
    lat_cap->setText(Q(Audio.LatencyText));
    out1_label->setText(Q(Audio.Out1Label));
    out2_label->setText(Q(Audio.Out2Label));
    SpecialSettingsLabel->setText(Q(Audio.SpecialSettingsText));
    SpecialSettingsLabel->setVisible(!Audio.SpecialSettingsText.empty());
    // Cleared only after every control holds the model's values.
    Updating = false;
}

namespace {
std::string UnprobedJackEntry();
bool AwaitsJackDriver(const TConfiguration::TStoredOutputs &Stored);
} // namespace

void TConfiguration::ReadAudioSettings()
{
    // Set before FillLists, which puts it at entry 0 of the output list.
    Audio.NoOutputText = UIString("config_nooutput");
    ReadOutputLists();
    // FillLists builds the DirectSound lists; the flag stays clear until TakeStoredOutputs calls
    // InterfaceChange.
    Audio.AudioInterfaceChanged = false;
    Audio.FillLists();
    // The choice as stored: each part by its place and, beside it, its text.
    TStoredOutputs stored;
    // Defaults: DirectSound with devices 1 and 2, as SetDefaults chooses.
    stored.Interface = Reg->ReadInteger("AudioInterface", 0);
    Reg->ReadString("AudioInterfaceName", "", stored.InterfaceName);
    stored.O1 = Reg->ReadInteger("AudioOutput1", 1);
    Reg->ReadString("AudioOutput1Name", "", stored.O1Name);
    stored.O2 = Reg->ReadInteger("AudioOutput2", 2);
    Reg->ReadString("AudioOutput2Name", "", stored.O2Name);
    // Sets Audio's interface and outputs and says which stored parts were not found.
    const TChoiceGone gone = TakeStoredOutputs(stored);
    // A part that is not there is played through a fallback for this run only: the
    // settings keep the stored choice until the user applies another one. A JACK device
    // or driver is looked for once a second and taken as soon as its server runs.
    KeptOutputs_.reset();
    JackAwaited_ = false;
    if (gone.Interface || gone.O1 || gone.O2) {
        KeptOutputs_ = stored;
        // The fallback is recorded by names, so PlaysFallback can tell later whether the user kept
        // it.
        FallbackInUse_ = ChoiceInUse();
        JackAwaited_ = gone.Jack;
    }
    // Subject: what was chosen, with its name; Used: the fallback's text.
    const auto tell = [&](const std::string &subject, const std::string &name, const std::string &used) {
        // The message promises the JACK takeover only when a JACK part is awaited and this name is
        // a JACK device or the unprobed JACK driver's entry.
        const bool jack = gone.Jack && (DSoundJackDeviceName(name) || name == UnprobedJackEntry());
        ShowMessageText("The " + subject + " is not there; Zorvex uses " +
                            (used.empty() ? "no device" : "\"" + used + "\"") + " instead." +
                            (jack ? " It is taken as soon as its JACK server runs."
                                  : " Choose another one on the Audio Output page of the settings."),
                        mkWarning);
    };
    if (gone.Interface) {
        // The interface is named as the unprobed JACK driver's entry, else its stored name, else
        // "ASIO" and its stored place.
        const std::string name = AwaitsJackDriver(stored)     ? UnprobedJackEntry()
                                 : stored.InterfaceName.empty() ? "ASIO " + std::to_string(stored.Interface)
                                                                : stored.InterfaceName;
        // After a missing interface, Audio.Interface is the fallback place 0, so its entry names
        // what plays.
        tell("sound interface \"" + name + "\"", name, Audio.InterfaceEntries[size_t(Audio.Interface)]);
    }
    if (gone.O1)
        tell("sound device \"" + stored.O1Name + "\" chosen for the master output", stored.O1Name,
             Audio.OutputName(Audio.O1));
    if (gone.O2)
        tell("sound device \"" + stored.O2Name + "\" chosen for the headphone output", stored.O2Name,
             Audio.OutputName(Audio.O2));
    // The timer is made once, on the first wait, and reused after that.
    if (JackAwaited_ && !JackTimer_) {
        JackTimer_ = new QTimer(this);
        connect(JackTimer_, &QTimer::timeout, this, [this] { FollowJackServer(); });
    }
    // A later read that awaits nothing stops a timer left from an earlier wait.
    if (JackTimer_) {
        if (JackAwaited_)
            JackTimer_->start(JackLookIntervalMs);
        else
            JackTimer_->stop();
    }
    // Clamped to the sliders' ranges; defaults 5 and 3.
    Audio.BufferChange(ClampInt(Reg->ReadInteger("AudioBufferSize", 5), 1, 5),
                       ClampInt(Reg->ReadInteger("AudioBuffers", 3), 2, 4));
    Audio.ExtMixer = Reg->ReadBool("AudioUseExternalMixer", false);
    Audio.Split = Reg->ReadBool("AudioUseSplitMode", false);
    Audio.FourChannel = Reg->ReadBool("AudioUseWDMMode", false);
    // Both stored as on: four-channel is kept and split dropped.
    if (Audio.Split && Audio.FourChannel)
        Audio.Split = false;
    // The rules run on the values just read before the page shows them.
    Audio.RefreshAudioPage();
    ShowAudioPage();
}

void TConfiguration::ReadOutputLists()
{
    // Devices are read from 1 to DSoundDeviceCount, so model device d - 1 is global device d.
    Audio.DSoundDevices.clear();
    for (int i = 1; i <= DSoundDeviceCount; ++i)
        Audio.DSoundDevices.push_back(DSoundDevices[i].Description);
    Audio.AsioDrivers.clear();
    // One model driver per probe table entry, with its channel names for the output pairs.
    for (int i = 0; i < AsioProbeCount; ++i) {
        TAudioPageModel::TAsioDriver d;
        d.Name = AsioProbeTable[i].Name;
        d.ChannelNames.assign(AsioProbeTable[i].ChannelNames.begin(), AsioProbeTable[i].ChannelNames.end());
        Audio.AsioDrivers.push_back(std::move(d));
    }
}

namespace {
// The interface list's entry of the listed JACK driver that was not probed, if any.
std::string UnprobedJackEntry()
{
    // Empty when AsioUnprobedJackDriver reports none with a negative value.
    const int driver = AsioUnprobedJackDriver();
    if (driver < 0)
        return {};
    const std::string name = AsioDriverList[size_t(driver)].Name;
    // The same "ASIO: " prefix FillLists adds, so it compares equal to a stored interface name.
    return name.find("ASIO") == std::string::npos ? "ASIO: " + name : name;
}

// The interface list's place that driver would have had, had it been probed (settings
// older than "AudioInterfaceName" know an interface by its place only); -1 without one.
int UnprobedJackPlace()
{
    const int driver = AsioUnprobedJackDriver();
    if (driver < 0)
        return -1;
    // Place 1 plus one for each probed driver with a lower driver index. Example: probed drivers
    // 0, 2 and 5 with the JACK driver at 3 give place 3.
    int place = 1;
    for (int p = 0; p < AsioProbeCount; ++p)
        place += AsioProbeTable[size_t(p)].DriverIndex < driver ? 1 : 0;
    return place;
}

// The stored interface names the JACK driver that the probe left out.
bool AwaitsJackDriver(const TConfiguration::TStoredOutputs &Stored)
{
    const std::string entry = UnprobedJackEntry();
    if (entry.empty())
        return false;
    // With a stored name the names must match; without one, the stored place must be the place it
    // would have had.
    return Stored.InterfaceName.empty() ? Stored.Interface == UnprobedJackPlace() : Stored.InterfaceName == entry;
}
} // namespace

TConfiguration::TChoiceGone TConfiguration::TakeStoredOutputs(const TStoredOutputs &Stored)
{
    TChoiceGone gone;
    const int last = int(Audio.InterfaceEntries.size()) - 1;
    // Starts from the stored place clamped to the list.
    int interface = ClampInt(Stored.Interface, 0, last);
    // Without a name, a place past the list is a driver not offered now.
    if (Stored.InterfaceName.empty() && Stored.Interface > last) {
        gone.Interface = true;
        interface = 0;
    }
    // A stored name is checked at its stored place first; if it is not there the whole list is
    // searched, and the interface is gone only when no entry matches. Example: stored 2 "ASIO: X"
    // with "ASIO: X" now at 1 gives interface 1.
    if (!Stored.InterfaceName.empty() &&
        !(Stored.Interface >= 0 && Stored.Interface <= last && Audio.InterfaceEntries[size_t(Stored.Interface)] == Stored.InterfaceName)) {
        const auto it = std::find(Audio.InterfaceEntries.begin(), Audio.InterfaceEntries.end(), Stored.InterfaceName);
        gone.Interface = it == Audio.InterfaceEntries.end();
        interface = gone.Interface ? 0 : int(it - Audio.InterfaceEntries.begin());
    }
    // Rebuilds the output lists for the chosen interface, so the outputs below are matched against
    // that list.
    Audio.InterfaceChange(interface);
    if (gone.Interface) {
        // The outputs were the missing interface's: the fallback's defaults stand.
        gone.Jack = AwaitsJackDriver(Stored);
        // O1 becomes 1 when the list has any device, else 0.
        Audio.O1 = std::min(1, int(Audio.OutputEntries.size()) - 1);
        Audio.O2 = 0;
        return gone;
    }
    // A DirectSound output not found whose name is a JACK device marks JACK as awaited.
    const auto take = [&](int index, const std::string &name, int fallback, bool &outGone) {
        const int choice = Audio.StoredOutputChoice(index, name, fallback, outGone);
        if (outGone && interface == 0 && DSoundJackDeviceName(name))
            gone.Jack = true;
        return choice;
    };
    Audio.O1 = take(Stored.O1, Stored.O1Name, 1, gone.O1);
    const int o2 = take(Stored.O2, Stored.O2Name, 2, gone.O2);
    // A second output equal to the first is dropped to 0. Example: both resolve to 1, so O2
    // becomes 0.
    Audio.O2 = o2 != Audio.O1 ? o2 : 0;
    return gone;
}

TConfiguration::TStoredOutputs TConfiguration::ChoiceInUse() const
{
    TStoredOutputs c;
    c.Interface = Audio.Interface;
    // The interface name is left empty for a place outside the list; an output of 0 gives an empty
    // name through OutputName.
    if (Audio.Interface >= 0 && Audio.Interface < int(Audio.InterfaceEntries.size()))
        c.InterfaceName = Audio.InterfaceEntries[size_t(Audio.Interface)];
    c.O1 = Audio.O1;
    c.O1Name = Audio.OutputName(Audio.O1);
    c.O2 = Audio.O2;
    c.O2Name = Audio.OutputName(Audio.O2);
    return c;
}

bool TConfiguration::PlaysFallback() const
{
    // False whenever no stored choice is kept.
    if (!KeptOutputs_)
        return false;
    const TStoredOutputs now = ChoiceInUse();
    // Only names are compared, not places: the fallback counts as playing while the interface and
    // both output names are still those recorded.
    return now.InterfaceName == FallbackInUse_.InterfaceName && now.O1Name == FallbackInUse_.O1Name &&
           now.O2Name == FallbackInUse_.O2Name;
}

TConfiguration::TStoredOutputs TConfiguration::OutputsToStore()
{
    // While the fallback plays, the kept stored choice is returned, so the user's choice is not
    // replaced by the fallback.
    if (PlaysFallback())
        return *KeptOutputs_;
    // Another choice was applied: from now on it is the stored one.
    KeptOutputs_.reset();
    JackAwaited_ = false;
    return ChoiceInUse();
}

void TConfiguration::FollowJackServer()
{
    // The timer stops once nothing is awaited or the user applied another choice.
    if (!JackAwaited_ || !PlaysFallback()) {
        JackAwaited_ = false;
        JackTimer_->stop();
        return;
    }
    // The page is the user's while it is open; a look never waits for the server.
    if (isVisible() || LookForJackServer() != TJackServerSeen::Running)
        return;
    // A copy, changed below to name the newly listed driver or devices.
    TStoredOutputs stored = *KeptOutputs_;
    if (AwaitsJackDriver(stored)) {
        // The entry is read before the late probe runs.
        const std::string entry = UnprobedJackEntry();
        if (QORASIOoutputProbeLate(AsioUnprobedJackDriver()) < 0)
            return; // tried again at the next look
        // Probed now, it comes last in the list: it is found by its name.
        stored.InterfaceName = entry;
    } else {
        // For DirectSound, each stored output with a JACK device name is added to the device list
        // so TakeStoredOutputs can find it.
        for (const std::string *name : {&stored.O1Name, &stored.O2Name})
            if (DSoundJackDeviceName(*name))
                DSoundAddJackDevice(*name);
    }
    // The lists are read again to include what was just probed or added.
    ReadOutputLists();
    Audio.FillLists();
    const TChoiceGone gone = TakeStoredOutputs(stored);
    if (gone.Interface || gone.O1 || gone.O2) {
        // Not playable yet (the driver offers other channels): the fallback goes on.
        Audio = AudioInUse;
        ShowAudioPage();
        return;
    }
    // Matched: the rules run, the outputs open as for OK, AudioInUse becomes this model and the
    // wait ends.
    Audio.RefreshAudioPage();
    ApplyOutputs();
    AudioInUse = Audio;
    ShowAudioPage();
    KeptOutputs_.reset();
    JackAwaited_ = false;
    JackTimer_->stop();
}

void TConfiguration::FormCreate()
{
    // Makes both decks itself.
    FormCreate(nullptr, nullptr);
}

void TConfiguration::FormCreate(std::unique_ptr<TSoundSource> MadeA, std::unique_ptr<TSoundSource> MadeB)
{
    // 1. The keyboard hook: every key of the application passes the shortcuts first.
    KeyboardHook_ = std::make_unique<TKeyboardHook>([this](const TKeyHookEvent &Event) {
        // Without a main window the shortcuts are told it has no focus.
        TKeyFocus focus;
        if (MainForm)
            focus = MainForm->KeyFocus();
        else
            focus.MainWindowHasFocus = false;
        const bool taken = Shortcuts_->KeyboardHookProc(Event, focus);
        // In learn mode each key press shows the key just learnt in the waiting label.
        if (Shortcuts_->LearnMode() && !Event.KeyUp)
            wait_MIDI_KB_label->setText(QString::fromStdString(Shortcuts_->LearntKeyText()));
        return taken;
    });
    if (!KeyboardHook_->Installed())
        ShowMessageText("WARNING: KEYBOARD SHORTCUTS WON'T WORK ON YOUR SYSTEM; SORRY !!!", mkPlain);
    // 2-4. The decks, each with its BPM hand-back to the song lists. Linux always has a
    // monotonic high-resolution clock, so scratching is always possible.
    Audio.AudioSettingsChanged = false;
    // Decks passed in are used as given; otherwise new ones are made, deck A with true and deck B
    // with false.
    DeckA = MadeA ? std::move(MadeA) : std::make_unique<TSoundSource>(true);
    DeckB = MadeB ? std::move(MadeB) : std::make_unique<TSoundSource>(false);
    // Unloading a deck runs no action.
    DeckA->OnUnload = [](TSoundSource &) {};
    DeckB->OnUnload = [](TSoundSource &) {};
    // Each deck is connected to the mixer with its source, its IIR filter stage and its equalizer.
    Mixer->SetDeckA(DeckSourceOf(DeckA.get()), DeckStageOf(IIRFilterA), DeckStageOf(DeckA->Equalizer.get()));
    Mixer->SetDeckB(DeckSourceOf(DeckB.get()), DeckStageOf(IIRFilterB), DeckStageOf(DeckB->Equalizer.get()));
    // 5-8. Device lists and the stored audio choices.
    if (DSoundDeviceCount == 0)
        ShowMessageText("WARNING: NO COMPATIBLE DIRECTSOUND SOUNDCARD(S) FOUND -- TRY WITH ASIO !", mkWarning);
    // The choices read here are also AudioInUse, so the first OkClick compares the model with
    // itself.
    ReadAudioSettings();
    AudioInUse = Audio;
    // 10. The first apply opens the outputs.
    OkClick();
    // 11-12. MIDI input.
    try {
        // A MIDI input whose making throws leaves MIDI unavailable, and the list then offers only
        // "no input".
        MidiIn1_ = std::make_unique<TMidiInput>();
        MidiIn1_->SetCapacity(256);
        // Each call takes every pending event, one at a time.
        MidiIn1_->OnMidiInput = [this](TMidiInput &In) {
            while (auto event = In.NextEvent())
                Shortcuts_->MidiEvent(*event);
        };
        MidiAvailable_ = true;
    } catch (const std::exception &) {
        MidiIn1_.reset();
        MidiAvailable_ = false;
    }
    Updating = true;
    MIDI_IN_interface_select->clear();
    MIDI_IN_interface_select->addItem(U("config_noinput"));
    if (MidiAvailable_) {
        // List entry d + 1 is device d, which OpenMidiChoice undoes with Choice - 1; a device
        // whose name cannot be read is listed as "MIDI n", counting from 1.
        for (unsigned d = 0; d < MidiIn1_->GetNumDevs(); ++d) {
            try {
                MidiIn1_->SetDeviceID(static_cast<uint16_t>(d));
                MIDI_IN_interface_select->addItem(Q(MidiIn1_->GetProductName()));
            } catch (const std::exception &) {
                MIDI_IN_interface_select->addItem(QString("MIDI %1").arg(d + 1));
            }
        }
    }
    // The stored choice is clamped to the list just filled.
    const int midiChoice = ClampInt(Reg->ReadInteger("MidiInInterface", 0), 0, MIDI_IN_interface_select->count() - 1);
    MIDI_IN_interface_select->setCurrentIndex(midiChoice);
    // Cleared after the list is set, so the handler did not open the device; it is opened below
    // only for a device.
    Updating = false;
    if (midiChoice >= 1)
        OpenMidiChoice(midiChoice);
    // 13.
    ActionsShortcutsList->setColumnWidth(0, 120);
    ActionsShortcutsList->setColumnWidth(1, 60);
    ActionsShortcutsList->setColumnWidth(2, 80);
}

void TConfiguration::OpenMidiChoice(int Choice)
{
    // Nothing to do without a MIDI input or devices.
    if (!MidiAvailable_ || MidiIn1_->GetNumDevs() == 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // The open device is always closed first, so choice 0 leaves none open.
        MidiIn1_->CloseDevice();
        if (Choice >= 1) {
            // Choice n opens device n - 1, clamped to the devices present.
            MidiIn1_->SetDeviceID(static_cast<uint16_t>(ClampInt(Choice - 1, 0, int(MidiIn1_->GetNumDevs()) - 1)));
            MidiIn1_->OpenDevice();
            MidiIn1_->StartInput();
        }
    } catch (const std::exception &) {
        // On any failure the wait cursor is put back before the message.
        QApplication::restoreOverrideCursor();
        ShowMessageText("ERROR: can not open MIDI device !", mkPlain);
        return;
    }
    QApplication::restoreOverrideCursor();
}

void TConfiguration::ApplyOutputs()
{
    // Audio running is switched off while outputs reopen and set back to its previous value at the
    // end; ASIO, monitor and master are closed first, in that order.
    const bool wasRunning = AudioRunning.load();
    AudioRunning.store(false);
    if (TASIOoutput *o = AsioOutput.load())
        o->Close();
    if (TDSoutput *o = DSMonitor.load())
        o->deINIT();
    if (TDSoutput *o = DSMaster.load())
        o->deINIT();

    const int o1 = Audio.O1, i = Audio.Interface;
    int o2 = Audio.O2;
    // A master alone gives mode 0; any other case stores OutputModeFor's value unless it is -1, so
    // without a master the mode keeps its last value.
    if (o1 > 0 && o2 == 0)
        Mixer->OutputMode.store(0);
    const int mode = OutputModeFor(o1, o2, Audio.Split, Audio.FourChannel, Audio.ExtMixer);
    if (mode >= 0)
        Mixer->OutputMode.store(static_cast<uint8_t>(mode));

    // Output choice o is channel pair 2(o - 1) and 2(o - 1) + 1, matching AsioChannelPairNames.
    // Example: O1 2 gives channels 2 and 3.
    if (i >= 1) {
        if (o2 < 0)
            o2 = 0;
        // One part while the driver opens; then the count worked out from its buffer.
        Mixer->SubChunkCount.store(1);
        if (TASIOoutput *o = AsioOutput.load()) {
            o->Init(this, i - 1, Mixer->SecondCallback(), Mixer->MainCallback(), 2 * (o1 - 1), 2 * (o1 - 1) + 1,
                    2 * (o2 - 1), 2 * (o2 - 1) + 1);
            Mixer->SubChunkCount.store(AsioSubChunkCount(o->BufferBytes()));
            Mixer->HeadphoneRing.Reset();
            // Latency from the driver's buffer as bytes × 10 / 1764, the ratio LatencyMs uses,
            // truncated. Example: 1764 bytes give 10 ms.
            lat_cap->setText(QString("[ %1 ms ]").arg(o->BufferBytes() * 10 / 1764));
        }
    } else {
        const int size = Audio.BufferSize, count = Audio.BufferCount;
        // Each block of size x 1000 bytes is rendered in parts of 1000 bytes (250 frames).
        Mixer->SubChunkCount.store(size);
        Mixer->HeadphoneRing.Reset();
        // Output choice o is global device o, since entry 0 of the list is "no output"; the master
        // gets the four-channel and split flags, the monitor neither.
        if (o1 > 0 && o1 <= DSoundDeviceCount)
            if (TDSoutput *o = DSMaster.load())
                o->INIT(1, MainForm, Audio.FourChannel, Audio.Split, Mixer->SecondCallback(), Mixer->MainCallback(),
                        Mixer->MainCallback(), uint32_t(count), uint32_t(size * 1000), DSoundDevices[o1].Guid);
        if (o2 > 0 && o2 <= DSoundDeviceCount)
            if (TDSoutput *o = DSMonitor.load())
                o->INIT(2, AboutForm, false, false, {}, {}, Mixer->SecondCallback(), uint32_t(count),
                        uint32_t(size * 1000), DSoundDevices[o2].Guid);
        // The latency text is refreshed; the changed flag this sets is cleared below.
        Audio.BufferChange(size, count);
        lat_cap->setText(Q(Audio.LatencyText));
    }
    AudioRunning.store(wasRunning);
    Audio.AudioSettingsChanged = false;
    // The crossfader's gains and lamps depend on the routing just set (an external mixer
    // lights both decks): they follow the crossfader as it stands now, not at its last move.
    CrossFaderChanged();
}

void TConfiguration::ApplyMonitor()
{
    // Nothing happens without a monitor output object.
    TDSoutput *o = DSMonitor.load();
    if (!o)
        return;
    o->deINIT();
    const int o2 = Audio.O2;
    // Reopened with the model's buffers only for a device that exists; O2 0 leaves it closed.
    if (o2 > 0 && o2 <= DSoundDeviceCount)
        o->INIT(2, AboutForm, false, false, {}, {}, Mixer->SecondCallback(), uint32_t(Audio.BufferCount),
                uint32_t(Audio.BufferSize * 1000), DSoundDevices[o2].Guid);
}

void TConfiguration::OkClick()
{
    // Without a master output the message is shown and the dialog stays open; nothing is applied.
    if (Audio.O1 < 1) {
        ShowMessageText(UIString("config_pleaseselectoutput"), mkPlain);
        return;
    }
    // An output that does not play is opened again even when nothing changed: OK is also
    // how the user brings back an output whose device came back.
    const auto plays = [](const TDSoutput *o) { return o && o->Initialised() && !o->DeviceLost(); };
    const TASIOoutput *asio = AsioOutput.load();
    const bool asioPlays = asio && asio->Playing();
    // With ASIO both flags are whether the driver plays; OutputsToOpen reads only the master one
    // there.
    const TOutputsToOpen open =
        OutputsToOpen(AudioInUse, Audio, Audio.Interface >= 1 ? asioPlays : plays(DSMaster.load()),
                      Audio.Interface >= 1 ? asioPlays : plays(DSMonitor.load()));
    if (open.All)
        ApplyOutputs();
    else if (open.Monitor)
        ApplyMonitor();
    Audio.AudioSettingsChanged = false;
    // From here the model applied is the one to compare with and to restore on close.
    AudioInUse = Audio;
    // The skin and the language in use are kept as place and file name for KeptSkin and
    // KeptLanguage.
    keptSkin_ = {SkinIndex(), SkinFileName()};
    keptLanguage_ = {LanguageIndex(), LanguageFileName()};
    // Learn mode ends when settings are applied.
    EndLearnMode();
    // OnApplied runs only while audio is running.
    if (AudioRunning.load() && OnApplied)
        OnApplied();
    if (MainForm)
        MainForm->UpdateEnabledState();
    hide();
}

void TConfiguration::PMAsio(intptr_t WParam, intptr_t LParam)
{
    // Messages from the ASIO side, by WParam; nothing happens without an ASIO output or the mixer.
    TASIOoutput *o = AsioOutput.load();
    if (!o || !Mixer)
        return;
    switch (WParam) {
    case 0:
        // A request posted before the driver was closed (the user chose another output
        // since) must not open it again beside the outputs in use.
        if (!o->IsWanted())
            break;
        // One part while the driver opens, then the count from its buffer, as in ApplyOutputs.
        Mixer->SubChunkCount.store(1);
        o->OpenDriver(o->DriverIndexInUse(), false);
        Mixer->SubChunkCount.store(AsioSubChunkCount(o->BufferBytes()));
        Mixer->HeadphoneRing.Reset();
        lat_cap->setText(QString("[ %1 ms ]").arg(o->BufferBytes() * 10 / 1764));
        break;
    case 1:
        // 1 processes a buffer and 2 switches buffers, both with LParam as the buffer's index;
        // other values are ignored.
        o->ProcessBuffer(static_cast<int32_t>(LParam));
        break;
    case 2:
        o->BufferSwitch(static_cast<int32_t>(LParam));
        break;
    default:
        break;
    }
}

bool TConfiguration::FormCloseQuery()
{
    // Refuses to close unless the program is closing.
    if (!ClosingFlag)
        return false;
    // The keyboard hook goes first, then the MIDI device is closed; errors from closing are
    // ignored so the input is still destroyed.
    KeyboardHook_.reset();
    if (MidiAvailable_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            if (MidiIn1_->GetNumDevs() > 0)
                MidiIn1_->CloseDevice();
        } catch (const std::exception &) {
        }
        MidiIn1_.reset();
        MidiAvailable_ = false;
        QApplication::restoreOverrideCursor();
    }
    return true;
}

void TConfiguration::EndLearnMode()
{
    // The learn button and waiting label go back to their idle state and texts.
    learn_MIDI_KB_button->setText(U("config_learnevents"));
    learn_MIDI_KB_button->setVisible(true);
    wait_MIDI_KB_label->setVisible(false);
    wait_MIDI_KB_label->setText(U("config_waitingevents"));
    Shortcuts_->SetLearnMode(false);
}

void TConfiguration::CloseWithoutApplying()
{
    // Learn mode would otherwise go on without the dialog and take every key of the
    // main window; the audio choices not applied are dropped, or the exit would store
    // them for the next start.
    EndLearnMode();
    // The model goes back to what plays, and the page shows it.
    Audio = AudioInUse;
    ShowAudioPage();
    // The general choices go back, and their handlers run again.
    RestoreChoices(ChoicesInUse);
    hide();
    if (MainForm)
        MainForm->UpdateEnabledState();
}

TConfiguration::TChoicesInUse TConfiguration::CurrentChoices() const
{
    TChoicesInUse c;
    // Read from the controls when the dialog opens, for RestoreChoices.
    c.MasterTempo = master_tempo->isChecked();
    c.ShowHints = ShowHints->isChecked();
    c.AutoBeatMatch = auto_beatmatching->isChecked();
    c.ResetDeck = ResetDeckAfterLoad_->isChecked();
    c.DispStdWave = disp_std_wave->isChecked();
    c.AutoSelectCue = auto_select_deck_cueing->isChecked();
    c.CutMode = CrossfaderCutModeCheckBox->isChecked();
    c.PitchRange = pitch_range->value();
    c.BendRange = max_bend_ch->value();
    c.CrossFaderCurve = CrossFaderCurveTrackBar->value();
    c.Skin = sel_skin->currentIndex();
    c.Language = sel_language->currentIndex();
    c.Midi = MIDI_IN_interface_select->currentIndex();
    return c;
}

void TConfiguration::RestoreChoices(const TChoicesInUse &c)
{
    // setChecked fires each box's toggled handler, so master tempo, hints and wave mode follow.
    SetChecks(c.MasterTempo, c.ShowHints, c.DispStdWave, c.AutoBeatMatch, c.AutoSelectCue, c.ResetDeck);
    SetCrossFaderCutMode(c.CutMode);
    // Each Set method applies through its slider, as in SetPitchRange.
    SetPitchRange(c.PitchRange);
    SetBendRange(c.BendRange);
    SetCrossFaderCurve(c.CrossFaderCurve);
    // A list set back to its entry in use runs its handler: the skin, the language and the
    // MIDI device in use come back.
    if (sel_skin->currentIndex() != c.Skin)
        SetSkinIndex(c.Skin);
    if (sel_language->currentIndex() != c.Language)
        sel_language->setCurrentIndex(c.Language);
    if (MIDI_IN_interface_select->currentIndex() != c.Midi)
        MIDI_IN_interface_select->setCurrentIndex(c.Midi);
}

void TConfiguration::closeEvent(QCloseEvent *Event)
{
    // While the program closes, the dialog really closes.
    if (ClosingFlag) {
        Event->accept();
        return;
    }
    // Closing only hides it; the main window comes back.
    Event->ignore();
    CloseWithoutApplying();
}

void TConfiguration::reject()
{
    // Escape and other rejects go the same way as closing: nothing is applied.
    CloseWithoutApplying();
}

void TConfiguration::SetDefaultsClick()
{
    // General defaults: all six boxes on, pitch position 3, bend 2, curve 50.
    for (QCheckBox *c : {master_tempo, auto_beatmatching, ShowHints, disp_std_wave, ResetDeckAfterLoad_,
                         auto_select_deck_cueing})
        c->setChecked(true);
    // setValue and then the Set method, so the work is done even when the slider already holds
    // that value and sends no signal.
    pitch_range->setValue(3);
    SetPitchRange(3);
    max_bend_ch->setValue(2);
    SetBendRange(2);
    CrossFaderCurveTrackBar->setValue(50);
    SetCrossFaderCurve(50);
    // Audio defaults are shown but not applied until OK.
    Audio.SetDefaults();
    // The defaults name devices 1 and 2; with fewer devices they fall to 0. Example: a list of
    // {none, one device} gives O2 0 and O1 1.
    if (int(Audio.OutputEntries.size()) <= 2)
        Audio.O2 = 0;
    if (int(Audio.OutputEntries.size()) <= 1)
        Audio.O1 = 0;
    Audio.RefreshAudioPage();
    ShowAudioPage();
}

void TConfiguration::ApplyLanguage()
{
    setWindowTitle(U("config_windowtitle"));
    SetTabCaptions({U("config_generalsettingstab"), U("config_audiooutputtab"), U("config_midishortcutstab")});
    GeneralGroupBox->setTitle(U("config_generalgroup"));
    AOStep1_GroupBox->setTitle(U("config_audiooutputstep1group"));
    AOStep2_GroupBox->setTitle(U("config_audiooutputstep2group"));
    MSStep1_GroupBox->setTitle(U("config_midishortcutsgroup1"));
    MSStep2_GroupBox->setTitle(U("config_midishortcutsgroup2"));
    // The '&' gives each button its keyboard mnemonic.
    SET_DEFAULTS->setText("&" + U("defaults"));
    OK->setText("&" + U("ok"));
    master_tempo->setText(U("config_mastertempo"));
    ShowHints->setText(U("config_showhints"));
    auto_beatmatching->setText(U("config_autobeatmatching"));
    ResetDeckAfterLoad_->setText(U("config_resetdeck"));
    disp_std_wave->setText(U("config_dispstdwaveform"));
    auto_select_deck_cueing->setText(U("config_autoseldeck"));
    PitchRangeLabel->setText(U("config_pitchrange"));
    MaxPitchBendLabel->setText(U("config_maxpitchbend"));
    CrossFaderCurveLabel->setText(U("config_crossfader_curve"));
    SoftHardLabel->setText(U("config_crossfader_curve_soft_hard"));
    CrossfaderCutModeCheckBox->setText(U("config_crossfader_curve_cut"));
    SelectSkinLabel->setText(U("config_selskin"));
    SelectLanguageLabel->setText(U("config_sellanguage"));
    SelectInterfaceLabel->setText(U("config_selectoutputinterface"));
    SelectOutputLabel->setText(U("config_selectoutput"));
    WDMMode->setText(U("config_multichannelwdm"));
    SplitMode->setText(U("config_splitmode"));
    ext_mixer->setText(U("config_externalmixer"));
    MasterMonitorLabel->setText(U("config_explainmastermonitor"));
    AdjustLatencyLabel->setText(U("config_adjustlatency"));
    BufferSizeLabel->setText(U("config_buffersize"));
    BuffersLabel->setText(U("config_buffers"));
    HearDroputsLabel->setText(U("config_heardropouts"));
    AsioCfgButton->setText(U("config_asio_config"));
    SelectMIDILabel->setText(U("config_selectmidi"));
    AssignEventsLabel->setText(U("config_assignevents"));
    learn_MIDI_KB_button->setText(U(Shortcuts_->LearnMode() ? "config_stoplearning" : "config_learnevents"));
    wait_MIDI_KB_label->setText(U("config_waitingevents"));
    resetMIDIbutton->setText(U("reset"));
    resetallMIDIbutton->setText(U("resetall"));
    loadMIDIbutton->setText(U("load"));
    saveMIDIbutton->setText(U("save"));
    // A row of buttons shares its width by their texts, so a longer word is never cut.
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&')) + 12);
    ActionsShortcutsList->setHeaderLabels({U("config_action"), U("config_midi"), U("config_shortcut")});
    // Entry 0 of the MIDI list is renamed in place, so the choice is kept.
    if (MIDI_IN_interface_select->count() > 0)
        MIDI_IN_interface_select->setItemText(0, U("config_noinput"));
    // The no-output entry is renamed in place, so the chosen outputs keep their places.
    Audio.NoOutputText = UIString("config_nooutput");
    if (!Audio.OutputEntries.empty())
        Audio.OutputEntries[0] = Audio.NoOutputText;
    Audio.RefreshAudioPage();
    // RefreshAudioPage always marks the settings as changed; the flag is put back so that a
    // language switch alone is not an audio change.
    const bool changed = Audio.AudioSettingsChanged;
    ShowAudioPage();
    Audio.AudioSettingsChanged = changed;
    // The pitch and bend captions and ranges are written again from the sliders.
    SetPitchRange(pitch_range->value());
    SetBendRange(max_bend_ch->value());
}

void TConfiguration::SetTabCaptions(const std::array<QString, 3> &Captions)
{
    // Side by side when they fit the dialog; else each on two lines, broken at the space
    // nearest its middle (the tab bar would otherwise scroll, hiding a page's tab).
    QTabBar *tabs = CfgPageControl->tabBar();
    const QMargins margins = layout()->contentsMargins();
    // The room is the dialog's width less the root layout's side margins.
    const int room = width() - margins.left() - margins.right();
    int needed = 0;
    for (int i = 0; i < 3; ++i) {
        CfgPageControl->setTabText(i, Captions[size_t(i)]);
        // Each tab is measured with its one-line caption; needed is their sum.
        needed += tabs->tabRect(i).width();
    }
    if (needed <= room)
        return;
    for (int i = 0; i < 3; ++i) {
        QString caption = Captions[size_t(i)];
        int best = -1;
        // The space nearest the middle by index, the first one on ties. Example: "Audio output
        // settings" (21 characters, middle 10) has spaces at 5 and 12, so it breaks at 12.
        for (int at = caption.indexOf(' '); at >= 0; at = caption.indexOf(' ', at + 1))
            if (best < 0 || std::abs(at - int(caption.size()) / 2) < std::abs(best - int(caption.size()) / 2))
                best = at;
        // A caption without a space stays on one line.
        if (best >= 0)
            caption[best] = '\n';
        CfgPageControl->setTabText(i, caption);
    }
}

void TConfiguration::FillSkinAndLanguageLists(const std::vector<std::string> &SkinNames)
{
    // Set while the lists refill, so the handlers switch neither skin nor language.
    Updating = true;
    sel_skin->clear();
    for (const auto &n : SkinNames)
        sel_skin->addItem(Q(n));
    sel_language->clear();
    for (int i = 0; i < LanguageCount; ++i)
        sel_language->addItem(Q(Languages[i].Name));
    Updating = false;
}

void TConfiguration::SetPitchRange(int Position)
{
    if (pitch_range->value() != Position) {
        pitch_range->setValue(Position);
        // This relies on the valueChanged connection made in BuildForm.
        return; // the slider's change comes back here
    }
    // Both decks' pitch sliders get ±r, and the caption shows r / 100 %. Example: position 2 gives
    // ±800 and "8 %".
    const int r = PitchRangeFor(Position);
    for (const char *k : {"decka_pitch", "deckb_pitch"}) {
        const int i = FindSliderAction(k);
        if (i >= 0 && SliderActions[i]) {
            SliderActions[i]->SetMin(-r);
            SliderActions[i]->SetMax(r);
        }
    }
    pitch_range_cap->setText(QString("%1 %").arg(r / 100));
}

int TConfiguration::PitchRangePosition() const
{
    return pitch_range->value();
}

void TConfiguration::SetBendRange(int Position)
{
    if (max_bend_ch->value() != Position) {
        max_bend_ch->setValue(Position);
        return;
    }
    // The caption shows the position as a percent. Example: position 3 gives "[3 %]" and
    // BendAmount 300.
    max_bend_ch_cap->setText(QString("[%1 %]").arg(Position));
    BendAmount = static_cast<int16_t>(Position * 100);
}

int TConfiguration::BendRangePosition() const
{
    return max_bend_ch->value();
}


void TConfiguration::SetCrossFaderCurve(int Value)
{
    if (CrossFaderCurveTrackBar->value() != Value) {
        CrossFaderCurveTrackBar->setValue(Value);
        return;
    }
    // The curve is stored, the table marked for rebuilding and the crossfader worked out again.
    CrossFaderCurveValue = Value;
    CrossFaderTableDirty = true;
    CrossFaderChanged();
}

int TConfiguration::CrossFaderCurve() const
{
    return CrossFaderCurveTrackBar->value();
}

void TConfiguration::SetCrossFaderCutMode(bool On)
{
    if (CrossfaderCutModeCheckBox->isChecked() != On) {
        CrossfaderCutModeCheckBox->setChecked(On);
        return;
    }
    // Cut mode is stored, the table marked for rebuilding and the crossfader worked out again.
    CrossFaderCutModeOn = On;
    CrossFaderTableDirty = true;
    CrossFaderChanged();
}

bool TConfiguration::CrossFaderCutMode() const
{
    return CrossfaderCutModeCheckBox->isChecked();
}

void TConfiguration::SetChecks(bool MasterTempo_, bool ShowHints_, bool DispStdWave_, bool AutoBeatMatch_,
                               bool AutoSelectCue_, bool ResetDeck_)
{
    // The parameters come in an order different from the boxes' layout, each set by its name.
    master_tempo->setChecked(MasterTempo_);
    ShowHints->setChecked(ShowHints_);
    disp_std_wave->setChecked(DispStdWave_);
    auto_beatmatching->setChecked(AutoBeatMatch_);
    auto_select_deck_cueing->setChecked(AutoSelectCue_);
    ResetDeckAfterLoad_->setChecked(ResetDeck_);
}

bool TConfiguration::MasterTempo() const { return master_tempo->isChecked(); }
bool TConfiguration::ShowHintsOn() const { return ShowHints->isChecked(); }
bool TConfiguration::DispStdWave() const { return disp_std_wave->isChecked(); }
bool TConfiguration::AutoBeatMatching() const { return auto_beatmatching->isChecked(); }
bool TConfiguration::AutoSelectCue() const { return auto_select_deck_cueing->isChecked(); }
bool TConfiguration::ResetDeckAfterLoad() const { return ResetDeckAfterLoad_->isChecked(); }
int TConfiguration::MidiInterface() const { return MIDI_IN_interface_select->currentIndex(); }
int TConfiguration::SkinIndex() const { return sel_skin->currentIndex(); }
int TConfiguration::LanguageIndex() const { return sel_language->currentIndex(); }

std::string TConfiguration::SkinFileName() const
{
    const std::vector<std::string> files = SkinFileNames();
    const int i = SkinIndex();
    // Empty for no selection or a place past the skins.
    return i >= 0 && i < int(files.size()) ? files[size_t(i)] : std::string();
}

std::string TConfiguration::LanguageFileName() const
{
    const int i = LanguageIndex();
    return i >= 0 && i < LanguageCount ? FileNameOf(Languages[i].Path) : std::string();
}

void TConfiguration::KeepStartChoices(const TKeptChoice &Skin, const TKeptChoice &Language)
{
    // These stay until OkClick replaces them with the choices in use.
    keptSkin_ = Skin;
    keptLanguage_ = Language;
}

TConfiguration::TKeptChoice TConfiguration::KeptSkin() const
{
    // Without a kept value, the current selection and its file.
    return keptSkin_ ? *keptSkin_ : TKeptChoice{SkinIndex(), SkinFileName()};
}

TConfiguration::TKeptChoice TConfiguration::KeptLanguage() const
{
    return keptLanguage_ ? *keptLanguage_ : TKeptChoice{LanguageIndex(), LanguageFileName()};
}

void TConfiguration::SetSkinIndex(int Index)
{
    sel_skin->setCurrentIndex(Index);
}

void TConfiguration::SetLanguageIndex(int Index)
{
    // Selecting the entry already shown sends no signal, so the signal is sent by hand and the
    // language is loaded again; a negative index goes through setCurrentIndex.
    if (sel_language->currentIndex() == Index && Index >= 0)
        emit sel_language->currentIndexChanged(Index);
    else
        sel_language->setCurrentIndex(Index);
}

void TConfiguration::LearnClick()
{
    // Toggles learn mode and shows the waiting label only while it is on.
    const bool on = !Shortcuts_->LearnMode();
    Shortcuts_->SetLearnMode(on);
    learn_MIDI_KB_button->setText(U(on ? "config_stoplearning" : "config_learnevents"));
    wait_MIDI_KB_label->setText(U("config_waitingevents"));
    wait_MIDI_KB_label->setVisible(on);
}

void TConfiguration::FillShortcutList(const std::string &ShortcutFile)
{
    // The rows are cleared, the default rows written, then the file's shortcuts loaded over them.
    ShortcutRows_->Clear();
    Shortcuts_->FillRows();
    Shortcuts_->LoadFromFile(ShortcutFile);
}

bool TConfiguration::SaveShortcuts(const std::string &ShortcutFile)
{
    if (Shortcuts_->SaveToFile(ShortcutFile))
        return true;
    // errno is read right after the failed save, before Refuses can change it.
    const int why = errno;
    // When Refuses reports true for the file, true is returned and nothing is reported.
    if (Shortcuts_->Refuses(ShortcutFile))
        return true;
    // The reason is reported once through ReportFileProblemOnce, with the system's text for the
    // saved errno.
    ReportFileProblemOnce("The shortcut file \"" + ShortcutFile + "\" cannot be written (" + std::strerror(why) +
                          "); the shortcuts keep their previous file. Free some space on the disk (or make the " +
                          "folder writable).");
    return false;
}
