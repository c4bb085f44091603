// Language files: every text the program shows comes from an XML file in the
// "languages" folder beside the program. This unit lists those files, loads one into
// UIStrings (170 texts in a fixed key order) and hands the file's hints and labels to
// the control-model objects.
//
// Until a language loads, UIStrings holds the compiled-in English texts, so a message
// shown early in the start-up (the settings dialog's first apply runs before any
// language is chosen) is never empty.
//
// Threading: the user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int UIStringCount = 170;
constexpr int MaxLanguages = 100;

// The key of each UIStrings slot; the empty slots (68, 84, 106 to 114) have none.
extern const std::array<std::string_view, UIStringCount> LanguageKeys;
// The compiled-in English text of each slot (the texts of our "english" file).
extern const std::array<std::string_view, UIStringCount> EnglishUIStrings;

extern std::array<std::string, UIStringCount> UIStrings;

// The text of a key ("main_confirmexit"); empty for an unknown key.
const std::string &UIString(std::string_view Key);
// UIStrings back to the compiled-in English texts.
void ResetUIStringsToEnglish();

struct TLanguageRecord {
    std::string Path;
    std::string Name;
};
extern std::array<TLanguageRecord, MaxLanguages> Languages;
extern int LanguageCount;

// Lists the "*.xml" files of Folder (in name order, so a stored index stays the same
// from run to run) whose root is "languagestrings" with "targetversion" 5; at most 100.
void ScanLanguageFiles(const std::string &Folder);
// Gives UIStrings and the control-model hints and labels the built-in English texts, then
// reads the file over them; true when the whole file was read. Every text the file does
// not give (a missing file, a foreign root, the part after a damage) stays English; a
// damaged file is named to the user with what is shown.
bool LoadLanguage(const std::string &FilePath);
// 0 .. 169 or -1; exact and case-sensitive.
int LanguageKeyIndex(std::string_view Key);
// Each backslash followed by "n" becomes CR LF.
void ExpandNewlines(std::string &Text);
// The language entry named "english", or -1.
int EnglishLanguageIndex();
