/*
 * Holds the interface's texts and loads them from language files. One constexpr table pairs each
 * key with its English text; two columns drawn from it give the key list and the English defaults,
 * while UIStrings is the live copy that languages overwrite. ScanLanguageFiles lists a folder's
 * language documents in Languages. LoadLanguage first applies the built-in English document, then
 * reads the chosen file over it, putting string entries into UIStrings and hint and label entries
 * onto the skin's button, slider, beat-display and text actions. A damaged file is reported, and
 * the texts read before the damage stay.
 */
#include "app/QORLanguages.h"

#include "app/EnglishLanguage.h"

#include "common/LibXmlParser.h"
#include "common/QORUtils.h"
#include "platform/RegularFile.h"
#include "skin/QORActions.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// Views into string literals, so the whole table can be built at compile time.
struct TKeyText {
    std::string_view Key;
    std::string_view Text;
};

// Slot order is the file format's; the three gaps keep their places empty.
constexpr std::array<TKeyText, UIStringCount> KeyTable = {{
    {"ok", "OK"},
    {"cancel", "Cancel"},
    {"update", "Update"},
    {"defaults", "Defaults"},
    {"yes", "Yes"},
    {"no", "No"},
    {"load", "Load"},
    {"save", "Save"},
    {"reset", "Reset"},
    {"resetall", "Reset all"},
    {"entervalidnumber", "Please enter a valid number !"},
    {"month1", "January"},
    {"month2", "February"},
    {"month3", "March"},
    {"month4", "April"},
    {"month5", "May"},
    {"month6", "June"},
    {"month7", "July"},
    {"month8", "August"},
    {"month9", "September"},
    {"month10", "October"},
    {"month11", "November"},
    {"month12", "December"},
    {"master", "Master"},
    {"monitor", "Monitor"},
    {"deck", "Deck"},
    {"list", "List"},
    {"shortcuts", "Shortcuts"},
    {"none", "none"},
    {"main_confirmclearlist", "Remove every song from this list?"},
    {"main_songs", "song(s)"},
    {"main_empty", "EMPTY"},
    {"main_movecrossfader", "Move the crossfader to the other deck first!"},
    {"main_deckempty", "DECK EMPTY"},
    {"main_confirmexit", "Quit Zorvex?"},
    {"main_fileisdamaged", "This file is damaged or cannot be read:"},
    {"main_loadsong", "Load a new song?"},
    {"main_pressspace", "Press SPACE to search"},
    {"main_deckaplaying", "Deck A is still playing its song."},
    {"main_deckbplaying", "Deck B is still playing its song."},
    {"main_deckloading", "LOADING..."},
    {"main_startrec", "Start recording"},
    {"main_stoprec", "Stop recording"},
    {"main_filteroff", "FILTER OFF"},
    {"main_changeresolution", "Show the window on the whole screen, the skin at"},
    {"main_cantcreatelisthere", "A new list cannot be made here."},
    {"main_toomanylists", "There are too many lists already."},
    {"main_createnewlist", "New list"},
    {"main_enterlistname", "Name of the new list:"},
    {"main_cantdeletelist", "This list cannot be deleted."},
    {"main_cantdeleteparentlist", "A list that holds other lists cannot be deleted."},
    {"main_confirmdeletelist", "Delete the list %1?"},
    {"main_canteditlist", "This list cannot be renamed."},
    {"main_editlist", "Rename list"},
    {"main_enternewlistname", "New name of the list:"},
    {"main_exportlist", "Export list"},
    {"main_exportedhtmltitle", "Zorvex song list"},
    {"main_listname", "List"},
    {"main_confirmmovesongs", "Move"},
    {"main_confirmcopysongs", "Copy"},
    {"main_confirmremovesongs", "Remove"},
    {"main_confirm_part2", "marked songs?"},
    {"main_editlockbpm", "Edit / lock BPM"},
    {"main_confirmphysicaldelete", "Delete"},
    {"main_confirmphysicaldelete_part2", "files from the disk? This cannot be undone!"},
    {"main_confirmphysicaldelete_single", "Delete this file from the disk? This cannot be undone!"},
    {"main_accesdenied", "access denied."},
    {"main_cantaddplaylist", "This playlist cannot be read:"},
    {"", ""},
    {"main_lockcolumnsorting", "Lock column sorting"},
    {"main_lockcolumnsize", "Lock column sizes"},
    {"mainmenu_lockaccess", "Lock access"},
    {"mainmenu_exitapp", "Exit"},
    {"listmenu_preview", "Preview"},
    {"listmenu_loaddecka", "Load on deck A"},
    {"listmenu_loaddeckb", "Load on deck B"},
    {"listmenu_fileoptions", "File"},
    {"listmenu_physicaldelete", "Delete from disk"},
    {"listmenu_removealldead", "Remove missing files"},
    {"listmenu_taginfo", "Tag information"},
    {"main_editplugin", "Edit effect"},
    {"pluginmenu_load_native", "Load an effect"},
    {"pluginmenu_load_directx", "Built-in effects"},
    {"main_addsongsquestion", "The list is empty. Add a folder of songs now?"},
    {"", ""},
    {"editbpm_bpmvalue", "BPM value:"},
    {"editbpm_bpmlock", "Lock this BPM"},
    {"lock_windowtitle", "Lock"},
    {"lock_type", "Password:"},
    {"lock_retype", "Type it again:"},
    {"lock_lockmsg", "Type a password to lock Zorvex."},
    {"lock_unlockmsg", "Type the password to unlock Zorvex."},
    {"lock_retypedpasswrong", "The two passwords differ!"},
    {"tag_windowtitle", "Tag editor"},
    {"tag_title", "Title"},
    {"tag_artist", "Artist"},
    {"tag_album", "Album"},
    {"tag_track", "Track"},
    {"tag_year", "Year"},
    {"tag_genre", "Genre"},
    {"tag_comment", "Comment"},
    {"tag_exists", "Tag exists"},
    {"tag_cantsavetag", "The tag could not be saved"},
    {"tag_number", "Number"},
    {"tag_bpm", "BPM"},
    {"tag_filename", "File"},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"config_windowtitle", "Configuration"},
    {"config_pleaseselectoutput", "Please choose an output device for output 1 on the Audio Output page."},
    {"config_noinput", "[ no input ]"},
    {"config_nooutput", "[ no output ]"},
    {"config_skinrequireshigherres", "This skin requires a higher screen resolution !"},
    {"config_generalsettingstab", "General Settings"},
    {"config_generalgroup", "General"},
    {"config_mastertempo", "Master tempo (keeps the key)"},
    {"config_autobeatmatching", "Auto-DJ matches the beats"},
    {"config_pitchrange", "Pitch range:"},
    {"config_showhints", "Show hints"},
    {"config_resetdeck", "Reset the deck after loading"},
    {"config_dispstdwaveform", "Beat displays show the waveform"},
    {"config_autoseldeck", "Choose the cueing deck automatically"},
    {"config_maxpitchbend", "Pitch bend:"},
    {"config_selskin", "Skin:"},
    {"config_sellanguage", "Language:"},
    {"config_audiooutputtab", "Audio Output"},
    {"config_audiooutputstep1group", "Step 1: outputs"},
    {"config_selectoutput", "Output devices:"},
    {"config_multichannelwdm", "Four-channel device"},
    {"config_splitmode", "Split mode"},
    {"config_audiooutputcfg1", "Deck A on the front, deck B on the rear channels."},
    {"config_audiooutputcfg2", "Deck A on the left, deck B on the right channel."},
    {"config_audiooutputcfg3", "Master on the front, headphones on the rear channels."},
    {"config_audiooutputcfg4", "Master on the left, headphones on the right channel."},
    {"config_externalmixer", "External mixer"},
    {"config_explainmastermonitor", "Master goes to the speakers, monitor to the headphones."},
    {"config_audiooutputstep2group", "Step 2: latency"},
    {"config_adjustlatency", "Latency:"},
    {"config_buffersize", "Block size"},
    {"config_buffers", "Blocks"},
    {"config_heardropouts", "Raise these if you hear drop-outs."},
    {"config_midishortcutstab", "MIDI / Shortcuts"},
    {"config_midishortcutsgroup1", "MIDI input"},
    {"config_midishortcutsgroup2", "Shortcuts"},
    {"config_selectmidi", "MIDI device:"},
    {"config_assignevents", "Choose an action, press Learn, then a key or a MIDI control."},
    {"config_waitingevents", "Waiting for a key or MIDI event..."},
    {"config_learnevents", "Learn"},
    {"config_stoplearning", "Stop learning"},
    {"config_action", "Action"},
    {"config_midi", "MIDI"},
    {"config_shortcut", "Shortcut"},
    {"config_confirmresetall", "Clear every shortcut?"},
    {"config_selectoutputinterface", "Interface:"},
    {"config_asio_config", "Driver settings"},
    {"config_crossfader_curve", "Crossfader curve:"},
    {"config_crossfader_curve_soft_hard", "soft                      hard"},
    {"config_crossfader_curve_cut", "Cut mode"},
    {"adddir_windowtitle", "Add a folder"},
    {"adddir_choose", "Choose a folder of songs:"},
    {"adddir_recurse", "Include sub-folders"},
    {"ls_hint", "Song lists"},
    {"ls_search", "Type to search the list"},
}};

// The pack expands to one element per table row, taking either its key or its text. Both columns
// therefore come from the single table and cannot fall out of step.
template <size_t... I>
constexpr std::array<std::string_view, UIStringCount> Column(bool Keys, std::index_sequence<I...>)
{
    return {{(Keys ? KeyTable[I].Key : KeyTable[I].Text)...}};
}

TButtonAction *ButtonByKeyword(std::string_view Keyword)
{
    // A negative index means no action has that keyword, and gives null.
    const int i = FindButtonAction(Keyword);
    return i >= 0 ? ButtonActions[i].get() : nullptr;
}

TTextAction *TextByKeyword(std::string_view Keyword)
{
    const int i = FindTextAction(Keyword);
    return i >= 0 ? TextActions[i].get() : nullptr;
}

void ApplyHint(std::string_view Kind, std::string_view Keyword, const std::string &Value)
{
    // Kind is the two-letter prefix: ba for buttons, sa for sliders, bd for beat displays and ta
    // for texts. Any other prefix, and any keyword that is not found, is ignored; a found slider
    // or beat-display slot that is empty is skipped.
    if (Kind == "ba") {
        if (auto *a = ButtonByKeyword(Keyword))
            a->SetHint(Value);
    } else if (Kind == "sa") {
        const int i = FindSliderAction(Keyword);
        if (i >= 0 && SliderActions[i])
            SliderActions[i]->SetHint(Value);
    } else if (Kind == "bd") {
        const int i = FindBeatDisplayAction(Keyword);
        if (i >= 0 && BeatDisplayActions[i])
            BeatDisplayActions[i]->SetHint(Value);
    } else if (Kind == "ta") {
        if (auto *a = TextByKeyword(Keyword))
            a->SetHint(Value);
    }
}

void ApplyLabel(std::string_view Kind, std::string_view Keyword, const std::string &Value)
{
    // Labels go only to buttons and texts. A text keyword is tried as given, then with "ta_" put
    // back in front, so text actions known by their full name are also reached.
    if (Kind == "ba") {
        if (auto *a = ButtonByKeyword(Keyword))
            a->SetLabel(Value);
    } else if (Kind == "ta") {
        TTextAction *a = TextByKeyword(Keyword);
        if (!a)
            a = TextByKeyword("ta_" + std::string(Keyword));
        if (a)
            a->SetText(Value);
    }
}

// "ba_decka_play_pause" -> kind "ba", keyword "decka_play_pause"; false when shorter
// than three characters.
bool SplitAction(const std::string &Action, std::string_view &Kind, std::string_view &Keyword)
{
    if (Action.size() < 3)
        return false;
    // Kind and Keyword point into Action, so Action must outlive them. "ba_x" gives kind "ba" and
    // keyword "x"; "abc" gives kind "ab" and an empty keyword, which matches no action.
    Kind = std::string_view(Action).substr(0, 2);
    Keyword = std::string_view(Action).substr(3);
    return true;
}

// The root test that both the listing and the loading use.
bool IsLanguageRoot(const TXmlParser &Parser)
{
    // The version is compared as text, so only exactly "5" is accepted.
    return Parser.PartName() == "languagestrings" && Parser.Attributes().Value("targetversion") == "5";
}

} // namespace

// Both arrays are built from the table at startup, so LanguageKeys[i] and EnglishUIStrings[i]
// always describe the same slot; the gap rows have empty keys.
const std::array<std::string_view, UIStringCount> LanguageKeys = Column(true, std::make_index_sequence<UIStringCount>());
const std::array<std::string_view, UIStringCount> EnglishUIStrings =
    Column(false, std::make_index_sequence<UIStringCount>());

// UIStrings starts out English, so every slot has a text before any file is loaded.
std::array<std::string, UIStringCount> UIStrings = [] {
    std::array<std::string, UIStringCount> s;
    for (int i = 0; i < UIStringCount; ++i)
        s[i] = std::string(KeyTable[i].Text);
    return s;
}();

// Slots 0..LanguageCount-1 hold the files the last scan accepted, in sorted file-name order.
std::array<TLanguageRecord, MaxLanguages> Languages;
int LanguageCount = 0;

const std::string &UIString(std::string_view Key)
{
    // An unknown or empty key gets a reference to this static empty string, which stays valid for
    // any caller.
    static const std::string empty;
    const int i = LanguageKeyIndex(Key);
    return i >= 0 ? UIStrings[i] : empty;
}

void ResetUIStringsToEnglish()
{
    for (int i = 0; i < UIStringCount; ++i)
        UIStrings[i] = std::string(EnglishUIStrings[i]);
}

int LanguageKeyIndex(std::string_view Key)
{
    // Empty keys are refused first, so the gap rows, whose keys are empty, can never be matched.
    // Otherwise the first equal key wins.
    if (Key.empty())
        return -1;
    for (int i = 0; i < UIStringCount; ++i)
        if (LanguageKeys[i] == Key)
            return i;
    return -1;
}

void ExpandNewlines(std::string &Text)
{
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        // Only the two-character escape of a backslash followed by n becomes CR LF; a trailing
        // backslash and other escapes stay as written. The five characters a, backslash, n, b
        // become a, CR, LF, b.
        if (Text[i] == '\\' && i + 1 < Text.size() && Text[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out += Text[i];
        }
    }
    Text.swap(out);
}

void ScanLanguageFiles(const std::string &Folder)
{
    // The list is cleared first, so a folder that cannot be opened leaves it empty. Iterator
    // errors end the walk through the error code instead of throwing.
    LanguageCount = 0;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A name under four characters cannot end in ".xml". The extension test ignores case, so
        // "X.XML" is listed too.
        if (name.size() < 4)
            continue;
        std::string ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".xml")
            names.push_back(name);
    }
    // Sorting makes both the list's order and which files survive the MaxLanguages limit
    // independent of the order the directory returns.
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        if (LanguageCount >= MaxLanguages)
            break;
        const std::string path = Folder + "/" + name;
        if (!FileOrFolderExists(path))
            continue;
        TXmlParser parser;
        if (!parser.LoadFromFile(path))
            continue;
        parser.StartScan();
        // Only the first start or empty tag is looked at. If it is the language root, the file is
        // kept under its language attribute; otherwise the file is skipped. Either way, nothing
        // after that tag is read.
        while (parser.Scan()) {
            if (parser.PartType() != ptStartTag && parser.PartType() != ptEmptyTag)
                continue;
            if (IsLanguageRoot(parser))
                Languages[LanguageCount++] = {path, parser.Attributes().Value("language")};
            break;
        }
    }
}

namespace {

// What reading one language document gave: whether its root was ours, and whether the
// document went on to the root's end.
struct TLanguageRead {
    bool RootSeen = false;
    // A seen root that never ended means the document stopped inside it, which LoadLanguage
    // reports as damage.
    bool RootEnded = false;
};

// Reads Parser's strings, hints and labels into UIStrings and the control model, over
// whatever they hold. A foreign root stops the reading there.
TLanguageRead ReadLanguageTexts(TXmlParser &Parser)
{
    TLanguageRead read;
    Parser.StartScan();
    while (Parser.Scan()) {
        // The first start tag must be the root; a foreign one stops the reading before anything
        // has been applied.
        if (Parser.PartType() == ptStartTag && !read.RootSeen) {
            if (!IsLanguageRoot(Parser))
                return read;
            read.RootSeen = true;
            continue;
        }
        if (Parser.PartType() == ptEndTag && read.RootSeen && Parser.PartName() == "languagestrings") {
            read.RootEnded = true;
            break; // whatever follows the root is not the language's
        }
        // Entries are empty tags inside the root. Nested start tags and text are passed over, so
        // entries inside nested elements are still read.
        if (Parser.PartType() != ptEmptyTag || !read.RootSeen)
            continue;
        const std::string &tag = Parser.PartName();
        const std::string &action = Parser.Attributes().Value("action");
        std::string value = Parser.Attributes().Value("value");
        // The value is expanded before it is used, so strings, hints and labels all get real line
        // breaks.
        ExpandNewlines(value);
        if (tag == "string") {
            const int i = LanguageKeyIndex(action);
            // A string with an unknown or empty key is dropped. A later entry with the same key
            // overwrites an earlier one.
            if (i >= 0)
                UIStrings[i] = value;
        } else if (tag == "hint" || tag == "label") {
            std::string_view kind, keyword;
            if (!SplitAction(action, kind, keyword))
                continue;
            if (tag == "hint")
                ApplyHint(kind, keyword, value);
            else
                ApplyLabel(kind, keyword, value);
        }
    }
    return read;
}

// The built-in English texts, hints and labels: what every language starts from, so a
// text a file leaves out (or could not give) is English, never empty.
void ApplyBuiltInEnglish()
{
    // The table's English goes in first, so slots the built-in document leaves out are English
    // too. Reading the document then also lays English hints and labels over those a previous
    // language set.
    ResetUIStringsToEnglish();
    TXmlParser parser;
    parser.LoadFromBuffer(EnglishLanguageXml);
    ReadLanguageTexts(parser);
}

// A language file that cannot be read whole: the user is told which, why, and what the
// window now shows.
bool LanguageFileDamaged(const std::string &FilePath, const std::string &Why, bool SomeTextsRead)
{
    // The wording depends on whether any texts were read. The function always returns false, so
    // callers can return its result directly.
    ReportFileProblemOnce("The language file \"" + FilePath + "\" is damaged (" + Why + "); Zorvex shows " +
                          (SomeTextsRead ? "the texts read before the damage, and its built-in English texts for "
                                           "the rest"
                                         : "its built-in English texts") +
                          ". Choose another language in the settings, or install the file again.");
    return false;
}
} // namespace

bool LoadLanguage(const std::string &FilePath)
{
    // English is applied first, so every return below leaves English in place wherever the file
    // gave no text.
    ApplyBuiltInEnglish();
    // A missing file is not reported; it just gives false, with English showing.
    if (!FileOrFolderExists(FilePath))
        return false;
    TXmlParser parser;
    if (!parser.LoadFromFile(FilePath))
        return LanguageFileDamaged(FilePath, "it cannot be read", false);
    const TLanguageRead read = ReadLanguageTexts(parser);
    // The texts read before the file broke off stay in place, with English for the rest, and the
    // result is false.
    if (read.RootSeen && !read.RootEnded)
        return LanguageFileDamaged(FilePath, "it ends before its last line", true);
    // A readable file with a foreign root, or with the wrong target version, gives false without a
    // report and leaves only English applied.
    return read.RootSeen;
}

int EnglishLanguageIndex()
{
    // The name must match "english" exactly, including case. The result is -1 when no scanned file
    // has that name.
    for (int i = 0; i < LanguageCount; ++i)
        if (Languages[i].Name == "english")
            return i;
    return -1;
}
