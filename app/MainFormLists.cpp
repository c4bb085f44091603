#include "app/MainFormLists.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUtf8StringView>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/TAG.h"
#include "app/ZQDragDropExplorer.h"
#include "common/QORUtils.h"
#include "common/Rounding.h"
#include "engine/QORSoundCore.h"
#include "media/QORInputPlugins.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/Volumes.h"
#include "skin/QORskinTreeNode.h"
#include "skin/QORskins.h"
#include "skin/ZQLista.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t NameBytes = 255;
// The most lists kept, far beyond a hand-made collection (each list costs about 22 KB
// even when empty): an index or journal naming more is damaged, not believed.
constexpr int32_t MaxLists = 1000;
constexpr uint64_t MaxIndexBytes = ListRecordBytes * MaxLists;
// The lines of a start's message about the lists: it stays on the screen.
constexpr size_t MaxProblemLines = 12;
constexpr size_t MissingNamesShown = 5;
constexpr uint64_t MaxListFileBytes = 1ull << 31; // as the list control reads them
constexpr uint64_t MaxPlaylistBytes = 64ull << 20;
// Folders deeper than this are not walked (a guard beside the loop check).
constexpr int MaxFolderDepth = 64;
const char *const ProductWebAddress = "https://zorvex.org/";
const char *const FixedListNames[] = {"Database", "History", "Temporary", "Explorer"};

bool IsAsciiText(const std::string &s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Bit 7 set in each byte of Word that equals Byte, and only there.
inline uint64_t BytesEqual(uint64_t Word, unsigned char Byte)
{
    constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t y = Word ^ (0x0101010101010101ull * Byte);
    return ~(((y & Low7) + Low7) | y | Low7);
}

// Whether hay holds the upper-case ASCII needle at position i, any case.
inline bool AsciiMatchAt(const char *hay, size_t i, const std::string &needleUpper)
{
    for (size_t k = 1; k < needleUpper.size(); ++k) {
        char c = hay[i + k];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (c != needleUpper[k])
            return false;
    }
    return true;
}

// Case-blind search of an upper-case ASCII needle in a UTF-8 text: bytes of other
// characters are all 0x80 and above, so they never match a byte of the needle. When it
// is not found, NonAscii tells whether the text holds such bytes (from the same pass).
// Eight bytes at a time look for the needle's first letter in either case.
bool AsciiContainsUpper(const std::string &hay, const std::string &needleUpper, bool &NonAscii)
{
    const size_t n = needleUpper.size(), h = hay.size();
    if (n == 0)
        return true;
    const auto first = static_cast<unsigned char>(needleUpper[0]);
    const auto firstLower = static_cast<unsigned char>(first >= 'A' && first <= 'Z' ? first + 32 : first);
    const char *p = hay.data();
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= h; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        high |= word;
        uint64_t starts = BytesEqual(word, first) | BytesEqual(word, firstLower);
        while (starts) {
            const size_t at = i + static_cast<size_t>(__builtin_ctzll(starts)) / 8; // little-endian
            if (at + n > h)
                break;
            if (AsciiMatchAt(p, at, needleUpper))
                return true;
            starts &= starts - 1;
        }
    }
    for (; i < h; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        high |= c;
        if ((c == first || c == firstLower) && i + n <= h && AsciiMatchAt(p, i, needleUpper))
            return true;
    }
    NonAscii = (high & 0x8080808080808080ull) != 0;
    return false;
}

// True when Text holds a character whose search form (SearchUpper) holds an ASCII letter
// (sharp s to "SS", dotless i and dotted capital I to "I", long s to "S", the Latin
// ligatures, and a few letters whose upper case is an ASCII letter with a combining
// mark): only then can the search form of a name that is not ASCII hold an ASCII text
// that a search of its bytes does not find.
bool UppersToAscii(const std::string &Text)
{
    // Their UTF-8 forms: the lead bytes, then the last byte's range.
    static constexpr struct {
        char Lead[2];
        uint8_t LeadLength, First, Last;
    } Sequences[] = {
        {{'\xC3'}, 1, 0x9F, 0x9F},         // U+00DF sharp s
        {{'\xC4'}, 1, 0xB0, 0xB1},         // U+0130 dotted capital I, U+0131 dotless i
        {{'\xC5'}, 1, 0x89, 0x89},         // U+0149 n preceded by apostrophe
        {{'\xC5'}, 1, 0xBF, 0xBF},         // U+017F long s
        {{'\xC7'}, 1, 0xB0, 0xB0},         // U+01F0 j with caron
        {{'\xE1', '\xBA'}, 2, 0x96, 0x9A}, // U+1E96..U+1E9A h, t, w, y with marks; a with half ring
        {{'\xEF', '\xAC'}, 2, 0x80, 0x86}, // U+FB00..U+FB06 ligatures ff .. st
    };
    const size_t n = Text.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        if (c < 0xC3)
            continue;
        for (const auto &q : Sequences) {
            if (i + q.LeadLength >= n || Text.compare(i, q.LeadLength, q.Lead, q.LeadLength) != 0)
                continue;
            const auto last = static_cast<unsigned char>(Text[i + q.LeadLength]);
            if (last >= q.First && last <= q.Last)
                return true;
        }
    }
    return false;
}

// What a search compares: the upper case, with the dotted capital I (Turkish) read as
// "I" too, as the dotless i already is, so that "istanbul" finds "İstanbul".
std::string SearchUpper(const std::string &Text)
{
    std::string s = UpperUtf8(Text);
    for (size_t at = s.find("\xC4\xB0"); at != std::string::npos; at = s.find("\xC4\xB0", at + 1))
        s.replace(at, 2, "I");
    return s;
}

// The message for a row whose song is gone.
std::string SongGoneText(const std::string &Path)
{
    return "The file \"" + Path + "\" does NOT exist anymore !\nYou should remove all the dead files from the list !";
}

// A language text with "%1" standing for Name; a text without it (a language file of
// the older form) is asked as it stands.
std::string WithName(std::string Text, const std::string &Name)
{
    if (const size_t at = Text.find("%1"); at != std::string::npos)
        Text.replace(at, 2, Name);
    return Text;
}

// The first MaxIndexBytes of an index that holds more: true only for such a file.
bool ReadIndexHead(const std::string &Path, std::string &Out)
{
    std::FILE *f = OpenRegularFileForReading(Path);
    if (!f)
        return false;
    Out.assign(MaxIndexBytes, '\0');
    const bool longer = std::fread(Out.data(), 1, Out.size(), f) == Out.size() && std::fgetc(f) != EOF;
    std::fclose(f);
    if (!longer)
        Out.clear();
    return longer;
}

bool IsPlayable(const std::string &path)
{
    const std::string ext = UpperExtension(path);
    return !ext.empty() && TDataProvider::IsSupportedFile(ext);
}

} // namespace

// ---------------------------------------------------------------- helpers

std::string CutUtf8(const std::string &Text, size_t Max)
{
    if (Text.size() <= Max)
        return Text;
    size_t n = Max;
    while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80)
        --n; // Text[n] is the first byte left out: back to the start of its character
    return Text.substr(0, n);
}

std::string UpperUtf8(const std::string &Text)
{
    if (IsAsciiText(Text)) {
        std::string s = Text;
        for (char &c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        return s;
    }
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())).toUpper().toStdString();
}

std::string HtmlText(const std::string &Text)
{
    if (Text.empty())
        return "&nbsp;";
    std::string out;
    out.reserve(Text.size() + 16);
    for (char c : Text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

void EncodeListRecord(const TListRecord &Record, uint8_t *Out)
{
    std::fill(Out, Out + ListRecordBytes, 0);
    const std::string name = CutUtf8(Record.Name, NameBytes);
    const std::string second = CutUtf8(Record.SecondText, NameBytes);
    Out[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), Out + 1);
    Out[256] = static_cast<uint8_t>(second.size());
    std::copy(second.begin(), second.end(), Out + 257);
    Out[512] = Record.Value1;
    Out[513] = Record.Value2;
}

TListRecord DecodeListRecord(const uint8_t *In)
{
    TListRecord r;
    r.Name.assign(reinterpret_cast<const char *>(In + 1), In[0]);
    r.SecondText.assign(reinterpret_cast<const char *>(In + 257), In[256]);
    r.Value1 = In[512];
    r.Value2 = In[513];
    return r;
}

void SetupDefaultList(TLista &l)
{
    l.Clear();
    l.Font = {"Arial", 9, 0xE6E6E6, false, false, false, false};
    l.VerticalLines = true;
    l.HorizontalLines = false;
    l.HeaderLines = true;
    l.VerticalLineColor = 0x3C3C3C;
    l.HorizontalLineColor = 0x2A2A2A;
    l.Ellipsis = true;
    l.SpaceBeforeHeader = 1;
    l.SpaceAfterHeader = 1;
    l.ScrollBarWidth = 14;
    l.ScrollBarTopMargin = 14;
    l.ScrollBarBottomMargin = 14;
    l.ThumbWidth = 10;
    l.MinThumbHeight = 12;
    l.SetGrowthStep(1);
    l.SetSkinValue(1);
    struct Look {
        const char *name;
        TColor fill;
    } looks[] = {{"Fundal", 0x1C1814},   {"Buton1Slider", 0x3A322A}, {"Buton2Slider", 0x3A322A},
                 {"ButonColoane", 0x3A322A}, {"FundalSlider", 0x28221C}, {"FundalSliderSus", 0x28221C},
                 {"FundalSliderJos", 0x28221C}, {"CursorSlider", 0x7A6A5A}};
    for (const auto &k : looks) {
        TDreptunghi &r = l.Rect(k.name);
        for (int s = 1; s <= 3; ++s) {
            r.SetColor(s, s == 1 ? k.fill : k.fill + 0x101010);
            r.SetFillOn(s, true);
            r.SetBorderOn(s, false);
        }
    }
    struct Column {
        const char *caption;
        int32_t width;
        bool visible, numbered;
        TAlignment align;
    } columns[] = {{"#", 40, true, true, TAlignment::Right},       {"Artist - Title", 300, true, false, TAlignment::Left},
                   {"BPM", 44, true, false, TAlignment::Center},   {"Genre", 90, true, false, TAlignment::Left},
                   {"Comment", 120, false, false, TAlignment::Left}, {"Album", 120, true, false, TAlignment::Left},
                   {"File", 200, false, false, TAlignment::Left}};
    for (const auto &c : columns) {
        l.AddColumn();
        TColoana &col = *l.GetColumn(l.ColumnCount());
        col.Caption = c.caption;
        col.InColumnMenu = true;
        col.Visible = c.visible;
        col.Numbered = c.numbered;
        col.Locked = c.numbered || l.ColumnCount() == ColName;
        col.Alignment = c.align;
        col.MinWidth = 24;
        col.SetRawWidths(c.width, 0);
        col.Font.Bold = true;
        col.Header.SetColor(1, 0x3A322A);
        col.Header.SetColor(2, 0x4A4238);
        col.Header.SetColor(3, 0x5A5246);
        for (int s = 1; s <= 3; ++s) {
            col.Header.SetFillOn(s, true);
            col.Header.SetBorderOn(s, false);
        }
    }
    struct CursorLook {
        int index;
        TColor text, bar;
        bool hasBar;
    } cursors[] = {{0, 0xFFFFFF, 0x7A5A3A, true}, {1, 0x60D0FF, 0, false}, {2, 0xC0C0C0, 0, false},
                   {3, 0x80FF80, 0x2E4A2E, true}};
    for (const auto &c : cursors) {
        TCursorX &x = *l.Cursor(c.index);
        x.SetColor(c.text);
        x.SetBar(c.hasBar);
        for (int s = 1; s <= 3; ++s) {
            x.Style.SetColor(s, s == 2 ? c.bar + 0x101010 : c.bar);
            x.Style.SetFillOn(s, true);
            x.Style.SetBorderOn(s, false);
        }
    }
}

// A save that moves lists to other numbers (a list deleted), adds or drops one changes
// several files that only together make the lists: list N's name in the index belongs
// to the rows in "listN.lst". Such a save first writes the whole change to one file,
// "lists.journal" (atomically: it is there whole or not at all), then puts it on the
// disk step by step and removes the journal. A start that finds the journal does the
// steps again, so a crash at any moment leaves the lists as they were before the save
// (no journal yet) or as after it, never one list's name over another's rows.
//
// The file, little-endian: "ZVLJRNL1", u32 list count, u32 highest list file that may
// be there (the files past the count up to it go), u32 size + the index, u32 number of
// list files, and for each u32 list number, u64 size + the ".lst" image.
struct TListJournal {
    int32_t Count = 0;
    int32_t ClearTo = 0;
    std::vector<uint8_t> Index;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> Files;
};

namespace {

constexpr char JournalMagic[8] = {'Z', 'V', 'L', 'J', 'R', 'N', 'L', '1'};

void PutLe(std::vector<uint8_t> &out, uint64_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

std::vector<uint8_t> EncodeJournal(const TListJournal &j)
{
    std::vector<uint8_t> out(JournalMagic, JournalMagic + sizeof JournalMagic);
    PutLe(out, static_cast<uint32_t>(j.Count), 4);
    PutLe(out, static_cast<uint32_t>(j.ClearTo), 4);
    PutLe(out, j.Index.size(), 4);
    out.insert(out.end(), j.Index.begin(), j.Index.end());
    PutLe(out, j.Files.size(), 4);
    for (const auto &[list, image] : j.Files) {
        PutLe(out, static_cast<uint32_t>(list), 4);
        PutLe(out, image.size(), 8);
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

// False for anything but a whole journal of sound numbers.
bool DecodeJournal(const std::string &bytes, TListJournal &j)
{
    size_t at = 0;
    const auto get = [&](int n, uint64_t &v) {
        if (bytes.size() - at < static_cast<size_t>(n))
            return false;
        v = 0;
        for (int k = 0; k < n; ++k)
            v |= uint64_t(static_cast<uint8_t>(bytes[at + size_t(k)])) << (8 * k);
        at += size_t(n);
        return true;
    };
    const auto take = [&](uint64_t n, std::vector<uint8_t> &out) {
        if (bytes.size() - at < n)
            return false;
        out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += static_cast<size_t>(n);
        return true;
    };
    if (bytes.size() < sizeof JournalMagic || bytes.compare(0, sizeof JournalMagic, JournalMagic, sizeof JournalMagic) != 0)
        return false;
    at = sizeof JournalMagic;
    uint64_t count = 0, clearTo = 0, size = 0, files = 0;
    if (!get(4, count) || !get(4, clearTo) || count < 1 || count > MaxLists || clearTo > MaxLists ||
        !get(4, size) || size != count * ListRecordBytes || !take(size, j.Index) || !get(4, files) || files > count)
        return false;
    j.Count = static_cast<int32_t>(count);
    j.ClearTo = static_cast<int32_t>(clearTo);
    j.Files.clear();
    for (uint64_t k = 0; k < files; ++k) {
        uint64_t list = 0;
        std::vector<uint8_t> image;
        if (!get(4, list) || list < 1 || list > count || !get(8, size) || size > MaxListFileBytes || !take(size, image))
            return false;
        j.Files.emplace_back(static_cast<int32_t>(list), std::move(image));
    }
    return at == bytes.size();
}

} // namespace

// ---------------------------------------------------------------- TMainFormLists

TMainFormLists::TMainFormLists(TListeZQ &Lists, std::string DataFolder, std::string ProgramFolder)
    : lists_(Lists), dataFolder_(std::move(DataFolder)), programFolder_(std::move(ProgramFolder))
{
}

std::string TMainFormLists::T(const std::string &key) const
{
    return Hooks.UIString ? Hooks.UIString(key) : key;
}

void TMainFormLists::Message(const std::string &text) const
{
    if (Hooks.ShowMessage)
        Hooks.ShowMessage(text);
}

bool TMainFormLists::Ask(const std::string &text) const
{
    return Hooks.Confirm && Hooks.Confirm(text);
}

bool TMainFormLists::Write(const std::string &path, const std::vector<uint8_t> &bytes) const
{
    if (Hooks.WriteFile)
        return Hooks.WriteFile(path, bytes.data(), bytes.size());
    return WriteFileAtomically(path, bytes.data(), bytes.size());
}

std::string TMainFormLists::ListFile(int32_t i) const
{
    return ListsFolder() + "/list" + std::to_string(i) + ".lst";
}

// Renames a file that could not be read out of the way ("<name>.damaged", then
// ".damaged2" and on), so that saving never writes over it; answers the new name.
std::string TMainFormLists::SetAside(const std::string &path)
{
    for (int n = 1; n < 1000; ++n) {
        const std::string to = path + ".damaged" + (n == 1 ? std::string() : std::to_string(n));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(to, ec)))
            continue;
        fs::rename(path, to, ec);
        if (!ec)
            return to;
        break;
    }
    return {};
}

void TMainFormLists::GiveDefaultLook(TLista &l)
{
    if (!l.LoadFromFile(programFolder_ + "/lists/default.lst").Ok)
        SetupDefaultList(l);
    l.ClearRows();
}

void TMainFormLists::LoadOneList(int32_t i, const std::string &path, std::vector<std::string> &problems,
                                 const std::string *Image, std::vector<std::string> *Missing)
{
    TLista &l = *lists_.GetList(i);
    slotOwner_.resize(std::max(slotOwner_.size(), static_cast<size_t>(i) + 1));
    slotOwner_[size_t(i)] = ChangeFlag(l);
    std::error_code ec;
    if (Image) {
        // Not what the file holds: the file is written at the next save.
        const TListLoadResult res =
            l.LoadFromStream(reinterpret_cast<const uint8_t *>(Image->data()), Image->size());
        if (!res.Ok) {
            problems.push_back("\"" + path + "\": " + res.Error);
            GiveDefaultLook(l);
        }
        return;
    }
    if (!fs::exists(fs::symlink_status(path, ec))) {
        GiveDefaultLook(l);
        if (i > 4 && Missing)
            Missing->push_back(path);
        else if (i > 4)
            problems.push_back("\"" + path + "\" is missing; the list starts empty");
        return;
    }
    // Read here rather than by LoadFromFile: the bytes are what the file holds, so the
    // periodic save leaves an unchanged list alone.
    std::string bytes;
    TListLoadResult res;
    if (ReadRegularFile(path, bytes, MaxListFileBytes)) {
        res = l.LoadFromStream(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    } else {
        res.Ok = false;
        res.Error = "the file cannot be read";
        l.Clear();
    }
    if (res.Ok) {
        if (!res.Repaired) {
            savedImages_.resize(std::max(savedImages_.size(), static_cast<size_t>(i) + 1));
            savedImages_[size_t(i)].assign(bytes.begin(), bytes.end());
        }
        return;
    }
    const std::string aside = SetAside(path);
    // The rows before the damage stay in the list; the damaged file is kept aside all
    // the same, as the one copy of what came after them.
    const std::string kept = res.RowsRead < 0 ? std::string()
                             : "; " + std::to_string(res.RowsRead) + " of its " + std::to_string(res.RowsInFile) +
                                   " rows were read";
    problems.push_back("\"" + path + "\": " + res.Error + kept +
                       (aside.empty() ? std::string("; it could not be moved aside and is left untouched")
                                      : "; kept as \"" + aside + "\""));
    if (aside.empty())
        protected_.push_back(path);
    if (res.RowsRead < 0)
        GiveDefaultLook(l);
}

bool TMainFormLists::FinishJournal(TListJournal &Journal, std::vector<std::string> &problems)
{
    const std::string path = JournalFile();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return false;
    std::string bytes;
    if (!ReadRegularFile(path, bytes, MaxListFileBytes) || !DecodeJournal(bytes, Journal)) {
        // Written whole or not at all: this one is not ours, or the disk damaged it.
        const std::string aside = SetAside(path);
        problems.push_back("\"" + path + "\" is damaged; the lists load from their files" +
                           (aside.empty() ? std::string() : "; it is kept as \"" + aside + "\""));
        return false;
    }
    std::vector<std::string> failed;
    if (ApplyJournal(Journal, failed) && fs::remove(path, ec))
        return false;
    journalLeft_ = true;
    if (!failed.empty()) {
        std::string names;
        for (const auto &f : failed)
            names += " \"" + f + "\"";
        problems.push_back("The lists saved last could not all be written:" + names +
                           "; they load as they were saved and are written again at the next save");
    }
    return !failed.empty();
}

void TMainFormLists::LoadAllLists()
{
    std::vector<std::string> problems;
    protected_.clear();
    slotOwner_.clear();
    journalLeft_ = false;
    // A kill between the journal's write and its rename leaves the copy (the list
    // files' own go at the start, with the other files of ours); this copy holds the
    // one-copy lock, so no save of another runs.
    RemoveInterruptedWrites(ListsFolder(), [](const std::string &Name) { return Name == "lists.journal"; });
    TListJournal journal;
    const bool fromJournal = FinishJournal(journal, problems);
    const std::string index = ListsFolder() + "/lists.ssa";
    std::vector<TListRecord> records;
    std::string bytes;
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(index, ec));
    if (fromJournal) {
        for (size_t at = 0; at + ListRecordBytes <= journal.Index.size(); at += ListRecordBytes)
            records.push_back(DecodeListRecord(journal.Index.data() + at));
    } else if (ReadRegularFile(index, bytes, MaxIndexBytes)) {
        for (size_t at = 0; at + ListRecordBytes <= bytes.size(); at += ListRecordBytes)
            records.push_back(DecodeListRecord(reinterpret_cast<const uint8_t *>(bytes.data()) + at));
        if (bytes.size() % ListRecordBytes != 0) {
            // Whole records are still good: keep them and set the file aside.
            const std::string aside = SetAside(index);
            problems.push_back("\"" + index + "\" ends inside a record" +
                               (aside.empty() ? std::string() : "; kept as \"" + aside + "\""));
        }
    } else if (ReadIndexHead(index, bytes)) {
        // More lists than are ever kept: damaged. The lists whose files are there keep
        // their names; the rest of the file is not believed.
        const size_t keep = static_cast<size_t>(std::max(4, HighestListFile()));
        for (size_t at = 0; at + ListRecordBytes <= bytes.size() && records.size() < keep; at += ListRecordBytes)
            records.push_back(DecodeListRecord(reinterpret_cast<const uint8_t *>(bytes.data()) + at));
        const std::string aside = SetAside(index);
        problems.push_back("\"" + index + "\" names more than " + std::to_string(MaxLists) +
                           " lists and is damaged; the lists whose files are there loaded" +
                           (aside.empty() ? std::string() : "; it is kept as \"" + aside + "\""));
        if (aside.empty())
            protected_.push_back(index);
    } else if (exists) {
        const std::string aside = SetAside(index);
        problems.push_back("\"" + index + "\" cannot be read" +
                           (aside.empty() ? std::string("") : "; kept as \"" + aside + "\""));
        if (aside.empty())
            protected_.push_back(index);
    }
    // Every list file that is there loads, also past the end of a missing, cut or
    // damaged index (whose records are made up for them), so that no list is lost or
    // later written over. A list deleted by the user has no file left after the save.
    // Under a journal the files it drops are not lists any more.
    const int32_t onDisk = HighestListFile();
    const int32_t highest = fromJournal ? (onDisk > journal.ClearTo ? onDisk : 0)
                                        : std::max<int32_t>(records.empty() ? 4 : 0, onDisk);
    for (int32_t i = static_cast<int32_t>(records.size()) + 1; i <= highest; ++i) {
        TListRecord r;
        r.Name = r.SecondText = i <= 4 ? FixedListNames[i - 1] : "list " + std::to_string(i);
        records.push_back(r);
    }
    filesKnown_ = std::max(static_cast<int32_t>(records.size()), fromJournal ? journal.ClearTo : 0);
    savedImages_.clear(); // LoadOneList keeps what each file held

    std::vector<std::string> missing;
    const size_t listProblemsAt = problems.size();
    lists_.BeginUpdate();
    for (size_t k = 0; k < records.size(); ++k) {
        const int32_t i = static_cast<int32_t>(k) + 1;
        while (lists_.ListCount() < i)
            lists_.AddList();
        const std::string *image = nullptr;
        std::string fromJournalImage;
        if (fromJournal)
            for (const auto &[list, bytes] : journal.Files)
                if (list == i) {
                    fromJournalImage.assign(bytes.begin(), bytes.end());
                    image = &fromJournalImage;
                }
        LoadOneList(i, ListFile(i), problems, image, &missing);
        TLista &l = *lists_.GetList(i);
        l.Name = records[k].Name;
        l.SecondText = records[k].SecondText;
        l.Value1 = records[k].Value1;
        l.Value2 = records[k].Value2;
    }
    lists_.EndUpdate();
    RefreshCount();
    // A damaged folder can lose hundreds of files: they are counted, not each named.
    if (missing.size() > MissingNamesShown) {
        std::string names;
        for (size_t k = 0; k < MissingNamesShown; ++k)
            names += " \"" + missing[k] + "\",";
        problems.insert(problems.begin() + static_cast<std::ptrdiff_t>(listProblemsAt),
                        std::to_string(missing.size()) + " list files are missing; those lists start empty:" + names +
                            " and " + std::to_string(missing.size() - MissingNamesShown) + " more");
    } else {
        for (size_t k = 0; k < missing.size(); ++k)
            problems.insert(problems.begin() + static_cast<std::ptrdiff_t>(listProblemsAt + k),
                            "\"" + missing[k] + "\" is missing; the list starts empty");
    }
    if (problems.size() > MaxProblemLines) {
        const size_t more = problems.size() - (MaxProblemLines - 1);
        problems.resize(MaxProblemLines - 1);
        problems.push_back("... and " + std::to_string(more) + " more problems with the list files");
    }
    if (!problems.empty()) {
        std::string text = "Some song lists could not be loaded; the other lists loaded normally.\n";
        for (const auto &p : problems)
            text += "\n" + p;
        text += "\n\nRestore a damaged list from a backup by copying it back under its old name while the "
                "program is closed.";
        Message(text);
    }
}

bool TMainFormLists::SaveAllLists()
{
    if (lists_.ListCount() >= 2)
        lists_.GetList(2)->ClearRows();
    const std::vector<std::string> failed = WriteLists(true);
    if (failed.empty())
        return true;
    std::string text = "These song-list files could not be saved; each keeps its previous contents:\n";
    for (const auto &f : failed)
        text += "\n\"" + f + "\"";
    text += "\n\nCheck that the folder \"" + ListsFolder() + "\" is writable and the disk has free space.";
    Message(text);
    return false;
}

bool TMainFormLists::SaveChangedLists()
{
    // Songs being added reach their lists between rounds, so a long add is saved as it
    // goes: a kill in the middle keeps the rows read so far and every other edit.
    if (lists_.UpdateCount() > 0)
        return true; // a change spanning many rows is under way: the next round
    const std::vector<std::string> failed = WriteLists(false);
    for (const auto &f : failed)
        ReportFileProblemOnce("The song-list file \"" + f + "\" cannot be saved; it keeps its previous contents. " +
                              "Check that the folder \"" + ListsFolder() +
                              "\" is writable and the disk has free space.");
    return failed.empty();
}

int32_t TMainFormLists::HighestListFile() const
{
    int32_t highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(ListsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 9 || name.compare(0, 4, "list") != 0 || name.compare(name.size() - 4, 4, ".lst") != 0)
            continue;
        int32_t n = 0;
        const char *first = name.data() + 4, *last = name.data() + name.size() - 4;
        const auto [end2, err] = std::from_chars(first, last, n);
        if (err == std::errc() && end2 == last && *first != '0' && n <= MaxLists)
            highest = std::max(highest, n);
    }
    return highest;
}

namespace {

// Marks a list changed, then calls what the list's owner had there. Found again in the
// list's handler (std::function::target) as long as no one replaced it.
struct TChangeMark {
    std::shared_ptr<bool> Changed;
    TNotify Previous;
    void operator()() const
    {
        *Changed = true;
        if (Previous)
            Previous();
    }
};

} // namespace

std::shared_ptr<bool> TMainFormLists::ChangeFlag(TLista &l)
{
    const TChangeMark *mark = l.OnChange.target<TChangeMark>();
    const TChangeMark *endMark = l.OnEndUpdate.target<TChangeMark>();
    if (mark && endMark && mark->Changed == endMark->Changed)
        return mark->Changed;
    auto flag = std::make_shared<bool>(true);
    l.OnChange = TChangeMark{flag, mark ? mark->Previous : l.OnChange};
    l.OnEndUpdate = TChangeMark{flag, endMark ? endMark->Previous : l.OnEndUpdate};
    return flag;
}

TLista *TMainFormLists::ListWithFlag(const std::shared_ptr<bool> &Flag)
{
    for (int32_t i = 1; i <= lists_.ListCount(); ++i)
        if (TLista *l = lists_.GetList(i); ChangeFlag(*l) == Flag)
            return l;
    return nullptr;
}

// True when the list may have changed since the last call: every change of a list
// passes its change or end-of-update handler, which is wrapped here once, so an
// unchanged list is not serialised every few seconds.
bool TMainFormLists::TakeChanged(TLista &l)
{
    const std::shared_ptr<bool> flag = ChangeFlag(l);
    const bool changed = *flag;
    *flag = false;
    return changed;
}

bool TMainFormLists::ApplyJournal(const TListJournal &Journal, std::vector<std::string> &failed)
{
    std::error_code ec;
    for (const auto &[list, image] : Journal.Files) {
        if (!Write(ListFile(list), image)) {
            failed.push_back(ListFile(list));
            return false;
        }
        savedImages_.resize(std::max(savedImages_.size(), static_cast<size_t>(list) + 1));
        savedImages_[size_t(list)] = image;
    }
    const std::string indexPath = ListsFolder() + "/lists.ssa";
    if (!Write(indexPath, Journal.Index)) {
        failed.push_back(indexPath);
        return false;
    }
    savedImages_.resize(std::max<size_t>(savedImages_.size(), 1));
    savedImages_[0] = Journal.Index;
    // The index no longer names these: their files go, so that a later start (which
    // loads every list file there is) does not bring them back.
    for (int32_t k = Journal.Count + 1; k <= Journal.ClearTo; ++k) {
        const std::string path = ListFile(k);
        if (std::find(protected_.begin(), protected_.end(), path) == protected_.end() && !fs::remove(path, ec) && ec) {
            failed.push_back(path);
            return false;
        }
    }
    // The removals last before the journal goes, or a power cut could bring a list the
    // index no longer names back as one of its own (the writes above flush their own).
    SyncFolder(ListsFolder());
    return true;
}

// Writes the ".lst" files and the index; with All every list is written (the History
// empty), else only what changed since it was last written, and never the History,
// whose file keeps the empty list of the last exit. Answers the files that failed.
//
// A change of which list stands at which number (a list deleted, added or moved) goes
// through the journal; any other change is one file each, written whole.
std::vector<std::string> TMainFormLists::WriteLists(bool All)
{
    std::vector<std::string> failed;
    MakePrivateFolder(ListsFolder());
    const auto isProtected = [this](const std::string &path) {
        return std::find(protected_.begin(), protected_.end(), path) != protected_.end();
    };
    const int32_t count = lists_.ListCount();
    savedImages_.resize(std::max(savedImages_.size(), static_cast<size_t>(count) + 1));
    slotOwner_.resize(std::max(slotOwner_.size(), static_cast<size_t>(count) + 1));
    bool moved = journalLeft_ || count != filesKnown_;
    std::vector<std::shared_ptr<bool>> owners(static_cast<size_t>(count) + 1);
    std::vector<uint8_t> index(ListRecordBytes * static_cast<size_t>(count));
    TListJournal journal;
    journal.Count = count;
    journal.ClearTo = filesKnown_;
    for (int32_t i = 1; i <= count; ++i) {
        TLista &l = *lists_.GetList(i);
        owners[size_t(i)] = ChangeFlag(l);
        // A file that holds another list's rows is written whatever changed.
        const bool otherList = i <= filesKnown_ && slotOwner_[size_t(i)] != owners[size_t(i)];
        moved = moved || otherList;
        if (All || otherList || (i != 2 && (TakeChanged(l) || savedImages_[size_t(i)].empty()))) {
            std::vector<uint8_t> image = l.SaveToStream();
            if (All || image != savedImages_[size_t(i)])
                journal.Files.emplace_back(i, std::move(image));
        }
        TListRecord r{l.Name, l.SecondText, l.Value1, static_cast<uint8_t>(l.NodeId & 0xFF)};
        EncodeListRecord(r, index.data() + ListRecordBytes * static_cast<size_t>(i - 1));
    }
    const auto retryNextRound = [&](const std::vector<std::string> &paths) {
        for (const auto &path : paths)
            for (int32_t i = 1; i <= count; ++i)
                if (path == ListFile(i))
                    *owners[size_t(i)] = true;
    };
    const std::string indexPath = ListsFolder() + "/lists.ssa";
    journal.Index = std::move(index);
    for (const auto &[i, image] : journal.Files)
        if (isProtected(ListFile(i)))
            failed.push_back(ListFile(i));
    if (!moved) {
        for (auto &[i, image] : journal.Files) {
            if (isProtected(ListFile(i)))
                continue;
            if (Write(ListFile(i), image))
                savedImages_[size_t(i)] = std::move(image);
            else
                failed.push_back(ListFile(i));
        }
        retryNextRound(failed);
        if (All || journal.Index != savedImages_[0]) {
            if (isProtected(indexPath) || !Write(indexPath, journal.Index)) {
                failed.push_back(indexPath);
                return failed;
            }
            savedImages_[0] = std::move(journal.Index);
        }
        return failed;
    }
    // The lists moved: the whole change is tried again at the next round until it is
    // on the disk (a file that may not be written stops it before anything is written).
    const auto retryTheChange = [&] {
        for (const auto &[i, image] : journal.Files)
            *owners[size_t(i)] = true;
        return failed;
    };
    if (isProtected(indexPath))
        failed.push_back(indexPath);
    if (!failed.empty())
        return retryTheChange();
    if (!Write(JournalFile(), EncodeJournal(journal))) {
        failed.push_back(JournalFile());
        return retryTheChange();
    }
    journalLeft_ = true;
    if (!ApplyJournal(journal, failed))
        return retryTheChange();
    savedImages_.resize(static_cast<size_t>(count) + 1); // what lay past the lists is gone
    slotOwner_ = owners;
    filesKnown_ = count;
    std::error_code ec;
    if (fs::remove(JournalFile(), ec) || !ec)
        journalLeft_ = false;
    else
        failed.push_back(JournalFile());
    return failed;
}

// ---- lists

int32_t TMainFormLists::ListOfNode(int32_t NodeId) const
{
    if (NodeId < 0)
        return -1;
    for (int32_t i = 1; i <= lists_.ListCount(); ++i)
        if (lists_.GetList(i)->NodeId == NodeId)
            return i;
    return -1;
}

void TMainFormLists::NewList()
{
    if (!browser_ || !Hooks.InputBox)
        return;
    // The index names at most so many lists: one more would make it look damaged.
    const auto full = [this] {
        if (lists_.ListCount() < MaxLists)
            return false;
        Message(T("main_toomanylists"));
        return true;
    };
    if (full())
        return;
    std::string name = "list";
    if (!Hooks.InputBox(T("main_createnewlist"), T("main_enterlistname"), name))
        return;
    if (name.empty())
        name = "list";
    name = CutUtf8(name, NameBytes);
    // A list file past the lists known (made after the start) is loaded as a list of
    // its own first: the new list never takes the name of a file that is there.
    std::vector<std::string> problems;
    std::error_code ec;
    for (int32_t next = lists_.ListCount() + 1;
         next > filesKnown_ && next <= MaxLists && fs::exists(fs::symlink_status(ListFile(next), ec));
         next = lists_.ListCount() + 1) {
        const int32_t k = lists_.AddList();
        LoadOneList(k, ListFile(k), problems);
        TLista &found = *lists_.GetList(k);
        found.Name = found.SecondText = "list " + std::to_string(k);
        found.NodeId = browser_->AddList(found.Name, k);
        filesKnown_ = k;
    }
    if (full())
        return;
    const int32_t i = lists_.AddList();
    TLista &l = *lists_.GetList(i);
    GiveDefaultLook(l);
    ApplyListStyle(lists_, i); // the skin's look, as the other lists have it
    l.Name = l.SecondText = name;
    l.Value1 = 0;
    l.NodeId = browser_->AddList(name, i);
    lists_.Redraw();
}

int32_t TMainFormLists::SelectedUserList(const std::string &RefusalKey, int32_t &NodeId)
{
    TBrowserLine node;
    if (!browser_ || !browser_->GetNode(browser_->SelectedRow(), node) || node.Type != NodeList)
        return 0;
    NodeId = browser_->GetNodeId(browser_->SelectedRow());
    const int32_t i = ListOfNode(NodeId);
    if (i < 1)
        return 0;
    if (i <= 4) { // the starting lists stay
        Message(T(RefusalKey));
        return 0;
    }
    return i;
}

void TMainFormLists::DeleteList()
{
    int32_t id = 0;
    const int32_t i = SelectedUserList("main_cantdeletelist", id);
    if (i < 1)
        return;
    if (!Ask(WithName(T("main_confirmdeletelist"), lists_.GetList(i)->Name)))
        return;
    browser_->DeleteList(id);
    lists_.SetCurrentList(1);
    lists_.DeleteList(i);
    RefreshCount();
}

void TMainFormLists::EditList()
{
    int32_t id = 0;
    const int32_t i = SelectedUserList("main_canteditlist", id);
    if (i < 1)
        return;
    TLista &l = *lists_.GetList(i);
    std::string name = l.Name;
    if (!Hooks.InputBox || !Hooks.InputBox(T("main_editlist"), T("main_enternewlistname"), name))
        return;
    if (name.empty())
        name = "list";
    name = CutUtf8(name, NameBytes);
    l.Name = name;
    browser_->RenameList(name, id);
}

// ---- filling

namespace {

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix)
{
    return Text.size() >= Prefix.size() &&
           std::equal(Prefix.begin(), Prefix.end(), Text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// %XX escapes as the bytes they stand for; a broken escape stays as it is.
std::string PercentDecoded(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        unsigned value = 0;
        if (Text[i] == '%' && i + 2 < Text.size() &&
            std::from_chars(Text.data() + i + 1, Text.data() + i + 3, value, 16).ptr == Text.data() + i + 3) {
            out.push_back(static_cast<char>(value));
            i += 2;
        } else {
            out.push_back(Text[i]);
        }
    }
    return out;
}

bool IsDrivePath(std::string_view Name)
{
    return Name.size() >= 3 && std::isalpha(static_cast<unsigned char>(Name[0])) && Name[1] == ':' &&
           (Name[2] == '\\' || Name[2] == '/');
}

// Spaces, tabs and line ends around a playlist line.
std::string_view TrimmedLine(std::string_view Line)
{
    const size_t first = Line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return Line.substr(first, Line.find_last_not_of(" \t\r\n") - first + 1);
}

// Blank lines and comments ("#EXTM3U", "#EXTINF:...") name no song.
bool IsPlaylistNote(std::string_view Line)
{
    const std::string_view t = TrimmedLine(Line);
    return t.empty() || t[0] == '#';
}

// The existing file at Path, spelt without "." and ".." steps, so that a song is kept
// under one path whatever folder its playlist named it from, and stays found when that
// folder is renamed. The steps are taken by name ("m3u/../songs" is "songs"); when only
// the file system's own reading of them finds the file (".." out of a linked folder),
// its real path.
std::string ExistingPlainFile(const std::string &Path)
{
    const std::string plain = fs::path(Path).lexically_normal().string();
    if (FileOrFolderExists(plain))
        return plain;
    if (plain == Path || !FileOrFolderExists(Path))
        return {};
    std::error_code ec;
    const std::string real = fs::canonical(Path, ec).string();
    return ec ? Path : real;
}

// The existing file a name stands for: absolute, or relative to the playlist's folder;
// a drive path ("C:\Music\...", there are no drives here) stands for the longest end of
// it found below the playlist's folder ("Music/...", then "...").
std::string ExistingFile(std::string Name, const std::string &Folder)
{
    if (IsDrivePath(Name)) {
        std::replace(Name.begin(), Name.end(), '\\', '/');
        for (size_t at = 3; at < Name.size(); at = Name.find('/', at) + 1) {
            if (std::string f = ExistingPlainFile(Folder + "/" + Name.substr(at)); !f.empty())
                return f;
            if (Name.find('/', at) == std::string::npos)
                break;
        }
        return {};
    }
    return ExistingPlainFile(Name[0] == '/' || Folder.empty() ? Name : Folder + "/" + Name);
}

// The file a playlist line names, the line taken as it stands (no blanks or quotes
// around it).
std::string LineFile(std::string Line, const std::string &Folder)
{
    if (StartsWithNoCase(Line, "file:/")) {
        // "file:///path", "file://localhost/path", and "file:/path" with one slash.
        size_t slash = 5;
        if (Line.compare(5, 2, "//") == 0) {
            slash = Line.find('/', 7);
            const std::string_view host =
                std::string_view(Line).substr(7, slash == std::string::npos ? 0 : slash - 7);
            if (slash == std::string::npos ||
                (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))))
                return {}; // another computer's file
        }
        Line = PercentDecoded(std::string_view(Line).substr(slash));
        if (IsDrivePath(std::string_view(Line).substr(1)))
            Line.erase(0, 1); // "file:///C:/Music/..."
        if (Line.empty())
            return {};
    }
    // Linux names are bytes: the line as written first, then read as Latin-1 when it is
    // not UTF-8; each as written, then with backslashes as folder separators.
    std::vector<std::string> texts{Line};
    if (!QUtf8StringView(Line).isValidUtf8())
        texts.push_back(QString::fromLatin1(Line.data(), static_cast<qsizetype>(Line.size())).toStdString());
    for (const std::string &t : texts) {
        if (std::string f = ExistingFile(t, Folder); !f.empty())
            return f;
        if (t.find('\\') != std::string::npos) {
            std::string slashed = t;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            if (std::string f = ExistingFile(slashed, Folder); !f.empty())
                return f;
        }
    }
    return {};
}

} // namespace

std::string PlaylistLineFile(std::string Line, const std::string &Folder)
{
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n'))
        Line.pop_back();
    if (IsPlaylistNote(Line))
        return {};
    std::string_view name = TrimmedLine(Line);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = TrimmedLine(name.substr(1, name.size() - 2));
    if (name.empty())
        return {};
    // A name whose own first or last characters are blanks or quotes is found as written.
    if (name.size() != Line.size())
        if (std::string f = LineFile(Line, Folder); !f.empty())
            return f;
    return LineFile(std::string(name), Folder);
}

std::vector<std::string> PlaylistLines(std::string Text)
{
    if (Text.size() >= 2 && (Text.compare(0, 2, "\xFF\xFE") == 0 || Text.compare(0, 2, "\xFE\xFF") == 0)) {
        // UTF-16 after its byte-order mark, to UTF-8 (a last odd byte is left out).
        const bool little = Text[0] == '\xFF';
        std::u16string units((Text.size() - 2) / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i) {
            const auto a = static_cast<uint8_t>(Text[2 + 2 * i]), b = static_cast<uint8_t>(Text[3 + 2 * i]);
            units[i] = static_cast<char16_t>(little ? a | b << 8 : a << 8 | b);
        }
        Text = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
    } else if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        Text.erase(0, 3);
    }
    // Lines end in LF, CR LF, or CR alone (old Macintosh programs).
    std::vector<std::string> lines;
    for (size_t start = 0; start < Text.size();) {
        size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = Text.size();
        lines.push_back(Text.substr(start, end - start));
        start = end + (Text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

struct TSongInfoCache {
    std::string Bytes;
    int64_t Stamp = -1, Size = -1;
};

// What the window and the adding thread share. Events are the rows, messages and ends
// of requests in the order they were read; Stop ends the thread.
struct TSongAddState {
    struct TJob {
        uint64_t Id = 0;
        std::vector<TSongSource> Sources;
        bool LookUpBpm = true;
        std::shared_ptr<std::atomic<bool>> Cancelled;
    };
    struct TEvent {
        enum TKind { SongRow, Message, Done };
        uint64_t Job = 0;
        TKind Kind = SongRow;
        TSongRow Song;
        std::string Text;
    };
    std::mutex Lock;
    std::condition_variable Wake, Ended;
    std::deque<TJob> Jobs;
    std::vector<TEvent> Events;
    bool Finished = false;
    std::atomic<bool> Stop{false};
    std::shared_ptr<TSongInfoCache> SongInfo;
    std::function<void(const std::string &)> Seam;
};

namespace {

// How often the window takes the rows read meanwhile.
constexpr int AddTakeMs = 40;

// The BPM text of a song from the song-information file, read again only when it
// changed. Any thread; takes SongInfoLock().
std::string SongInfoBpm(TSongInfoCache &Cache, const std::string &Path)
{
    std::lock_guard<std::mutex> lock(SongInfoLock());
    const std::string file = SongInfoPath();
    if (file.empty())
        return {};
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec)
        return {};
    const auto stamp = fs::last_write_time(file, ec).time_since_epoch().count();
    if (ec)
        return {};
    if (static_cast<int64_t>(size) != Cache.Size || stamp != Cache.Stamp) {
        Cache.Bytes.clear();
        Cache.Size = Cache.Stamp = -1;
        if (!ReadRegularFile(file, Cache.Bytes, 1ull << 30))
            return {};
        Cache.Size = static_cast<int64_t>(size);
        Cache.Stamp = stamp;
    }
    TSongInfoRecord rec;
    if (!FindSongInfoRecord(reinterpret_cast<const uint8_t *>(Cache.Bytes.data()), Cache.Bytes.size(),
                            SongInfoKey(Path), rec))
        return {};
    const int32_t bpm = RoundHalfEven(std::fabs(rec.BPM));
    if (bpm < 74 || bpm > 155)
        return {};
    return (bpm < 100 ? "0" : "") + std::to_string(bpm);
}

using TVisited = std::vector<std::pair<uint64_t, uint64_t>>;

// The playable files of a folder in name order, each to OnFile, and with Recursive the
// sub-folders' where they come; false from OnFile ends the walk (answered false).
bool WalkFolder(const std::string &Folder, bool Recursive, int Depth, TVisited &Visited,
                const std::function<bool(const std::string &)> &OnFile)
{
    if (Depth > MaxFolderDepth || IsPseudoFileSystem(Folder))
        return true;
    uint64_t dev = 0, ino = 0;
    // The top folder may be a link (the user chose it); below it links are not followed.
    std::error_code ec;
    const std::string real = Depth == 0 ? fs::canonical(Folder, ec).string() : Folder;
    if (ec || !FolderIdentity(real, dev, ino))
        return true;
    if (std::find(Visited.begin(), Visited.end(), std::make_pair(dev, ino)) != Visited.end())
        return true;
    Visited.emplace_back(dev, ino);
    struct Entry {
        std::string path;
        bool folder;
    };
    std::vector<Entry> entries;
    fs::directory_iterator it(real, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code e2;
        const fs::file_status link = it->symlink_status(e2);
        if (e2)
            continue;
        if (fs::is_directory(link)) {
            entries.push_back({it->path().string(), true}); // a link to a folder is not one
        } else {
            const fs::file_status target = it->status(e2);
            if (!e2 && fs::is_regular_file(target))
                entries.push_back({it->path().string(), false});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    for (const Entry &e : entries) {
        if (!e.folder) {
            if (IsPlayable(e.path) && !OnFile(e.path))
                return false;
        } else if (Recursive && !WalkFolder(e.path, true, Depth + 1, Visited, OnFile)) {
            return false;
        }
    }
    return true;
}

// Reads the songs of sources in order: each row to Emit, each message for the user to
// Tell; Stop is asked before every song. Any thread: it touches no list and no widget.
struct TSourceReader {
    TSongInfoCache &SongInfo;
    bool LookUpBpm;
    std::function<bool()> Stop;
    std::function<void(TSongRow &&)> Emit;
    std::function<void(std::string &&)> Tell;
    std::function<void(const std::string &)> Seam;

    // False when Stop asked to end.
    bool Song(const std::string &path)
    {
        if (Stop && Stop())
            return false;
        if (Seam)
            Seam(path);
        TSongTitle t = GetSongTitle(path, true);
        if (!t.ShownName.empty())
            Emit({std::move(t.ShownName), LookUpBpm ? SongInfoBpm(SongInfo, path) : std::string(),
                  std::move(t.Genre), std::move(t.Comment), std::move(t.Album), path});
        return true;
    }

    bool Folder(const std::string &folder, bool recursive)
    {
        if (IsCdTrackPath(folder + "/Track01.cda")) {
            for (const std::string &t : ListCdTracks(folder))
                if (!Song(t))
                    return false;
            return true;
        }
        TVisited visited;
        return WalkFolder(folder, recursive, 0, visited, [this](const std::string &p) { return Song(p); });
    }

    bool Playlist(const std::string &path)
    {
        std::string text;
        if (!ReadRegularFile(path, text, MaxPlaylistBytes)) {
            Tell("The playlist \"" + path + "\" cannot be read. Check that the file exists and may be read.");
            return true;
        }
        const std::string folder = fs::path(path).parent_path().string();
        int32_t missing = 0;
        for (const std::string &line : PlaylistLines(std::move(text))) {
            if (IsPlaylistNote(line))
                continue;
            const std::string song = PlaylistLineFile(line, folder);
            if (song.empty())
                ++missing;
            else if (!Song(song))
                return false;
        }
        if (missing == 1)
            Tell("1 line of the playlist \"" + path + "\" names no file that is there; it was left out.");
        else if (missing > 1)
            Tell(std::to_string(missing) + " lines of the playlist \"" + path +
                 "\" name no file that is there; they were left out.");
        return true;
    }

    void Read(const std::vector<TSongSource> &sources)
    {
        for (const TSongSource &s : sources) {
            std::error_code ec;
            bool go = true;
            switch (s.Kind) {
            case TSongSource::Song: go = Song(s.Path); break;
            case TSongSource::Playlist: go = Playlist(s.Path); break;
            case TSongSource::Folder: go = Folder(s.Path, false); break;
            case TSongSource::FolderTree: go = Folder(s.Path, true); break;
            case TSongSource::Dropped:
                if (IsPlayable(s.Path) && fs::is_regular_file(s.Path, ec))
                    go = Song(s.Path);
                else if (UpperExtension(s.Path) == ".M3U")
                    go = Playlist(s.Path);
                else if (fs::is_directory(s.Path, ec))
                    go = Folder(s.Path, true);
                break;
            }
            if (!go)
                return;
        }
    }
};

// The adding thread: reads the requests one after the other until Stop. It holds no
// lock while it reads, and uses nothing of the window: only what State keeps alive.
void RunSongAdder(std::shared_ptr<TSongAddState> State)
{
    TSongAddState &st = *State;
    const auto push = [&st](TSongAddState::TEvent &&e) {
        std::lock_guard<std::mutex> lock(st.Lock);
        st.Events.push_back(std::move(e));
    };
    for (;;) {
        TSongAddState::TJob job;
        {
            std::unique_lock<std::mutex> lock(st.Lock);
            st.Wake.wait(lock, [&st] { return st.Stop.load() || !st.Jobs.empty(); });
            if (st.Stop.load())
                break;
            job = std::move(st.Jobs.front());
            st.Jobs.pop_front();
        }
        const uint64_t id = job.Id;
        TSourceReader reader{
            *st.SongInfo,
            job.LookUpBpm,
            [&st, &job] { return st.Stop.load() || job.Cancelled->load(); },
            [&push, id](TSongRow &&r) { push({id, TSongAddState::TEvent::SongRow, std::move(r), {}}); },
            [&push, id](std::string &&m) { push({id, TSongAddState::TEvent::Message, {}, std::move(m)}); },
            st.Seam};
        try {
            reader.Read(job.Sources);
        } catch (const std::exception &e) {
            push({id, TSongAddState::TEvent::Message, {}, std::string("Adding the songs stopped early: ") + e.what()});
        }
        push({id, TSongAddState::TEvent::Done, {}, {}});
    }
    {
        std::lock_guard<std::mutex> lock(st.Lock);
        st.Finished = true;
    }
    st.Ended.notify_all();
}

} // namespace

TMainFormLists::~TMainFormLists()
{
    EndAdder(std::chrono::seconds(5));
}

void TMainFormLists::AppendSongRow(TLista &l, const TSongRow &Row)
{
    if (l.ColumnCount() == 0 && l.RowCount() == 0)
        GiveDefaultLook(l);
    while (l.ColumnCount() < ColPath)
        l.AddColumn(); // a song row needs all seven cells
    l.AddRow();
    const int32_t r = l.RowCount();
    l.SetCell(r, ColName, Row.ShownName);
    l.SetCell(r, ColBpm, Row.Bpm);
    l.SetCell(r, ColGenre, Row.Genre);
    l.SetCell(r, ColComment, Row.Comment);
    l.SetCell(r, ColAlbum, Row.Album);
    l.SetCell(r, ColPath, Row.Path);
}

void TMainFormLists::SetSongRow(int32_t List, const std::string &Path, bool LookUpBpm, const std::string &Genre,
                                const std::string &Comment, const std::string &Album, const std::string &ShownName)
{
    if (ShownName.empty())
        return;
    AppendSongRow(*lists_.GetList(List),
                  {ShownName, LookUpBpm ? ReadSongInfoBPM(Path) : std::string(), Genre, Comment, Album, Path});
}

void TMainFormLists::AddSong(const std::string &Path, bool LookUpBpm, int32_t List)
{
    const TSongTitle t = GetSongTitle(Path, true);
    SetSongRow(List, Path, LookUpBpm, t.Genre, t.Comment, t.Album, t.ShownName);
}

TSongInfoCache &TMainFormLists::SongInfoCache()
{
    if (!songInfo_)
        songInfo_ = std::make_shared<TSongInfoCache>();
    return *songInfo_;
}

std::string TMainFormLists::ReadSongInfoBPM(const std::string &Path)
{
    return SongInfoBpm(SongInfoCache(), Path);
}

void TMainFormLists::QueueAdd(std::vector<TSongSource> Sources, bool LookUpBpm, int32_t List)
{
    TLista *target = lists_.GetList(List);
    if (!target || Sources.empty())
        return;
    if (!addState_) {
        SongInfoCache();
        addState_ = std::make_shared<TSongAddState>();
        addState_->SongInfo = songInfo_;
        addState_->Seam = readSeam_;
        adder_ = std::thread(RunSongAdder, addState_);
    }
    if (!addTimer_) {
        addTimer_ = std::make_unique<QTimer>();
        addTimer_->setInterval(AddTakeMs);
        QObject::connect(addTimer_.get(), &QTimer::timeout, addTimer_.get(), [this] { TakeAddedRows(); });
    }
    TPendingAdd add{++lastAddId_, ChangeFlag(*target), std::make_shared<std::atomic<bool>>(false)};
    {
        std::lock_guard<std::mutex> lock(addState_->Lock);
        addState_->Jobs.push_back({add.Id, std::move(Sources), LookUpBpm, add.Cancelled});
    }
    addState_->Wake.notify_one();
    adds_.push_back(std::move(add));
    addTimer_->start();
}

void TMainFormLists::TakeAddedRows(bool Tell)
{
    if (takingRows_ || !addState_)
        return;
    takingRows_ = true;
    std::vector<TSongAddState::TEvent> events;
    {
        std::lock_guard<std::mutex> lock(addState_->Lock);
        events.swap(addState_->Events);
    }
    std::vector<std::string> messages;
    TLista *bulk = nullptr; // the list in a bulk update
    const auto endBulk = [&] {
        if (bulk) {
            bulk->EndBulk();
            lists_.EndUpdate();
            bulk = nullptr;
        }
    };
    uint64_t checked = 0;
    TLista *target = nullptr;
    for (TSongAddState::TEvent &e : events) {
        if (adds_.empty() || adds_.front().Id != e.Job)
            continue;
        TPendingAdd &add = adds_.front();
        if (checked != add.Id) {
            // The list may have been deleted since the last rows came (nothing else
            // runs while they are placed).
            checked = add.Id;
            target = ListWithFlag(add.Target);
            if (!target)
                add.Cancelled->store(true);
        }
        switch (e.Kind) {
        case TSongAddState::TEvent::SongRow:
            if (!target || add.Cancelled->load())
                break;
            if (bulk != target) {
                endBulk();
                lists_.BeginUpdate();
                target->BeginBulk();
                bulk = target;
            }
            AppendSongRow(*target, e.Song);
            break;
        case TSongAddState::TEvent::Message: messages.push_back(std::move(e.Text)); break;
        case TSongAddState::TEvent::Done: adds_.erase(adds_.begin()); break;
        }
    }
    endBulk();
    if (adds_.empty() && addTimer_)
        addTimer_->stop();
    if (!events.empty())
        RefreshCount();
    takingRows_ = false;
    if (Tell)
        for (const std::string &m : messages)
            Message(m);
}

void TMainFormLists::EndAdder(std::chrono::milliseconds Bound)
{
    if (!addState_)
        return;
    TSongAddState &st = *addState_;
    {
        std::lock_guard<std::mutex> lock(st.Lock);
        st.Stop.store(true);
    }
    st.Wake.notify_all();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(st.Lock);
        ended = st.Ended.wait_for(lock, Bound, [&st] { return st.Finished; });
    }
    if (ended) {
        adder_.join();
    } else {
        // A read hangs (a lost network share): the thread keeps its state and ends by
        // itself; nothing it uses is freed.
        adder_.detach();
        std::fprintf(stderr, "Zorvex: the songs being added did not stop within %lld ms; the rest is left unread\n",
                     static_cast<long long>(Bound.count()));
    }
}

void TMainFormLists::StopAdding(std::chrono::milliseconds Bound)
{
    if (!addState_)
        return;
    EndAdder(Bound);
    TakeAddedRows(false);
    adds_.clear();
    if (addTimer_)
        addTimer_->stop();
    addState_.reset();
}

void TMainFormLists::LoadM3UFile(const std::string &Path)
{
    QueueAdd({{TSongSource::Playlist, Path}}, true, 0);
}

void TMainFormLists::AddFolder(const std::string &Folder, bool LookUpBpm, int32_t List)
{
    QueueAdd({{TSongSource::Folder, Folder}}, LookUpBpm, List);
}

void TMainFormLists::AddFolderRecursive(const std::string &Folder, bool LookUpBpm, int32_t List)
{
    QueueAdd({{TSongSource::FolderTree, Folder}}, LookUpBpm, List);
}

void TMainFormLists::AddFiles(const std::vector<std::string> &Files)
{
    std::vector<TSongSource> sources;
    for (const std::string &f : Files) {
        if (UpperExtension(f) == ".M3U")
            sources.push_back({TSongSource::Playlist, f});
        else if (IsPlayable(f))
            sources.push_back({TSongSource::Song, f});
    }
    QueueAdd(std::move(sources), true, 0);
}

void TMainFormLists::LV_AddtodatabaseClick()
{
    TBrowserLine node;
    if (!browser_ || !browser_->GetNode(browser_->SelectedRow(), node))
        return;
    if (node.Type != NodeDrive && node.Type != NodeCdDrive && node.Type != NodeFolder && node.Type != NodeFolderTree)
        return;
    if ((node.Type == NodeDrive || node.Type == NodeCdDrive) &&
        !Ask("Are you sure you want to add a whole disk? This might take a while!"))
        return;
    AddFolderRecursive(node.Path, true, 1);
}

void TMainFormLists::ListEndChange()
{
    TBrowserLine node;
    if (!browser_ || !browser_->GetNode(browser_->SelectedRow(), node))
        return;
    if (node.Type == NodeRoot || node.Type == NodeExplorer || node.Type == NodeLists)
        return;
    const int32_t target = node.ListIndex == 3 || node.ListIndex == 4
                               ? node.ListIndex
                               : ListOfNode(browser_->GetNodeId(browser_->SelectedRow()));
    if (target < 1 || target > lists_.ListCount())
        return;
    if (target == 4) {
        // The folder's songs at once (a browser click shows one folder): what was still
        // being added to this list would be cleared with it.
        TLista &l = *lists_.GetList(4);
        const std::shared_ptr<bool> explorer = ChangeFlag(l);
        for (TPendingAdd &a : adds_)
            if (a.Target == explorer)
                a.Cancelled->store(true);
        lists_.BeginUpdate();
        l.ClearRows();
        l.BeginBulk();
        TSourceReader reader{SongInfoCache(), false, {}, [&](TSongRow &&r) { AppendSongRow(l, r); }, {}, {}};
        reader.Folder(node.Path, false);
        l.EndBulk();
        lists_.EndUpdate();
    }
    lists_.SetCurrentList(target);
    RefreshCount();
}

void TMainFormLists::CopyRow(int32_t FromList, int32_t Row, int32_t ToList)
{
    TLista &src = *lists_.GetList(FromList);
    if (Row < 1 || Row > src.RowCount())
        return;
    if (FromList == 4) {
        AddSong(src.GetCell(Row, ColPath), true, ToList);
        return;
    }
    TLista &dst = *lists_.GetList(ToList);
    dst.AddRow();
    for (int32_t c = ColName; c <= ColPath; ++c)
        dst.SetCell(dst.RowCount(), c, src.CellRef(Row, c));
}

void TMainFormLists::DoDropList()
{
    TBrowserLine node;
    if (!browser_ || !browser_->GetNode(browser_->DropRow(), node))
        return;
    if (node.Type != NodeDatabase && node.Type != NodeList)
        return;
    const int32_t target = node.Type == NodeDatabase ? 1 : ListOfNode(browser_->GetNodeId(browser_->DropRow()));
    const int32_t from = lists_.CurrentList();
    if (target < 1 || target == from)
        return;
    TLista &src = *lists_.GetList(from);
    TLista &dst = *lists_.GetList(target);
    lists_.BeginUpdate();
    dst.BeginBulk();
    if (src.MarkCount() > 0) {
        for (int32_t r : src.MarkedRows())
            CopyRow(from, r, target);
        src.ClearMarks();
    } else if (src.SelectedRow() > 0) {
        CopyRow(from, src.SelectedRow(), target);
    }
    dst.EndBulk();
    lists_.EndUpdate();
    lists_.Redraw();
}

void TMainFormLists::RefreshCount()
{
    TLista &l = *lists_.GetList(0);
    TColoana *c = l.GetColumn(ColName);
    if (!c)
        return;
    std::string caption = T("tag_artist") + " - " + T("tag_title");
    if (l.RowCount() > 0)
        caption += "  [ " + std::to_string(l.RowCount()) + " " + T("main_songs") + " ]";
    else
        caption += "  [ " + T("main_empty") + " ]";
    c->Caption = caption;
    lists_.Redraw();
}

// ---- rows

void TMainFormLists::MoveCursorAfterDelete(TLista &l, int32_t oldCount, int32_t row)
{
    const int32_t to = std::min(oldCount - 1, row);
    if (to >= 1)
        l.SetCursor(0, to);
}

void TMainFormLists::ClearButtonClick()
{
    if (!Ask(T("main_confirmclearlist")))
        return;
    lists_.GetList(0)->ClearRows();
    RefreshCount();
}

void TMainFormLists::RemoveButtonClick()
{
    TLista &l = *lists_.GetList(0);
    const int32_t marks = l.MarkCount();
    if (marks >= 1) {
        if (!Ask(T("main_confirmremovesongs") + " " + std::to_string(marks) + " " + T("main_confirm_part2")))
            return;
        l.DeleteRows(l.MarkedRows());
    } else {
        const int32_t row = l.SelectedRow();
        if (row < 1)
            return;
        const int32_t old = l.RowCount();
        l.DeleteRow(row);
        MoveCursorAfterDelete(l, old, row);
    }
    RefreshCount();
}

void TMainFormLists::InsertSong()
{
    TLista &l = *lists_.GetList(0);
    const int32_t row = l.SelectedRow();
    if (row < 1)
        return;
    if (l.IsRowMarked(row))
        l.ClearCursor(3, row);
    else
        l.SetCursor(3, row);
    if (row < l.RowCount())
        l.SetCursor(0, row + 1);
    lists_.Redraw();
}

void TMainFormLists::InsertAllSongs()
{
    TLista &l = *lists_.GetList(0);
    lists_.BeginUpdate();
    if (l.IsRowMarked(1)) {
        l.ClearMarks();
    } else {
        for (int32_t r = 1; r <= l.RowCount(); ++r)
            l.SetCursor(3, r); // a row already marked keeps its mark
    }
    lists_.EndUpdate();
    lists_.Redraw();
}

void TMainFormLists::DragUpClick()
{
    TLista &l = *lists_.GetList(0);
    const int32_t row = l.SelectedRow();
    if (row > 1)
        l.MoveRows(row, row - 1);
    lists_.Redraw();
}

void TMainFormLists::DragDownClick()
{
    TLista &l = *lists_.GetList(0);
    const int32_t row = l.SelectedRow();
    if (row >= 1 && row < l.RowCount())
        l.MoveRows(row, row + 1);
    lists_.Redraw();
}

void TMainFormLists::PhysicalDelete()
{
    TLista &l = *lists_.GetList(0);
    const int32_t marks = l.MarkCount();
    const int32_t cursorRow = l.SelectedRow();
    const int32_t old = l.RowCount();
    // The rows whose files are gone; a file that could not be deleted keeps its row.
    std::vector<int32_t> deleted;
    auto remove = [&](int32_t r) {
        const std::string path = l.GetCell(r, ColPath);
        std::error_code ec;
        if ((fs::exists(fs::symlink_status(path, ec)) && !fs::remove(path, ec)) || ec) {
            if (Hooks.Inform)
                Hooks.Inform(path + ": " + T("main_accesdenied"));
            return;
        }
        deleted.push_back(r);
    };
    if (marks >= 1) {
        if (!Ask(T("main_confirmphysicaldelete") + " " + std::to_string(marks) + " " +
                 T("main_confirmphysicaldelete_part2")))
            return;
        const std::vector<int32_t> marked = l.MarkedRows();
        for (auto r = marked.rbegin(); r != marked.rend(); ++r)
            remove(*r);
    } else {
        if (cursorRow < 1 || !Ask(T("main_confirmphysicaldelete_single")))
            return;
        remove(cursorRow);
    }
    l.DeleteRows(deleted);
    if (cursorRow >= 1 && l.SelectedRow() < 1)
        MoveCursorAfterDelete(l, old, cursorRow);
    RefreshCount();
}

bool TMainFormLists::SongExists(const std::string &Path)
{
    if (UpperExtension(Path) == ".CDA")
        return IsCdTrackPath(Path);
    return FileOrFolderExists(Path);
}

void TMainFormLists::RemoveDeadSongs()
{
    TLista &l = *lists_.GetList(0);
    const int32_t cursorRow = l.SelectedRow();
    const int32_t old = l.RowCount();
    std::vector<int32_t> dead;
    for (int32_t r = l.RowCount(); r >= 1; --r)
        if (!SongExists(l.CellRef(r, ColPath)))
            dead.push_back(r);
    l.DeleteRows(dead);
    if (cursorRow >= 1 && l.SelectedRow() < 1)
        MoveCursorAfterDelete(l, old, cursorRow);
    RefreshCount();
}

// ---- search

int32_t TMainFormLists::FindRow(const std::string &Text, int32_t From) const
{
    // An empty text is found nowhere: erasing the search text leaves the cursor alone.
    if (Text.empty())
        return -1;
    const TLista &l = *lists_.GetList(0);
    const std::string needle = SearchUpper(Text);
    const bool asciiNeedle = IsAsciiText(needle);
    for (int32_t r = std::max(1, From); r <= l.RowCount(); ++r) {
        l.PrefetchCell(r + 8, ColName);
        const std::string &name = l.CellRef(r, ColName);
        // An ASCII text is found in the bytes of a name, or, when a character of the
        // name upper-cases to ASCII letters, in its search form.
        bool nonAscii = false;
        const bool hit = asciiNeedle ? AsciiContainsUpper(name, needle, nonAscii) ||
                                           (nonAscii && UppersToAscii(name) &&
                                            SearchUpper(name).find(needle) != std::string::npos)
                                     : !IsAsciiText(name) && SearchUpper(name).find(needle) != std::string::npos;
        if (hit)
            return r;
    }
    return -1;
}

void TMainFormLists::SearchEnter()
{
    if (searchTyping_)
        return;
    searchTyping_ = true;
    if (Hooks.SetSearchText)
        Hooks.SetSearchText("");
    if (Hooks.SetSearchEditable)
        Hooks.SetSearchEditable(true);
}

void TMainFormLists::SearchChange(const std::string &Text)
{
    if (!searchTyping_)
        return;
    const std::string t = !Text.empty() && Text[0] == ' ' ? Text.substr(1) : Text;
    const int32_t row = FindRow(t, 1);
    if (row > 0) {
        lists_.GetList(0)->SetCursor(0, row);
        lists_.Redraw();
    }
}

void TMainFormLists::SearchNext(const std::string &Text)
{
    const std::string t = !Text.empty() && Text[0] == ' ' ? Text.substr(1) : Text;
    TLista &l = *lists_.GetList(0);
    const int32_t row = FindRow(t, std::max(1, l.SelectedRow() + 1));
    if (row > 0) {
        l.SetCursor(0, row);
        lists_.Redraw();
    }
}

// ---- pop-up menu, preview, export

void TMainFormLists::PopupClick(int32_t Row) { popupRow_ = Row; }

void TMainFormLists::PreviewRow(int32_t Row)
{
    const TLista &l = *lists_.GetList(0);
    if (Row < 1 || Row > l.RowCount() || !Hooks.PreviewOpen)
        return;
    // The slider stays disabled unless the song opens and lasts two seconds or more.
    if (Hooks.EnablePreviewSlider)
        Hooks.EnablePreviewSlider(false);
    const int64_t length = Hooks.PreviewOpen(l.GetCell(Row, ColPath));
    const int64_t max = length / 176400 - 1;
    if (Hooks.SetPreviewMax)
        Hooks.SetPreviewMax(static_cast<int32_t>(std::clamp<int64_t>(max, -1, INT32_MAX)));
    if (max > 0) {
        if (Hooks.SetPreviewPosition)
            Hooks.SetPreviewPosition(1);
        if (Hooks.EnablePreviewSlider)
            Hooks.EnablePreviewSlider(true);
    }
    // The switch (and its lamp) shows whether the preview plays: off for a song that did
    // not open or is too short, which also ended the song that played before.
    if (Hooks.SetPreviewOn)
        Hooks.SetPreviewOn(max > 0);
}

void TMainFormLists::Preview() { PreviewRow(popupRow_); }

void TMainFormLists::LoadRowInDeck(int Deck, int32_t Row)
{
    const TLista &l = *lists_.GetList(0);
    if (!Hooks.LoadInDeck || Row < 1 || Row > l.RowCount())
        return;
    // The deck refuses a missing file without a word; asked for by the user, it is told.
    const std::string path = l.GetCell(Row, ColPath);
    if (!SongExists(path)) {
        Message(SongGoneText(path));
        return;
    }
    Hooks.LoadInDeck(Deck, Row, std::string());
}

void TMainFormLists::LoadInDeckA()
{
    LoadRowInDeck(0, popupRow_);
}

void TMainFormLists::LoadInDeckB()
{
    LoadRowInDeck(1, popupRow_);
}

void TMainFormLists::TagInfo()
{
    const TLista &l = *lists_.GetList(0);
    if (popupRow_ < 1 || popupRow_ > l.RowCount())
        return;
    const std::string path = l.GetCell(popupRow_, ColPath);
    if (!FileOrFolderExists(path)) {
        Message(SongGoneText(path));
        return;
    }
    const std::string ext = UpperExtension(path);
    if (ext != ".MP3" && ext != ".OGG") {
        Message("The TAG Editor works only for MP3 and OGG Vorbis files !");
        return;
    }
    if (Hooks.ShowTagEditor)
        Hooks.ShowTagEditor(path, popupRow_);
}

void TMainFormLists::StopPreviewClick()
{
    const bool on = Hooks.PreviewOn && Hooks.PreviewOn();
    const int32_t row = lists_.GetList(0)->SelectedRow();
    // The button's own press turned its lamp over: set again from what happens.
    if (!on && row >= 1 && row <= lists_.GetList(0)->RowCount() && Hooks.PreviewOpen)
        PreviewRow(row);
    else if (Hooks.SetPreviewOn)
        Hooks.SetPreviewOn(false);
}

void TMainFormLists::PreviewTrack(int32_t Second)
{
    if (Hooks.PreviewSeek)
        Hooks.PreviewSeek(Second);
}

void TMainFormLists::Wheel(int32_t Delta, bool OverBrowser)
{
    const int32_t n = -(Delta / 120);
    if (OverBrowser) {
        if (browser_)
            browser_->MouseWheel(Delta);
        return;
    }
    TLista &l = *lists_.GetList(0);
    l.SetTopRow(l.TopRow() + 4 * n);
    lists_.Redraw();
}

bool TMainFormLists::WriteListHtml(int32_t List, const std::string &Path)
{
    const TLista &l = *lists_.GetList(List);
    static const char *const headers[] = {"", "", "", "tag_bpm", "tag_genre", "tag_comment", "tag_album", "tag_filename"};
    std::string h;
    auto line = [&](const std::string &s) { h += s + "\r\n"; };
    line("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">");
    line("<html>");
    line("<head>");
    line("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    line("<title>" + HtmlText(T("main_exportedhtmltitle")) + "</title>");
    line("</head>");
    line("<body>");
    line("<font face=\"Verdana\" size=\"1\"><b>" + HtmlText(T("main_listname")) + ": " + HtmlText(l.Name) +
         "</b></font>");
    line("<hr>");
    line("<table width=\"100%\" align=\"center\" border=\"2\" cellspacing=\"0\" cellpadding=\"2\">");
    line("<tr bgcolor=\"#d1d1d1\">");
    auto headCell = [&](const std::string &t) { line("<td><font face=\"Verdana\" size=\"2\"><b>" + HtmlText(t) + "</b></font></td>"); };
    headCell(T("tag_number"));
    std::vector<int32_t> shown;
    for (int32_t c = ColName; c <= ColPath; ++c) {
        const TColoana *col = l.GetColumn(c);
        if (!col || !col->Visible)
            continue;
        shown.push_back(c);
        headCell(c == ColName ? T("tag_artist") + " - " + T("tag_title") : T(headers[c]));
    }
    line("</tr>");
    for (int32_t r = 1; r <= l.RowCount(); ++r) {
        line(std::string("<tr bgcolor=\"") + (r % 2 ? "#ffffff" : "#f4f4f4") + "\">");
        auto cell = [&](const std::string &t) { line("<td><font face=\"Verdana\" size=\"1\"><b>" + HtmlText(t) + "</b></font></td>"); };
        cell(std::to_string(r));
        for (int32_t c : shown)
            cell(l.CellRef(r, c));
        line("</tr>");
    }
    line("</table>");
    line("<hr>");
    line(std::string("<font face=\"Verdana\" size=\"1\"><b>Zorvex - ") + ProductWebAddress + "</b></font>");
    line("</body>");
    line("</html>");
    return Write(Path, std::vector<uint8_t>(h.begin(), h.end()));
}

void TMainFormLists::ListExport()
{
    if (!browser_ || browser_->SelectedRow() < 0)
        return;
    if (lists_.GetList(0)->RowCount() < 1)
        return;
    if (!Hooks.AskInformation || !Hooks.AskInformation(T("main_exportlist")))
        return;
    const std::string path = dataFolder_ + "/list.html";
    if (!WriteListHtml(lists_.CurrentList(), path)) {
        Message("The list could not be written to \"" + path + "\". Check that the folder is writable and the disk "
                "has free space.");
        return;
    }
    if (Hooks.OpenDocument)
        Hooks.OpenDocument(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// ---- drops

namespace {
bool InDropArea(const TListHooks &h, int deck, int32_t x, int32_t y)
{
    int32_t left = 0, top = 0, width = 0, height = 0;
    return h.DropArea && h.DropArea(deck, left, top, width, height) && IsXYInControl(x, y, left, top, width, height);
}
} // namespace

void TMainFormLists::DropExplorerDropExplorer(const std::vector<std::string> &Files, int32_t X, int32_t Y)
{
    for (int deck = 0; deck < 2; ++deck) {
        if (!InDropArea(Hooks, deck, X, Y))
            continue;
        if (!Files.empty() && IsPlayable(Files[0]) && Hooks.LoadInDeck)
            Hooks.LoadInDeck(deck, -1, Files[0]);
        return;
    }
    std::vector<TSongSource> sources;
    for (const std::string &f : Files)
        sources.push_back({TSongSource::Dropped, f});
    QueueAdd(std::move(sources), true, 0);
}

void TMainFormLists::DroppedOnDeck(int Deck)
{
    LoadRowInDeck(Deck, lists_.GetList(0)->SelectedRow());
}

void TMainFormLists::RowsDroppedAt(int32_t X, int32_t Y)
{
    for (int deck = 0; deck < 2; ++deck)
        if (InDropArea(Hooks, deck, X, Y)) {
            DroppedOnDeck(deck);
            return;
        }
}
