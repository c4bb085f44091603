// The scanner: loading, the parts of a document, references and attribute values.
// The document type declaration is read in LibXmlParserDtd.cpp.
#include "common/LibXmlParser.h"

#include "platform/RegularFile.h"
#include "platform/TextDecoder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

using namespace XmlDetail;
namespace fs = std::filesystem;

// Indexed by TPartType, so index 0 (ptNone) has an empty name; the order of this table must follow
// the enumeration.
const char *const CPartTypeName[10] = {
    "", "XML Prolog", "Comment", "PI", "DTD Declaration",
    "Start Tag", "Empty Tag", "End Tag", "Text", "CDATA"};
// This table and the three below follow the order of TDefaultKind, TValueKind, TElemContent and
// TAttrType; reordering an enumeration without its table gives wrong names.
const char *const CDefaultKindName[4] = {"Default", "Required", "Implied", "Fixed"};
const char *const CValueKindName[4] = {"Normal", "Implied", "Fixed", "Default"};
const char *const CElemContentName[4] = {"Empty", "Any", "Childs only", "Mixed"};
const char *const CAttrTypeName[11] = {
    "Unknown", "CDATA", "ID", "IDREF", "IDREFS", "ENTITY", "ENTITIES",
    "NMTOKEN", "NMTOKENS", "Notation", "Enumeration"};

namespace {

// Code points of Windows code page 1252 from 0x80 to 0x9F; its five unassigned
// positions stand for themselves. The rest of the page is Latin-1.
const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Declared encodings that are read as code page 1252: it is a superset of Latin-1, and
// what the files' Windows authors saw. So are the names of ASCII: a file that says
// ASCII and still holds bytes above 127 was written on such a machine.
const char *const kCp1252Names[] = {
    "ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN1", "LATIN-1", "L1",
    "WINDOWS-1252", "CP1252", "CP819", "IBM819",
    "US-ASCII", "ASCII", "ANSI_X3.4-1968", "ISO646-US", "US", "CP367", "IBM367"};

// Whether every byte of Text belongs to a well-formed UTF-8 sequence.
bool ValidUtf8(std::string_view Text);

struct Predefined {
    std::string_view name;
    char c;
};
const Predefined kPredefined[] = {
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};

// Linear search of the five predefined names; c is written only on a match, so the caller must not
// read it after a false answer.
bool PredefinedChar(std::string_view name, char &c)
{
    for (const Predefined &p : kPredefined)
        if (p.name == name) {
            c = p.c;
            return true;
        }
    return false;
}

// ASCII-only and independent of locale; ExpandAttrText uses it to find where a character reference
// body ends.
bool IsAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Trims and turns every run of whitespace into one space, in place.
void CollapseWhitespace(std::string &s)
{
    // w is the write position and never passes the read position, so the string can be compacted
    // in place.
    size_t w = 0;
    bool space = false;
    for (char c : s) {
        if (IsWs(c)) {
            // A pending space is set only once something was written and is emitted only before a
            // later non-space, so leading and trailing whitespace disappear: "  a \n b  " becomes
            // "a b".
            space = w > 0;
            continue;
        }
        if (space) {
            s[w++] = ' ';
            space = false;
        }
        s[w++] = c;
    }
    s.resize(w);
}

} // namespace

namespace XmlDetail {

// p must be zero-terminated; the result is never null, so callers test the byte it points at to
// tell a match from the end.
const char *FindOrEnd(const char *p, const char *s)
{
    const char *f = std::strstr(p, s);
    return f ? f : p + std::strlen(p);
}

void AppendUtf8(std::string &out, uint32_t cp)
{
    // CharRefCode can hand over any value up to 0x7FFFFFFF, so out-of-range values and surrogates
    // become U+FFFD instead of an invalid sequence.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    // Example: 0xE9 is below 0x800 and gives the two bytes 0xC3 0xA9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Callers choose the failure codes: ScanText passes a space for both forms, ExpandAttrText a space
// for decimal and 0 for hex.
uint32_t CharRefCode(std::string_view body, uint32_t notDecimal, uint32_t notHex)
{
    const bool hex = !body.empty() && (body[0] == 'x' || body[0] == 'X');
    if (hex)
        body.remove_prefix(1);
    const uint32_t fail = hex ? notHex : notDecimal;
    if (body.empty())
        return fail;
    uint64_t v = 0;
    for (char c : body) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return fail;
        // v is 64-bit and checked after every digit, so one more digit cannot wrap it before the
        // test below; "x1F" gives 31.
        v = v * (hex ? 16 : 10) + d;
        if (v > 0x7FFFFFFF) // past a 32-bit integer: no number
            return fail;
    }
    return static_cast<uint32_t>(v);
}

} // namespace XmlDetail

// ---- Lists -------------------------------------------------------------------------

const char *TAttrList::Analyze(const char *p)
{
    // Clear keeps the slots, so the attributes of successive tags reuse the same strings.
    Clear();
    for (;;) {
        p = SkipWs(p);
        // Stops at ">", "/", "?" or the zero byte, none of which starts a name; that position is
        // what the caller gets back.
        if (!IsNameStart(*p))
            break;
        const char *n = p;
        // The name runs to whitespace, "/", "=" or ">", so it may hold characters that IsNameChar
        // would refuse.
        while (*p && !IsWs(*p) && *p != '/' && *p != '=' && *p != '>')
            ++p;
        // Added unsorted; Resort puts the whole list in order once at the end instead of on every
        // insert.
        TAttr &a = AddUnsorted();
        a.Name.assign(n, p);
        // Anything between the name and "=" is skipped: "a b=\"1\"" gives an attribute named "a"
        // with value "1".
        while (*p && *p != '=' && *p != '/' && *p != '>')
            ++p;
        // A name without "=" stays in the list with an empty value and ends the analysis.
        if (*p != '=')
            break;
        ++p;
        // An unquoted value is not read: at ">" the attribute keeps an empty value and the loop
        // ends.
        while (*p && *p != '"' && *p != '\'' && *p != '>')
            ++p;
        if (*p != '"' && *p != '\'')
            break;
        // The value runs to the matching quote, ">" included ("A -> B" is one hint).
        const char quote = *p++;
        // Without a closing quote the value runs to the end of the buffer and p is left on the
        // zero byte.
        const char *e = std::strchr(p, quote);
        if (!e)
            e = p + std::strlen(p);
        a.Value.assign(p, e);
        p = *e ? e + 1 : e;
    }
    // Runs after an early break as well, so every attribute added so far can be found.
    Resort();
    return p;
}

// Final starts at Start, so a missing keyword reports no progress.
TExternalID::TExternalID(const char *Start) : Final(Start)
{
    const char *p = Start;
    const bool system = StartsWith(p, "SYSTEM");
    if (!system && !StartsWith(p, "PUBLIC"))
        return;
    // Both keywords are six characters long.
    p += 6;
    // A quoted literal, or nothing when no quote follows.
    auto literal = [&p](std::string &out) {
        const char *q = SkipWs(p);
        if (*q != '"' && *q != '\'')
            return false;
        // The literal closes only at the same quote it opened with, so a single-quoted literal may
        // hold double quotes.
        const char *e = std::strchr(q + 1, *q);
        if (!e)
            e = q + 1 + std::strlen(q + 1);
        out.assign(q + 1, e);
        p = *e ? e + 1 : e;
        return true;
    };
    // After PUBLIC the system literal is read only when a public literal came first; after SYSTEM
    // there is just one literal.
    if (system) {
        literal(SystemId);
    } else if (literal(PublicId)) {
        literal(SystemId);
    }
    // Final lies after the last literal read, or right after the keyword when no literal followed.
    Final = p;
}

TEntityStackNode &TEntityStack::Push()
{
    // Nodes are held by unique_ptr, so the reference returned here and a node's Text buffer stay
    // in place while the vector grows.
    nodes_.push_back(std::make_unique<TEntityStackNode>());
    return *nodes_.back();
}

void TEntityStack::Pop()
{
    // Destroys the node with its Text and Instance, so scanning must already have left that
    // buffer; PopEntity reads ReturnPos before calling this.
    nodes_.pop_back();
}

void TEntityStack::Clear()
{
    nodes_.clear();
}

// Linear, but MayExpand keeps the stack below kMaxEntityDepth nodes.
bool TEntityStack::Contains(std::string_view name) const
{
    for (const auto &n : nodes_)
        if (n->Name == name)
            return true;
    return false;
}

// ---- Loading -----------------------------------------------------------------------

TXmlParser::TXmlParser() = default;
TXmlParser::~TXmlParser() = default;

void TXmlParser::Clear()
{
    // An empty buffer makes StartScan below set the scan position to null, so Scan answers false
    // at once.
    doc_.clear();
    source_.clear();
    rootFolder_.clear();
    version_.clear();
    encoding_.clear();
    fromUtf16_ = false;
    standalone_ = false;
    docTypeName_.clear();
    dtdStart_ = dtdEnd_ = nullptr;
    // Every load goes through Clear, so a caller who wants raw text sets Normalize to false after
    // loading.
    Normalize = true;
    elements_.Clear();
    entities_.Clear();
    parEntities_.Clear();
    notations_.Clear();
    StartScan();
}

void TXmlParser::ResetDocument()
{
    // Clear leaves curEncoding_, textMode_ and decoder_ as they were.
    Clear();
    // A new document starts without a declared encoding; the last one's must not
    // decide how this one is read.
    SetCurEncoding("");
}

bool TXmlParser::ReadConfinedFile(const std::string &path, size_t maxBytes)
{
    // Only regular files: a device or a FIFO could be read forever or block.
    std::string data;
    // The size limit is passed on: SIZE_MAX for the loaded document, kMaxExternalBytes for an
    // external entity.
    if (!ReadRegularFile(path, data, maxBytes))
        return false;
    // A document that opens with a UTF-16 byte-order mark (as Windows editors save) is
    // read as the UTF-8 it turns into; its declared "UTF-16" then names what it was.
    fromUtf16_ = false;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    // FF FE selects little-endian and FE FF big-endian; substr(2) drops the mark itself.
    if (data.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        TTextDecoder utf16(byte(0) == 0xFE ? "UTF-16BE" : "UTF-16LE");
        std::string utf8;
        utf16.Decode(std::string_view(data).substr(2), utf8);
        data.swap(utf8);
        fromUtf16_ = true;
    }
    // Measured before the terminating zero is appended; TranslateEncoding consults it when no
    // encoding is declared.
    validUtf8_ = ValidUtf8(data);
    // Every scanning loop stops on a zero byte and relies on strchr and strstr finding this one.
    data.push_back('\0');
    doc_ = std::move(data);
    return true;
}

bool TXmlParser::LoadFromFile(const std::string &FileName)
{
    ResetDocument();
    if (!ReadConfinedFile(FileName, SIZE_MAX)) {
        // A failed load leaves no buffer and a null scan position, so Scan answers false at once.
        doc_.clear();
        StartScan();
        return false;
    }
    source_ = FileName;
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::absolute(FileName, ec).parent_path(), ec);
    // On failure rootFolder_ stays empty (Clear emptied it), and LoadExternalEntity then refuses
    // every external entity.
    if (!ec)
        rootFolder_ = folder.string();
    StartScan();
    return true;
}

void TXmlParser::LoadFromBuffer(std::string_view Text)
{
    ResetDocument();
    // Copied, so Text need not outlive the call.
    doc_.assign(Text.data(), Text.size());
    doc_.push_back('\0');
    validUtf8_ = ValidUtf8(Text);
    StartScan();
}

std::unique_ptr<TXmlParser> TXmlParser::LoadExternalEntity(const std::string &SystemId,
                                                           const std::string &)
{
    // A document loaded from memory has no root folder and so never loads external entities.
    if (rootFolder_.empty() || SystemId.empty())
        return nullptr;
    try {
        std::string id = SystemId;
        // Backslashes become slashes, so Windows-style ids resolve here too.
        std::replace(id.begin(), id.end(), '\\', '/');
        fs::path target(id);
        if (target.is_relative()) {
            // A relative id is taken from the folder of the document being read: the root folder
            // in the top document, otherwise the folder of the external entity's file.
            const TXmlParser *cur = curDoc_ ? curDoc_ : this;
            target = (cur == this ? fs::path(rootFolder_) : fs::path(cur->source_).parent_path()) / target;
        }
        // Resolving symlinks and ".." first, so that neither can lead outside.
        std::error_code ec;
        const std::string real = fs::canonical(target, ec).string();
        if (ec)
            return nullptr;
        // A prefix match must be followed by "/", so "/skins2/a" does not pass for the root
        // "/skins"; the folder itself fails the size test.
        const bool inside = rootFolder_ == "/" ||
            (real.size() > rootFolder_.size() && real.compare(0, rootFolder_.size(), rootFolder_) == 0 &&
             real[rootFolder_.size()] == '/');
        if (!inside)
            return nullptr;
        auto child = std::make_unique<TXmlParser>();
        if (!child->ReadConfinedFile(real, kMaxExternalBytes))
            return nullptr;
        child->source_ = real;
        // The child carries the same root folder as its bound.
        child->rootFolder_ = rootFolder_;
        return child;
    } catch (const std::exception &) {
        return nullptr;
    }
}

void TXmlParser::SetCurEncoding(std::string_view enc)
{
    curEncoding_.assign(enc.data(), enc.size());
    // Upper-cased in ASCII so that "utf-8" and "UTF-8" compare equal with the names below.
    for (char &c : curEncoding_)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // An empty name leaves Undeclared, and TranslateEncoding then chooses from validUtf8_.
    textMode_ = TTextMode::Undeclared;
    if (curEncoding_.empty())
        return;
    // A UTF-16 or UCS-2 declaration counts as UTF-8 only when the file was converted from UTF-16
    // because of its byte-order mark.
    const bool wasUtf16 = fromUtf16_ && (curEncoding_.rfind("UTF-16", 0) == 0 || curEncoding_.rfind("UCS-2", 0) == 0);
    if (curEncoding_ == "UTF-8" || curEncoding_ == "UTF8" || wasUtf16) {
        textMode_ = TTextMode::Utf8;
        return;
    }
    for (const char *n : kCp1252Names)
        if (curEncoding_ == n) {
            textMode_ = TTextMode::Cp1252;
            return;
        }
    // A decoder of the same name is kept, so repeated declarations of one encoding do not rebuild
    // it.
    if (!decoder_ || decoder_->Encoding() != curEncoding_) {
        decoder_ = std::make_unique<TTextDecoder>(curEncoding_);
        // The document was read byte by byte as ASCII markup up to here: an encoding
        // that writes markup otherwise (UTF-16, EBCDIC) cannot be what it is in.
        std::string probe;
        decoder_->Decode("<?xml =\"'/>", probe);
        // A decoder that fails or does not reproduce the ASCII probe exactly is dropped, and
        // textMode_ stays Undeclared.
        if (!decoder_->Valid() || probe != "<?xml =\"'/>")
            decoder_.reset();
    }
    if (decoder_)
        textMode_ = TTextMode::Decoder;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (overlong forms, surrogates and
// code points past U+10FFFF are not), or 0 with `bad` the bytes of its maximal
// ill-formed start, which one U+FFFD stands for.
size_t Utf8SequenceAt(std::string_view s, size_t i, size_t &bad)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (c < 0x80)
        return 1;
    // C0 and C1 only start overlong forms and F5 and up start code points past U+10FFFF, so they
    // leave len at 0.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // E0 needs a second byte from A0 to exclude overlong forms, ED at most 9F to exclude
        // surrogates; F0 from 90 and F4 up to 8F bound the four-byte range.
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    }
    // A lone invalid lead byte counts as one ill-formed byte, giving one replacement.
    bad = 1;
    if (len == 0)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        // A sequence cut off by the end of the text is ill-formed; bad holds the bytes that were
        // valid until then.
        if (i + k >= s.size())
            return 0;
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
            return 0;
        // Example: E2 82 followed by "A" gives bad 2, so both bytes become one U+FFFD and "A" is
        // read again.
        bad = k + 1;
    }
    return len;
}

bool ValidUtf8(std::string_view Text)
{
    size_t bad = 0;
    // Stops at the first ill-formed sequence; an empty text counts as valid.
    for (size_t i = 0, len = 0; i < Text.size(); i += len)
        if ((len = Utf8SequenceAt(Text, i, bad)) == 0)
            return false;
    return true;
}

} // namespace

void TXmlParser::TranslateEncoding(std::string_view Source, std::string &Dest)
{
    TTextMode mode = textMode_;
    if (mode == TTextMode::Undeclared)
        mode = (curDoc_ ? curDoc_ : this)->validUtf8_ ? TTextMode::Utf8 : TTextMode::Cp1252;
    switch (mode) {
    case TTextMode::Utf8:
        // The rest of the program takes every text for valid UTF-8: what is not is
        // replaced, one U+FFFD for each ill-formed piece.
        for (size_t i = 0; i < Source.size();) {
            size_t bad = 0;
            const size_t len = Utf8SequenceAt(Source, i, bad);
            if (len > 0) {
                Dest.append(Source.data() + i, len);
                i += len;
            } else {
                Dest += "\xEF\xBF\xBD";
                i += bad;
            }
        }
        return;
    case TTextMode::Cp1252:
        for (char ch : Source) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c < 0x80)
                Dest += ch;
            else
                AppendUtf8(Dest, c >= 0xA0 ? c : kCp1252High[c - 0x80]);
        }
        return;
    case TTextMode::Decoder:
        // SetCurEncoding selects Decoder only while decoder_ is set, so it is not null here.
        decoder_->Decode(Source, Dest);
        return;
    // Undeclared was replaced above; the case is listed so that the switch names every mode.
    case TTextMode::Undeclared:
        break;
    }
}

// Does nothing here; an override sees each declaration as it is read.
void TXmlParser::DtdElementFound(const TDtdElementRec &) {}

// ---- Entity bookkeeping ------------------------------------------------------------

bool TXmlParser::Charge(size_t bytes)
{
    // Compared by subtraction so that a huge count cannot overflow the sum; with 10 bytes of the
    // budget left, a charge of 11 fails.
    if (bytes > kMaxExpandedBytes - expanded_)
        return false;
    expanded_ += bytes;
    return true;
}

bool TXmlParser::MayExpand(std::string_view name) const
{
    // Text expansions on the stack and attribute expansions in active_ share one depth limit.
    if (entityStack_.Count() + active_.size() >= static_cast<size_t>(kMaxEntityDepth))
        return false;
    // An entity already being expanded in either chain is refused, which stops an entity that
    // refers to itself, directly or through others.
    if (entityStack_.Contains(name))
        return false;
    return std::find(active_.begin(), active_.end(), name) == active_.end();
}

std::unique_ptr<TXmlParser> TXmlParser::LoadEntityDocument(const TEntityDef &def)
{
    // Every attempt costs, so that many references to missing or empty files stay cheap.
    if (!Charge(kExternalLoadCost))
        return nullptr;
    auto child = LoadExternalEntity(def.SystemId, def.PublicId);
    // The file's size is charged only after it was read; a file over the remaining budget is
    // dropped.
    if (child && !Charge(child->DocSize()))
        return nullptr;
    return child;
}

void TXmlParser::SwitchTo(const char *pos)
{
    next_ = pos;
    // The semicolon cache belongs to the previous buffer and would answer with a position in it.
    semiFrom_ = semiAt_ = nullptr;
}

const char *TXmlParser::PopEntity()
{
    // Only called with a non-empty stack; Scan checks Count first.
    TEntityStackNode &top = entityStack_.Top();
    const char *ret = top.ReturnPos;
    // Restores the encoding and document that were current at the reference before the node is
    // destroyed.
    SetCurEncoding(top.Encoding);
    curDoc_ = top.Document;
    entityStack_.Pop();
    SwitchTo(ret);
    return ret;
}

// ---- Scanning ----------------------------------------------------------------------

void TXmlParser::StartScan()
{
    partType_ = ptNone;
    name_.clear();
    content_.clear();
    partStart_ = partEnd_ = nullptr;
    attrs_.Clear();
    // Clearing the stack frees every entity buffer, so part positions from an earlier pass are
    // invalid after this.
    entityStack_.Clear();
    active_.clear();
    activePe_.clear();
    curDoc_ = this;
    // Each pass gets the full expansion budget again.
    expanded_ = 0;
    SwitchTo(doc_.empty() ? nullptr : doc_.data());
}

bool TXmlParser::Scan()
{
    if (!next_)
        return false;
    for (;;) {
        const char *p = next_;
        // The end of an entity's text returns to the position after its reference; several nested
        // ends may be left in one go.
        while (*p == '\0') {
            if (entityStack_.Count() == 0) {
                // At the end PartStart points at the final zero byte.
                partStart_ = p;
                return false;
            }
            p = PopEntity();
        }
        partStart_ = p;
        // Whitespace must follow "<?xml", so a target such as "xml-stylesheet" goes to ScanPI.
        if (StartsWith(p, "<?xml") && IsWs(p[5]))
            ScanProlog(p);
        else if (StartsWith(p, "<?"))
            ScanPI(p);
        else if (StartsWith(p, "<!--"))
            ScanComment(p);
        else if (StartsWith(p, "<!DOCTYPE"))
            ScanDocType(p);
        else if (StartsWith(p, "<![CDATA["))
            ScanCData(p);
        else if (*p == '<')
            ScanTag(p);
        else if (!ScanText(p))
            continue;
        return true;
    }
}

void TXmlParser::EndPartAt(const char *last)
{
    // last is the part's final character; next_ moves past it unless it is the terminating zero,
    // so an unterminated part cannot lead past the buffer.
    partEnd_ = last;
    next_ = *last ? last + 1 : last;
}

void TXmlParser::ScanProlog(const char *p)
{
    partType_ = ptProlog;
    name_.clear();
    content_.clear();
    const char *stop = attrs_.Analyze(p + 5);
    NormalizeAttrs();
    // Only the top document's prolog sets Version, Encoding and Standalone; a text declaration in
    // an entity only switches the current encoding.
    if (entityStack_.Count() == 0) {
        version_ = attrs_.Value("version");
        encoding_ = attrs_.Value("encoding");
        standalone_ = attrs_.Value("standalone") == "yes";
    }
    const std::string &enc = attrs_.Value("encoding");
    // A prolog without an encoding selects UTF-8 explicitly, so ill-formed bytes become U+FFFD
    // rather than being read as code page 1252.
    SetCurEncoding(enc.empty() ? std::string_view("UTF-8") : std::string_view(enc));
    // One character back: the "?" of "?>" may have been taken into a name.
    const char *e = FindOrEnd(stop > p + 5 ? stop - 1 : stop, "?>");
    EndPartAt(*e ? e + 1 : e);
}

void TXmlParser::ScanPI(const char *p)
{
    partType_ = ptPI;
    const char *t = p + 2;
    const char *e = t;
    // The target name ends at whitespace, "?" or ">".
    while (*e && !IsWs(*e) && *e != '?' && *e != '>')
        ++e;
    name_.assign(t, e);
    const char *end = FindOrEnd(e, "?>");
    // Content keeps everything between the name and "?>" as written, leading whitespace included;
    // its pseudo-attributes are read from that copy.
    content_.assign(e, end);
    attrs_.Analyze(content_.c_str());
    NormalizeAttrs();
    EndPartAt(*end ? end + 1 : end);
}

void TXmlParser::ScanComment(const char *p)
{
    partType_ = ptComment;
    // The last character is the ">" of "-->", two past the match.
    const char *e = FindOrEnd(p + 4, "-->");
    EndPartAt(*e ? e + 2 : e);
}

void TXmlParser::ScanCData(const char *p)
{
    partType_ = ptCData;
    // The content is converted to UTF-8 but neither expanded nor normalized: references stay as
    // written.
    const char *e = FindOrEnd(p + 9, "]]>");
    content_.clear();
    TranslateEncoding(std::string_view(p + 9, static_cast<size_t>(e - (p + 9))), content_);
    EndPartAt(*e ? e + 2 : e);
}

void TXmlParser::ScanTag(const char *p)
{
    const bool endTag = p[1] == '/';
    partType_ = endTag ? ptEndTag : ptStartTag;
    const char *n = p + (endTag ? 2 : 1);
    const char *e = n;
    // The name stops at "/" as well, so "<a/>" gives the name "a".
    while (*e && !IsWs(*e) && *e != '/' && *e != '>')
        ++e;
    name_.assign(n, e);
    // The tag ends at the first ">" after the attributes, whose quoted values may hold
    // ">" themselves.
    const char *stop = attrs_.Analyze(e);
    // A "/" right where the attributes end makes a start tag empty; an end tag keeps its type.
    if (*stop == '/' && !endTag)
        partType_ = ptEmptyTag;
    const char *gt = std::strchr(stop, '>');
    // A tag without ">" runs to the end of the buffer.
    EndPartAt(gt ? gt : stop + std::strlen(stop));
    // Only start and empty tags get defaults, and only when a declaration listed elements.
    if (!endTag && elements_.Count() != 0)
        ApplyAttrDefaults();
    // Runs after the defaults so that the declared types they set decide the collapsing and
    // default values have their references expanded too.
    NormalizeAttrs();
}

const char *TXmlParser::NextSemicolon(const char *p)
{
    // Remembered per buffer, so that many "&" without any ";" after them cost one search.
    if (semiFrom_ && semiFrom_ <= p && (!semiAt_ || semiAt_ >= p))
        return semiAt_;
    semiFrom_ = p;
    semiAt_ = std::strchr(p, ';');
    return semiAt_;
}

bool TXmlParser::ScanText(const char *p)
{
    content_.clear();
    for (;;) {
        const char *run = p;
        // Each run up to "<", "&" or the zero byte is converted on its own, while what a reference
        // gives is appended as UTF-8.
        p += std::strcspn(p, "<&");
        if (p > run)
            TranslateEncoding(std::string_view(run, static_cast<size_t>(p - run)), content_);
        if (*p != '&') {
            // The part's last character is the one before the "<" or the zero byte.
            EndPartAt(p - 1);
            break;
        }
        const char *semi = NextSemicolon(p + 1);
        if (!semi) { // an "&" that no ";" follows is dropped
            ++p;
            continue;
        }
        const std::string_view ref(p + 1, static_cast<size_t>(semi - p - 1));
        p = semi + 1;
        char c;
        if (!ref.empty() && ref[0] == '#') {
            // A body that forms no number, in either form, gives a space.
            AppendUtf8(content_, CharRefCode(ref.substr(1), ' ', ' '));
            continue;
        }
        if (PredefinedChar(ref, c)) {
            content_ += c;
            continue;
        }
        const TEntityDef *def = entities_.Find(ref);
        if (!def) {
            // An undeclared name is kept without its "&" and ";": "&foo;" gives "foo".
            content_.append(ref);
            continue;
        }
        // A refused expansion contributes nothing.
        if (!MayExpand(def->Name))
            continue;
        // Scanning goes on inside the entity's text; this text part ends here.
        if (def->SystemId.empty()) {
            if (!Charge(def->Value.size() + 1))
                continue;
            TEntityStackNode &node = entityStack_.Push();
            // The node holds its own copy, so the scan pointer into it stays valid however the
            // entity list changes.
            node.Text = def->Value;
            node.Name = def->Name;
            node.Encoding = curEncoding_;
            node.Document = curDoc_;
            // Scanning resumes after the ";" when the entity's text ends.
            node.ReturnPos = p;
            SetCurEncoding("UTF-8"); // replacement texts are stored as UTF-8
            // The text so far is reported as this part, ending at the ";"; the entity's text
            // starts the next part.
            partEnd_ = semi;
            SwitchTo(node.Text.c_str());
        } else {
            std::unique_ptr<TXmlParser> child = LoadEntityDocument(*def);
            if (!child)
                continue;
            TEntityStackNode &node = entityStack_.Push();
            node.Instance = std::move(child);
            node.Name = def->Name;
            node.Encoding = curEncoding_;
            node.Document = curDoc_;
            node.ReturnPos = p;
            // System ids met while this entity is scanned resolve against its own file's folder.
            curDoc_ = node.Instance.get();
            partEnd_ = semi;
            // The file is scanned in the encoding in effect so far, until a text declaration in it
            // changes that.
            SwitchTo(node.Instance->DocBuffer());
        }
        // Taking an expansion ends the part early; the content gathered so far is still reported.
        break;
    }
    if (Normalize)
        CollapseWhitespace(content_);
    // A part that is empty after normalizing, such as whitespace between tags, is not reported.
    if (content_.empty())
        return false;
    partType_ = ptText;
    return true;
}

// ---- Attribute values --------------------------------------------------------------

void TXmlParser::ApplyAttrDefaults()
{
    // name_ must already hold the tag's name.
    const TElemDef *ed = elements_.Find(name_);
    if (!ed)
        return;
    for (size_t i = 0; i < ed->Count(); ++i) {
        const TAttrDef &d = (*ed)[i];
        TAttr *a = attrs_.Find(d.Name);
        if (!a) {
            // Missing required or implied attributes are not added.
            if (d.DefaultKind != dkDefault && d.DefaultKind != dkFixed)
                continue;
            a = &attrs_.Add(d.Name);
            a->Value = d.Value;
            a->ValueKind = vkDefault;
        }
        // A written attribute declared IMPLIED is marked vkImplied; FIXED replaces whatever the
        // tag gave with the declared value.
        if (d.DefaultKind == dkImplied) {
            a->ValueKind = vkImplied;
        } else if (d.DefaultKind == dkFixed) {
            a->ValueKind = vkFixed;
            a->Value = d.Value;
        }
        // The declared type decides in NormalizeAttrs whether whitespace is collapsed.
        a->AttrType = d.AttrType;
    }
}

void TXmlParser::NormalizeAttrs()
{
    for (size_t i = 0; i < attrs_.Count(); ++i) {
        TAttr &a = attrs_[i];
        // scratch_ is reused for every attribute; the swap hands the old value's storage back for
        // the next one.
        scratch_.clear();
        ExpandAttrText(a.Value, scratch_, true);
        // Runs after expansion, so it also sees characters produced by references.
        for (char &c : scratch_)
            if (c == '\t' || c == '\n' || c == '\r')
                c = ' ';
        // Undeclared and CDATA attributes keep their spaces; every other declared type is trimmed
        // and collapsed, so " a  b " becomes "a b".
        if (a.AttrType != atUnknown && a.AttrType != atCData)
            CollapseWhitespace(scratch_);
        a.Value.swap(scratch_);
    }
}

// Appends src with its references replaced, in one pass from left to right: what a
// reference gives is never read again as a reference of this text.
void TXmlParser::ExpandAttrText(std::string_view src, std::string &out, bool translate)
{
    const size_t n = src.size();
    size_t i = 0;
    while (i < n) {
        size_t amp = src.find('&', i);
        if (amp == std::string_view::npos)
            amp = n;
        if (amp > i) {
            const std::string_view lit = src.substr(i, amp - i);
            // translate is true for document text and false inside an internal entity's value,
            // which is stored as UTF-8 already.
            if (translate)
                TranslateEncoding(lit, out);
            else
                out.append(lit.data(), lit.size());
        }
        if (amp == n)
            break;
        i = amp + 1;
        if (i < n && src[i] == '#') {
            size_t k = i + 1;
            // The body runs over ASCII letters and digits and must end in ";".
            while (k < n && IsAlnum(src[k]))
                ++k;
            if (k < n && src[k] == ';') {
                AppendUtf8(out, CharRefCode(src.substr(i + 1, k - i - 1), ' ', 0));
                i = k + 1;
            } else {
                // Without its ";" only the "&" is written; the loop goes on from "#" as literal
                // text.
                out += '&';
            }
            continue;
        }
        size_t k = i;
        // A name needs a name-start character followed by name characters and a ";"; otherwise
        // only "&" is written and scanning continues after it.
        if (k < n && IsNameStart(src[k]))
            while (++k < n && IsNameChar(src[k])) {
            }
        if (k == i || k >= n || src[k] != ';') {
            out += '&';
            continue;
        }
        const std::string_view name = src.substr(i, k - i);
        i = k + 1;
        char c;
        if (PredefinedChar(name, c)) {
            out += c;
            continue;
        }
        const TEntityDef *def = entities_.Find(name);
        // Unlike in text, an undeclared name in an attribute keeps its "&" and ";".
        if (!def) {
            out += '&';
            out.append(name.data(), name.size());
            out += ';';
            continue;
        }
        if (!MayExpand(def->Name))
            continue;
        // An internal entity is expanded recursively with translate off; active_ holds the chain
        // so that MayExpand refuses a name already in it.
        if (def->SystemId.empty()) {
            if (!Charge(def->Value.size() + 1))
                continue;
            active_.push_back(def->Name);
            ExpandAttrText(def->Value, out, false);
            active_.pop_back();
        } else {
            // The external file's whole buffer is expanded as attribute text with translate on, so
            // its bytes go through the current encoding.
            std::unique_ptr<TXmlParser> child = LoadEntityDocument(*def);
            if (!child)
                continue;
            const TXmlParser *saved = curDoc_;
            // With curDoc_ on the child, nested system ids and the Undeclared check use the
            // child's folder and bytes until it is restored.
            curDoc_ = child.get();
            active_.push_back(def->Name);
            ExpandAttrText(std::string_view(child->DocBuffer()), out, true);
            active_.pop_back();
            curDoc_ = saved;
        }
    }
}
