// The main window's parts, in the order their hooks run. Each part lives in its own
// MainForm*.cpp file; add it here with one line. What one part reaches in another is
// wired here too, once all of them exist.
#include "app/EditBPMunit.h"
#include "app/MainFormDeck.h"
#include "app/MainFormEffects.h"
#include "app/MainFormLists.h"
#include "app/MainFormListsPart.h"
#include "app/MainFormUnit.h"
#include "app/MainTick.h"
#include "skin/QORLevel.h"
#include "engine/QORSoundCore.h"

namespace {

// The BPM dialog stores its deck as 1 for deck A and 0 for deck B.
TMainFormDeck *DeckOfDialog(uint8_t Deck)
{
    return Mixing().Decks[Deck == 1 ? 0 : 1];
}

} // namespace

void InstallMainFormParts(TMainForm &Form)
{
    auto lists = std::make_unique<TMainFormListsPart>(Form);
    TMainFormListsPart &listsPart = *lists;
    Form.AddPart(std::move(lists));
    InstallMixingParts(Form);
    Form.AddPart(std::make_unique<TMainFormEffects>());

    Mixing().Lists = &listsPart.Lists();
    if (TMainTick *tick = Mixing().Tick)
        tick->ShowLevel = [&Form](int Meter, double Db) {
            static constexpr TLevelMeterId order[] = {lmDeckA, lmDeckB, lmMasterL, lmMasterR};
            if (Meter >= 0 && Meter < LevelMeterCount)
                if (TQORLevel *level = Form.LevelMeter(order[Meter]); level && !LevelMeterShows(*level, Db))
                    level->SetValueDB(Db);
        };
    listsPart.Lists().Hooks.LoadInDeck = [](int Deck, int32_t Row, const std::string &File) {
        if (TMainFormDeck *d = Mixing().Decks[Deck == 0 ? 0 : 1])
            d->Load(Row >= 1 ? Row : -1, File);
    };
    Mixing().OpenBpmDialog = [](int Deck, const std::string &Caption, int Value, bool Locked) {
        if (EditBPMForm)
            EditBPMForm->Open(Deck == 0 ? 1 : 0, Caption, Value, Locked);
    };
    Form.SlowBPM = [](uint8_t Deck) {
        if (TMainFormDeck *d = DeckOfDialog(Deck))
            d->SlowBpm();
    };
    Form.StoreBPM = [](uint8_t Deck, bool Locked, int BPM) {
        TMainFormDeck *d = DeckOfDialog(Deck);
        TSoundSource *s = d ? d->Deck() : nullptr;
        if (!s)
            return;
        s->BPMLocked = Locked ? 1 : 0;
        s->StoredBPM = BPM;
        SetLit(d->Key("edit_bpm"), Locked);
    };
}
