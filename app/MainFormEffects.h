// The main window's effect bank: the eight slots' load buttons, switches, editor
// buttons and name texts, the plug-in pop-up menu with the lists of "DXplg.dll" and
// "xcore.dll" effects, the bank's restore from the settings and its save, and the
// plug-in property window. Slots 1 to 4 process deck A, 5 to 8 deck B.
//
// Threading: the user-interface thread only.
#pragma once

#include <QMenu>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/MainFormUnit.h"

class TEditPluginForm;

class TMainFormEffects : public TMainFormPart {
public:
    TMainFormEffects();
    ~TMainFormEffects() override;

    // Start-up: the effect host ("DXplg.dll", the eight slots, the property window),
    // before "vst_init" ...
    void StartEffectHost(TMainForm &Form);
    // ... and after it: the lists of offered effects and their menus.
    void BuildEffectLists(TMainForm &Form);

    void AddOperations(TMainForm &Form) override;
    void LoadEffectBank(TMainForm &Form, TRegZQ &Settings) override;
    void WriteSettings(TMainForm &Form, TRegZQ &Settings) override;
    void MainTick(TMainForm &Form) override;
    void ReleaseLibraries(TMainForm &Form) override;

    // The operations.
    void LoadFXinBank(int Slot, const std::string &Code);
    void LoadFX(ISkinControl &Sender);
    void LoadNativeplugin1Click();
    void LoadDxPlugin(int Tag);
    void LoadVSTPlugin(int Tag);
    void OnFX(ISkinControl &Sender);
    void EditFX(ISkinControl &Sender);
    // The deck's four slots switched off, their switches deselected (after a deck load).
    void SwitchDeckEffectsOff(int Deck);

    // The code written to the settings for slot n: the slot's own, except that a slot
    // whose restore failed keeps what was stored, so the next start tries it again.
    const std::string &StoredCode(int Slot) const { return StoredCodes[Slot - 1]; }
    // The identity written beside it (EffectIdentity), empty for none.
    const std::string &StoredIdentity(int Slot) const { return StoredIdentities[Slot - 1]; }
    QMenu *PluginMenu() const { return Menu.get(); }
    QMenu *DirectXMenu() const { return LoadDirectXplugin1; }
    QMenu *VstMenu() const { return LoadVSTplugin1; }
    TEditPluginForm *PropertyWindow() const { return EditPluginForm; }
    // The file dialog of "Load native plugin"; tests answer it. Empty: cancelled.
    std::function<std::string()> AskEffectFile;

private:
    void ShowSlotName(int Slot);
    template <typename TList, typename TLoad>
    static void FillWhenFirstShown(QMenu *Root, const TList &List, TLoad Load);
    std::unique_ptr<QMenu> Menu;
    QMenu *LoadDirectXplugin1 = nullptr;
    QMenu *LoadVSTplugin1 = nullptr;
    int MenuSlot = 0; // the slot the menu was opened for
    std::array<std::string, 8> StoredCodes;
    std::array<std::string, 8> StoredIdentities;
    TEditPluginForm *EditPluginForm = nullptr;
    int TickCount = 0;
};

// The effect bank part of the main window (registered by InstallMainFormParts).
TMainFormEffects *MainFormEffects();
// Where effect slot n's row of controls (switch, name, load, edit) lies on the screen;
// empty when the skin shows none of them.
QRect EffectRowOnScreen(int Slot);
