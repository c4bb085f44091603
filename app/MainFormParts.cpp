// The main window's parts, in the order their hooks run. Each part lives in its own
// MainForm*.cpp file; add it here with one line.
#include "app/MainFormDeck.h"
#include "app/MainFormEffects.h"
#include "app/MainFormUnit.h"

void InstallMainFormParts(TMainForm &Form)
{
    InstallMixingParts(Form);
    Form.AddPart(std::make_unique<TMainFormEffects>());
}
