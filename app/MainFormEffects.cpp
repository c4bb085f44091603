#include "app/MainFormEffects.h"

#include <QCoreApplication>
#include <QFileDialog>

#include "app/DXPluginUnit.h"
#include "app/StartUpProbes.h"
#include "common/ZQReg.h"
#include "engine/QOReffects.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinTextArea.h"
#include "skin/QORskins.h"

namespace {

// The skin keywords of slot n's controls: "decka_fx_load1" .. "deckb_fx_load4".
std::string SlotKeyword(int Slot, const char *What)
{
    return std::string(Slot <= 4 ? "decka_fx_" : "deckb_fx_") + What + std::to_string((Slot - 1) % 4 + 1);
}

TButtonAction *SlotButton(int Slot, const char *What)
{
    const int i = FindButtonAction(SlotKeyword(Slot, What));
    return i < 0 ? nullptr : ButtonActions[i].get();
}

TTextAction *SlotText(int Slot)
{
    const int i = FindTextAction(SlotKeyword(Slot, "name"));
    return i < 0 ? nullptr : TextActions[i].get();
}

// The skinned control bound to an action, or null.
template <class TControls> QWidget *BoundControl(int Index, const TControls &Controls)
{
    return Index >= 0 && Index < int(Controls.size()) ? Controls[size_t(Index)].data() : nullptr;
}

// What the start-up found on its probe's thread, else the library's own enumeration.
void EnumerateVstPlugins(int32_t (*Callback)(const char *, const char *, int32_t))
{
    if (!ReplayVstPlugins(Callback) && Xcore.vst_enumerate_plugins)
        Xcore.vst_enumerate_plugins(Callback);
}

} // namespace

TMainFormEffects *MainFormEffects()
{
    if (!MainForm)
        return nullptr;
    for (const auto &part : MainForm->Parts())
        if (auto *fx = dynamic_cast<TMainFormEffects *>(part.get()))
            return fx;
    return nullptr;
}

QRect EffectRowOnScreen(int Slot)
{
    QRect row;
    // The skin's controls are painted by the window's surface, not shown as widgets of
    // their own: their places count, not their visibility.
    const auto add = [&row](QWidget *w) {
        if (w)
            row |= QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    };
    for (const char *what : {"on", "load", "edit"})
        if (TButtonAction *b = SlotButton(Slot, what))
            add(BoundControl(b->BoundIndex(), SkinButtons()));
    if (TTextAction *t = SlotText(Slot))
        add(BoundControl(t->BoundIndex(), SkinTextAreas()));
    return row;
}

TMainFormEffects::TMainFormEffects()
{
    StoredCodes.fill("-");
}

TMainFormEffects::~TMainFormEffects()
{
    delete EditPluginForm;
}

void TMainFormEffects::StartEffectHost(TMainForm &Form)
{
    EditPluginForm = new TEditPluginForm([](bool) {
        if (MainForm)
            MainForm->UpdateEnabledState();
    });
    TPropertyWindowHooks hooks;
    hooks.Handle = EditPluginForm;
    hooks.SetSlot = [w = EditPluginForm](int32_t slot) { w->SlotNumber = slot; };
    hooks.ProcessPending = [] { QCoreApplication::processEvents(); };
    hooks.Show = [w = EditPluginForm] {
        w->show();
        w->raise();
    };
    hooks.DisableMainWindow = [] {
        if (MainForm)
            MainForm->UpdateEnabledState();
    };
    SetPropertyWindow(std::move(hooks));
    if (LoadDxHost(ProgramFolder, &Form) == dxIncomplete)
        ShowMessageText("DXplg.dll ERROR !", mkPlain);
}

void TMainFormEffects::BuildEffectLists(TMainForm &Form)
{
    TVstHostEntries vst;
    vst.vst_enumerate_plugins = Xcore.vst_enumerate_plugins ? EnumerateVstPlugins : nullptr;
    vst.vst_load = Xcore.vst_load;
    vst.vst_unload = Xcore.vst_unload;
    vst.vst_process = Xcore.vst_process;
    vst.vst_show_editor = Xcore.vst_show_editor;
    vst.vst_gui_idle_refresh = Xcore.vst_gui_idle_refresh;
    SetVstHost(vst);
    BuildDxPluginList();
    BuildVstPluginList();

    Menu = std::make_unique<QMenu>(&Form);
    Menu->addAction("Load native plugin", [this] { LoadNativeplugin1Click(); });
    Menu->addSeparator();
    LoadDirectXplugin1 = Menu->addMenu("Load DirectX plugin");
    LoadVSTplugin1 = Menu->addMenu("Load VST plugin");
    FillWhenFirstShown(LoadDirectXplugin1, DxPluginList(), [this](int tag) { LoadDxPlugin(tag); });
    FillWhenFirstShown(LoadVSTplugin1, VstPluginList(), [this](int tag) { LoadVSTPlugin(tag); });
}

// The items are made when the sub-menu first opens: only the menu reaches them (a slot
// is restored from its code, never through an item), and a machine with many plug-ins
// would otherwise build every item at each start. List is the effect host's own, which
// lives as long as the menu (both go in ReleaseLibraries), and the tags are its indices,
// as in the codes the host loads. Each item is one effect; a group of two or more gets
// a sub-menu captioned with its text.
template <typename TList, typename TLoad>
void TMainFormEffects::FillWhenFirstShown(QMenu *Root, const TList &List, TLoad Load)
{
    Root->setEnabled(!List.empty());
    QObject::connect(
        Root, &QMenu::aboutToShow, Root,
        [Root, &List, Load] {
            QMenu *group = nullptr;
            for (size_t i = 0; i < List.size(); ++i) {
                const auto &d = List[i];
                QMenu *under = Root;
                if (d.GroupSize >= 2) {
                    if (d.Group == static_cast<int32_t>(i))
                        group = Root->addMenu(QString::fromStdString(d.FirstWord));
                    under = group ? group : Root;
                }
                QAction *item = under->addAction(QString::fromStdString(d.ShownName));
                const int tag = static_cast<int>(i);
                item->setData(tag);
                QObject::connect(item, &QAction::triggered, item, [Load, tag] { Load(tag); });
            }
        },
        Qt::SingleShotConnection);
}

void TMainFormEffects::AddOperations(TMainForm &Form)
{
    Form.AddOperation("LoadFX", [this](ISkinControl &sender) { LoadFX(sender); });
    Form.AddOperation("OnFX", [this](ISkinControl &sender) { OnFX(sender); });
    Form.AddOperation("EditFX", [this](ISkinControl &sender) { EditFX(sender); });
}

void TMainFormEffects::LoadEffectBank(TMainForm &, TRegZQ &Settings)
{
    for (int n = 1; n <= 8; ++n) {
        std::string code, identity;
        Settings.ReadString("PluginFileName" + std::to_string(n), "-", code);
        Settings.ReadString("PluginIdentity" + std::to_string(n), "", identity);
        // A list effect is found again by its identity wherever the list now puts it;
        // when it is no longer offered the slot stays empty rather than take whatever
        // effect has come to its old place. Settings from before the identity was kept
        // load by the place alone.
        std::string load = code;
        if (!identity.empty() && (code.starts_with('*') || code.starts_with('#')))
            load = CodeForIdentity(code[0], identity);
        LoadFXinBank(n, load.empty() ? std::string("-") : load);
        // A stored effect that did not load this time stays in the bank for the next
        // start (a missing drive, a plug-in package being updated).
        TEffectPlugin *slot = EffectSlot(n);
        if (slot && slot->Empty() && code.size() > 1) {
            StoredCodes[n - 1] = code;
            StoredIdentities[n - 1] = identity;
        }
    }
}

void TMainFormEffects::WriteSettings(TMainForm &, TRegZQ &Settings)
{
    for (int n = 1; n <= 8; ++n)
        Settings.WriteString("PluginFileName" + std::to_string(n), StoredCodes[n - 1]);
    for (int n = 1; n <= 8; ++n)
        Settings.WriteString("PluginIdentity" + std::to_string(n), StoredIdentities[n - 1]);
}

void TMainFormEffects::MainTick(TMainForm &)
{
    FinishSwitchOffs();
    if (++TickCount >= 3) {
        TickCount = 0;
        RefreshVstEditors();
    }
}

void TMainFormEffects::ReleaseLibraries(TMainForm &)
{
    if (EditPluginForm)
        EditPluginForm->hide();
    UnloadDxHost();
    // After the slots: "DXplg.dll"'s pages were children of the window.
    delete EditPluginForm;
    EditPluginForm = nullptr;
    SetPropertyWindow({});
    Menu.reset();
    LoadDirectXplugin1 = LoadVSTplugin1 = nullptr;
}

void TMainFormEffects::ShowSlotName(int Slot)
{
    TEffectPlugin *slot = EffectSlot(Slot);
    if (TTextAction *text = SlotText(Slot); text && slot)
        text->SetText(slot->Name());
}

void TMainFormEffects::LoadFXinBank(int Slot, const std::string &Code)
{
    TEffectPlugin *slot = EffectSlot(Slot);
    if (!slot)
        return;
    slot->Switch(false);
    if (TButtonAction *on = SlotButton(Slot, "on"))
        on->SetSelected(false);
    slot->Load(Code);
    StoredCodes[Slot - 1] = slot->Code();
    StoredIdentities[Slot - 1] = EffectIdentity(slot->Code());
    ShowSlotName(Slot);
}

void TMainFormEffects::LoadFX(ISkinControl &Sender)
{
    const int n = Sender.GetTag();
    if (n == 0 || !Menu || !MainForm)
        return;
    QPoint at(Sender.GetLeft(), Sender.GetTop());
    if (dynamic_cast<ISkinTextArea *>(&Sender))
        at.setY(Sender.GetTop() + Sender.GetHeight());
    MenuSlot = n;
    Menu->popup(MainForm->SkinToGlobal(at));
}

void TMainFormEffects::LoadNativeplugin1Click()
{
    std::string file;
    if (AskEffectFile) {
        file = AskEffectFile();
    } else {
        QFileDialog dialog(MainForm, "Load Effect Plugin", QString::fromStdString(ProgramFolder + "/effects"),
                           "Zorvex effect plugin (*.DLL *.dll)");
        dialog.setDefaultSuffix("DLL");
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().front().toStdString();
    }
    if (!file.empty())
        LoadFXinBank(MenuSlot, file);
}

void TMainFormEffects::LoadDxPlugin(int Tag)
{
    std::string code = "*"; // appended, not prefixed: GCC 12 warns falsely on "*" + string
    code += std::to_string(Tag);
    LoadFXinBank(MenuSlot, code);
}

void TMainFormEffects::LoadVSTPlugin(int Tag)
{
    std::string code = "#";
    code += std::to_string(Tag);
    LoadFXinBank(MenuSlot, code);
}

void TMainFormEffects::OnFX(ISkinControl &Sender)
{
    const int n = Sender.GetTag();
    bool on = false;
    if (auto *button = dynamic_cast<ISkinButton *>(&Sender))
        on = button->GetSelected();
    else if (TButtonAction *action = SlotButton(n, "on"))
        on = action->GetSelected();
    if (TEffectPlugin *slot = EffectSlot(n))
        slot->Switch(on);
}

void TMainFormEffects::EditFX(ISkinControl &Sender)
{
    if (TEffectPlugin *slot = EffectSlot(Sender.GetTag()))
        slot->ShowProperties();
}

void TMainFormEffects::SwitchDeckEffectsOff(int Deck)
{
    for (int n = Deck * 4 + 1; n <= Deck * 4 + 4; ++n) {
        if (TEffectPlugin *slot = EffectSlot(n))
            slot->Switch(false);
        if (TButtonAction *on = SlotButton(n, "on"))
            on->SetSelected(false);
    }
}
