// The skin tests' small main window (SkinTestHost), shared with this folder's tests
// rather than copied: the generated skins are loaded on the same fake host.
#include "tests/skin/SkinTestHost_helpers.cpp"
