// The English language file we ship, built into the program: every text, hint and label
// a language file leaves out (or a damaged one could not give) is taken from it.
#pragma once

#include <string_view>

extern const std::string_view EnglishLanguageXml;
