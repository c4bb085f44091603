// The song lists in the main window: the list control "listamare", the search box, the
// browser tree while a skin is loaded, the drop receiver and the tag editor, with the
// list operations (TMainFormLists) wired to the decks, the preview player, the
// dialogs and the window's keys.
//
// Threading: the user-interface thread only.
#pragma once

#include <memory>

#include "app/MainFormUnit.h"

class QMenu;
class TDragDropExplorerZQ;
class TListeZQ;
class TMainFormLists;
class TSearchBox;
class TfileTAG;

class TMainFormListsPart : public TMainFormPart, public ISkinHost {
public:
    explicit TMainFormListsPart(TMainForm &Form);
    ~TMainFormListsPart() override;

    // TMainFormPart
    void AddOperations(TMainForm &Form) override;
    bool KeyDown(TMainForm &Form, int Key, uint8_t Modifiers) override;
    bool KeyUp(TMainForm &Form, int Key, uint8_t Modifiers) override;
    void ReadSettings(TMainForm &Form, TRegZQ &Reg) override;
    void MainTick(TMainForm &Form) override;
    bool SaveFiles(TMainForm &Form) override;
    void WriteSettings(TMainForm &Form, TRegZQ &Reg) override;
    void ApplyLanguage(TMainForm &Form) override;

    // ISkinHost: the list items only (the window answers the rest itself).
    QWidget *SkinParent() override { return &Form_; }
    void SetSkinWindowSize(int, int) override {}
    void SkinChanged() override {}
    ISkinSongList *SongList() override;
    ISkinSearchBox *SearchBox() override;
    TQORLevel *LevelMeter(TLevelMeterId) override { return nullptr; }
    std::unique_ptr<ISkinBrowserTree> CreateBrowserTree(QWidget *Parent, const TBrowserTreeSkin &Skin,
                                                        const QImage &SkinBitmap) override;
    void ListStartChange() override {}
    void ListEndChange() override;
    void DoDropList() override;

    TMainFormLists &Lists() { return *Lists_; }
    TListeZQ &ListControl() { return *ListControl_; }
    TfileTAG &TagEditor() { return *TagEditor_; }
    // Ends typing in the search box: read-only again, the prompt shown, the focus back on
    // the window.
    void EndSearch();

    // The list's pop-up menu, and the browser's menu for a node of that menu kind (false
    // for a kind without one), as they open.
    void BuildListMenu(QMenu &Menu);
    bool BuildNodeMenu(QMenu &Menu, int Kind);

private:
    void WireHooks();
    // The browser highlights the node of the list the list control shows (none for
    // the fixed lists without a node of their own).
    void ShowCurrentListInBrowser();
    void ShowListMenu(QPoint At);
    void ShowNodeMenu(int Kind, QPoint At);

    TMainForm &Form_;
    TListeZQ *ListControl_ = nullptr; // a child of the window
    std::unique_ptr<TMainFormLists> Lists_;
    TSearchBox *SearchBox_ = nullptr;
    TDragDropExplorerZQ *Drops_ = nullptr;
    TfileTAG *TagEditor_ = nullptr;
};

// The lists part of the main window (null before the window is made).
TMainFormListsPart *MainFormListsPart();
