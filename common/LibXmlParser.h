// The XML pull parser that reads every skin, language and shortcut file.
//
// A caller loads a document, calls StartScan and then Scan until it answers false,
// looking at each part's type, name, content and attributes. The parser is tolerant:
// it never throws and never reports an error; what it cannot make sense of is skipped
// or taken as text. It also reads a document type declaration (internal and external
// subsets) and applies attribute defaults and entity replacement from it.
//
// Text is UTF-8 in and out: UTF-8 documents pass through unchanged (ill-formed bytes
// replaced by U+FFFD), and a document that declares another encoding is converted to
// UTF-8 from it: the Latin-1 family and US-ASCII as Windows code page 1252 (what the
// files' Windows authors saw), any other through the C library's converters. A document
// that declares nothing is UTF-8 when it is valid UTF-8, and code page 1252 when not;
// so is one that declares an encoding nobody knows.
//
// Skins and language files come from anyone, so entity expansion is bounded (a
// reference to an entity being expanded is refused, nesting and total expanded bytes
// are capped) and external entities are read only from regular files inside the
// folder of the document the caller loaded.
//
// Threading: one parser is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TTextDecoder;

enum TPartType : uint8_t {
    ptNone,      // before the first Scan and after StartScan
    ptProlog,    // "<?xml" and whitespace
    ptComment,   // "<!--"
    ptPI,        // "<?"
    ptDocType,   // "<!DOCTYPE"
    ptStartTag,  // "<"
    ptEmptyTag,  // "<" with "/" where the attributes end
    ptEndTag,    // "</"
    ptText,      // anything else
    ptCData      // "<![CDATA["
};

// How a declared attribute gets its value.
enum TDefaultKind : uint8_t { dkDefault, dkRequired, dkImplied, dkFixed };
// Where the value of a parsed attribute came from.
enum TValueKind : uint8_t { vkNormal, vkImplied, vkFixed, vkDefault };
enum TElemContent : uint8_t { ecEmpty, ecAny, ecChildsOnly, ecMixed };
enum TAttrType : uint8_t {
    atUnknown, atCData, atID, atIDRef, atIDRefs, atEntity, atEntities,
    atNmToken, atNmTokens, atNotation, atEnumeration
};

// Name tables, indexed by the enumerations above.
extern const char *const CPartTypeName[10];
extern const char *const CDefaultKindName[4];
extern const char *const CValueKindName[4];
extern const char *const CElemContentName[4];
extern const char *const CAttrTypeName[11];

struct TNvpNode {
    std::string Name;
    std::string Value;
};

// A list that owns its nodes and keeps them sorted by name in ordinal, case-sensitive
// order; a new node goes before any nodes of the same name, so a lookup finds the one
// added last. Clear keeps the nodes' storage for the next fill (the attribute list is
// refilled for every tag). Adding a node may move the others: hold no reference to a
// node across an Add.
//
// Small lists (every tag's attributes) keep their order by insertion and are searched
// by bisection. A list that grows past kIndexFrom nodes (a declaration list of a large,
// perhaps hostile, document) is searched through a hash index instead and sorted again
// only when it is next read by position, so that filling it never costs quadratic time.
template <class Node>
class TNvpList {
public:
    static constexpr size_t kIndexFrom = 64;

    size_t Count() const { return used_; }
    Node &operator[](size_t i) { return slots_[Order()[i]]; }
    const Node &operator[](size_t i) const { return slots_[Order()[i]]; }

    void Clear()
    {
        order_.clear();
        index_.clear();
        sorted_ = true;
        used_ = 0;
    }

    Node *Find(std::string_view name)
    {
        if (used_ > kIndexFrom) {
            const auto it = index_.find(name);
            return it == index_.end() ? nullptr : &slots_[it->second];
        }
        const size_t i = LowerBound(name);
        return i < order_.size() && slots_[order_[i]].Name == name ? &slots_[order_[i]] : nullptr;
    }
    const Node *Find(std::string_view name) const { return const_cast<TNvpList *>(this)->Find(name); }

    // The value of the node of exactly that name, the empty string when there is none.
    const std::string &Value(std::string_view name) const
    {
        static const std::string empty;
        const Node *n = Find(name);
        return n ? n->Value : empty;
    }

    // A new node of that name in its sorted place; its other fields are reset.
    Node &Add(std::string_view name)
    {
        const uint32_t slot = NewSlot();
        slots_[slot].Name.assign(name.data(), name.size());
        if (used_ > kIndexFrom) {
            if (index_.empty())
                BuildIndex();
            else
                index_[slots_[slot].Name] = slot;
            sorted_ = false;
        } else {
            order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(LowerBound(name)), slot);
        }
        return slots_[slot];
    }

protected:
    // A node that is not yet in the sorted order (see Resort).
    Node &AddUnsorted() { return slots_[NewSlot()]; }

    // Puts the nodes added by AddUnsorted since the last Clear into sorted order, as if
    // each had been added by Add in turn.
    void Resort()
    {
        order_.clear();
        if (used_ > kIndexFrom) {
            BuildIndex();
            sorted_ = false;
            return;
        }
        for (uint32_t s = 0; s < used_; ++s)
            order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(LowerBound(slots_[s].Name)), s);
    }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    uint32_t NewSlot()
    {
        if (used_ == slots_.size())
            slots_.emplace_back();
        else
            slots_[used_].Reset();
        return static_cast<uint32_t>(used_++);
    }

    // Later nodes overwrite earlier ones of the same name: a lookup finds the newest.
    void BuildIndex()
    {
        index_.clear();
        for (uint32_t s = 0; s < used_; ++s)
            index_[slots_[s].Name] = s;
    }

    const std::vector<uint32_t> &Order() const
    {
        if (!sorted_) {
            order_.clear();
            for (uint32_t s = static_cast<uint32_t>(used_); s-- > 0;)
                order_.push_back(s);
            std::stable_sort(order_.begin(), order_.end(),
                             [this](uint32_t a, uint32_t b) { return slots_[a].Name < slots_[b].Name; });
            sorted_ = true;
        }
        return order_;
    }

    size_t LowerBound(std::string_view name) const
    {
        size_t lo = 0, hi = order_.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (std::string_view(slots_[order_[mid]].Name) < name)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    std::vector<Node> slots_; // live nodes first, then spares kept for reuse
    size_t used_ = 0;
    mutable std::vector<uint32_t> order_; // slot numbers in sorted order
    mutable bool sorted_ = true;
    std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> index_;
};

struct TAttr : TNvpNode {
    TValueKind ValueKind = vkNormal;
    TAttrType AttrType = atUnknown;
    void Reset()
    {
        Name.clear();
        Value.clear();
        ValueKind = vkNormal;
        AttrType = atUnknown;
    }
};

// A declared attribute: Value is its default value, TypeDef the enumeration or notation
// list of its type.
struct TAttrDef : TNvpNode {
    std::string TypeDef;
    TAttrType AttrType = atUnknown;
    TDefaultKind DefaultKind = dkDefault;
    void Reset()
    {
        Name.clear();
        Value.clear();
        TypeDef.clear();
        AttrType = atUnknown;
        DefaultKind = dkDefault;
    }
};

// A declared element with its declared attributes.
struct TElemDef : TNvpList<TAttrDef> {
    std::string Name;
    std::string Definition; // the content model as written
    TElemContent ElemType = ecAny;
    void Reset()
    {
        Clear();
        Name.clear();
        Definition.clear();
        ElemType = ecAny;
    }
};
using TElemList = TNvpList<TElemDef>;

// A declared entity: Value is the replacement text of an internal entity (already in
// UTF-8, its character and parameter-entity references replaced); an external one has
// a SystemId.
struct TEntityDef : TNvpNode {
    std::string SystemId;
    std::string PublicId;
    std::string NotationName;
    void Reset()
    {
        Name.clear();
        Value.clear();
        SystemId.clear();
        PublicId.clear();
        NotationName.clear();
    }
};

// A declared notation: Value is its system id.
struct TNotationDef : TNvpNode {
    std::string PublicId;
    void Reset()
    {
        Name.clear();
        Value.clear();
        PublicId.clear();
    }
};

// The attributes of the current tag, processing instruction or prolog.
class TAttrList : public TNvpList<TAttr> {
public:
    // Reads attributes from Text (a zero-terminated run) into the list, with their raw
    // values. Quoted values may hold ">". Answers where the analysis stopped: at the
    // zero byte, at ">", or at the first character outside a value that cannot start a
    // name ("/" of an empty tag, "?" of a processing instruction's end).
    const char *Analyze(const char *Text);
};

// "SYSTEM" or "PUBLIC" with their quoted literals, read from Start; Final is the
// position after them (Start itself when neither keyword is there).
struct TExternalID {
    explicit TExternalID(const char *Start);
    std::string PublicId;
    std::string SystemId;
    const char *Final;
};

class TXmlParser;

// One entity whose text is being scanned: an internal entity's replacement text, or an
// external entity's parser. Scanning returns to ReturnPos when the text ends.
struct TEntityStackNode {
    std::unique_ptr<TXmlParser> Instance; // the external entity's document, or none
    std::string Text;                     // the internal entity's own copy of its value
    std::string Name;                     // the entity, so that it cannot be entered again
    std::string Encoding;                 // the current encoding to restore
    const TXmlParser *Document = nullptr; // the document whose folder was current before
    const char *ReturnPos = nullptr;
};

class TEntityStack {
public:
    size_t Count() const { return nodes_.size(); }
    TEntityStackNode &Push();
    void Pop();
    TEntityStackNode &Top() { return *nodes_.back(); }
    void Clear();
    bool Contains(std::string_view name) const;

private:
    std::vector<std::unique_ptr<TEntityStackNode>> nodes_;
};

// What DtdElementFound is told about.
enum TDtdDeclKind : uint8_t {
    ddElement, ddAttDef, ddEntity, ddParEntity, ddNotation, ddPI, ddComment, ddDocType
};

struct TDtdElementRec {
    TDtdDeclKind Kind = ddDocType;
    const char *Start = nullptr; // the declaration's first character
    const char *Final = nullptr; // its last character
    const TElemDef *ElemDef = nullptr;
    const TAttrDef *AttrDef = nullptr;
    const TEntityDef *EntityDef = nullptr;
    const TNotationDef *NotationDef = nullptr;
};

class TXmlParser {
public:
    // Bounds for documents from outside.
    static constexpr int kMaxEntityDepth = 16;                     // nested expansions
    static constexpr size_t kMaxExpandedBytes = 4u << 20;          // per scan pass
    static constexpr size_t kMaxExternalBytes = 1u << 20;          // one external file
    static constexpr size_t kExternalLoadCost = 4096;              // charged per attempt

    TXmlParser();
    virtual ~TXmlParser();
    TXmlParser(const TXmlParser &) = delete;
    TXmlParser &operator=(const TXmlParser &) = delete;

    // Clears everything and reads the whole file (a regular file; Linux has no share
    // modes). False when it cannot be read.
    bool LoadFromFile(const std::string &FileName);
    // The same for a document held in memory; it has no folder, so its external
    // entities contribute nothing.
    void LoadFromBuffer(std::string_view Text);
    void Clear();

    void StartScan();
    // Moves to the next part; false at the end of the document.
    bool Scan();

    // The current part. Start and End point at its first and last character in the
    // buffer being scanned (the document or an entity's text) and stay valid until the
    // next Scan. Only the fields that the part's kind sets change: a tag sets name and
    // attributes, text and CDATA the content, a processing instruction all three.
    TPartType PartType() const { return partType_; }
    const std::string &PartName() const { return name_; }
    const std::string &PartContent() const { return content_; }
    const char *PartStart() const { return partStart_; }
    const char *PartEnd() const { return partEnd_; }
    const TAttrList &Attributes() const { return attrs_; }

    // The document: the whole file plus a terminating zero byte, and its size.
    const char *DocBuffer() const { return doc_.data(); }
    size_t DocSize() const { return doc_.size(); }
    const std::string &Source() const { return source_; }
    const std::string &Version() const { return version_; }
    const std::string &Encoding() const { return encoding_; }
    bool Standalone() const { return standalone_; }
    const std::string &DocTypeName() const { return docTypeName_; }
    const std::string &CurEncoding() const { return curEncoding_; }

    const TElemList &Elements() const { return elements_; }
    const TNvpList<TEntityDef> &Entities() const { return entities_; }
    const TNvpList<TEntityDef> &ParEntities() const { return parEntities_; }
    const TNvpList<TNotationDef> &Notations() const { return notations_; }

    // Text is trimmed and its whitespace runs become one space.
    bool Normalize = true;

    // A new parser loaded with the external entity's file, or none. SystemId is taken
    // relative to the folder of the document being read; only regular files of at most
    // kMaxExternalBytes inside the folder of the document the caller loaded are read.
    virtual std::unique_ptr<TXmlParser> LoadExternalEntity(const std::string &SystemId,
                                                           const std::string &PublicId);
    // Appends Source, in the current encoding, to Dest as UTF-8. Called for each run of
    // document text, never for what a reference gives (that is UTF-8 already).
    virtual void TranslateEncoding(std::string_view Source, std::string &Dest);
    // Called for each declaration of a document type declaration and for the whole one.
    virtual void DtdElementFound(const TDtdElementRec &Rec);

private:
    void ResetDocument();
    void SetCurEncoding(std::string_view enc);
    bool ReadConfinedFile(const std::string &path, size_t maxBytes);
    std::unique_ptr<TXmlParser> LoadEntityDocument(const TEntityDef &def);
    bool Charge(size_t bytes);
    bool MayExpand(std::string_view name) const;
    const char *PopEntity();
    void SwitchTo(const char *pos);

    // Parts (LibXmlParser.cpp).
    void ScanProlog(const char *p);
    void ScanPI(const char *p);
    void ScanComment(const char *p);
    void ScanCData(const char *p);
    void ScanTag(const char *p);
    bool ScanText(const char *p);
    void EndPartAt(const char *last);
    const char *NextSemicolon(const char *p);
    void ApplyAttrDefaults();
    void NormalizeAttrs();
    void ExpandAttrText(std::string_view src, std::string &out, bool translate);

    // Document type declaration (LibXmlParserDtd.cpp).
    void ScanDocType(const char *p);
    const char *AnalyzeDtdElements(const char *p, bool internalSubset, int depth);
    const char *ReadElementDecl(const char *p);
    const char *ReadAttListDecl(const char *p);
    const char *ReadEntityDecl(const char *p);
    const char *ReadNotationDecl(const char *p);
    const char *ReadParEntityRef(const char *p, int depth);
    void ReadEntityLiteral(std::string_view lit, std::string &out);

    std::string doc_; // the file and a terminating zero
    std::string source_;
    std::string rootFolder_; // resolved folder that external files must lie in
    std::string version_, encoding_;
    bool standalone_ = false;
    std::string docTypeName_;
    const char *dtdStart_ = nullptr;
    const char *dtdEnd_ = nullptr;
    TEntityStack entityStack_;
    std::string curEncoding_;
    // How text in the current encoding becomes UTF-8.
    enum class TTextMode : uint8_t {
        Undeclared, // UTF-8 when the document is valid UTF-8, else code page 1252
        Utf8,       // ill-formed bytes become U+FFFD
        Cp1252,
        Decoder,    // decoder_
    };
    TTextMode textMode_ = TTextMode::Undeclared;
    std::unique_ptr<TTextDecoder> decoder_; // kept while documents keep the encoding
    bool validUtf8_ = true;                 // the whole document is valid UTF-8
    bool fromUtf16_ = false;                // read from UTF-16 (with its byte-order mark) into UTF-8
    TElemList elements_;
    TNvpList<TEntityDef> entities_;
    TNvpList<TEntityDef> parEntities_;
    TNvpList<TNotationDef> notations_;

    TPartType partType_ = ptNone;
    std::string name_, content_;
    const char *partStart_ = nullptr;
    const char *partEnd_ = nullptr;
    TAttrList attrs_;

    const char *next_ = nullptr;            // where the next part starts
    const TXmlParser *curDoc_ = nullptr;    // whose file's folder resolves system ids
    size_t expanded_ = 0;                   // bytes of entity text used this pass
    std::vector<std::string_view> active_;  // entities being expanded in an attribute
    std::vector<std::string> activePe_;     // parameter entities being expanded
    const char *semiFrom_ = nullptr;        // last ';' search in this buffer
    const char *semiAt_ = nullptr;
    std::string scratch_;
};

// Character helpers shared by the parser's source files.
namespace XmlDetail {

inline bool IsWs(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ":", "_", ASCII letters and every byte of a UTF-8 sequence.
inline bool IsNameStart(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':';
}

inline bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

inline const char *SkipWs(const char *p)
{
    while (IsWs(*p))
        ++p;
    return p;
}

inline bool StartsWith(const char *p, std::string_view s)
{
    for (char c : s)
        if (*p++ != c)
            return false;
    return true;
}

// The first occurrence of s at or after p, or the terminating zero when there is none.
const char *FindOrEnd(const char *p, const char *s);
// Appends the UTF-8 form of a code point; one that UTF-8 cannot carry gives U+FFFD.
void AppendUtf8(std::string &out, uint32_t cp);
// The code of a character reference body (what stands between "&#" and ";"): decimal
// digits, or "x" and hexadecimal digits; notDecimal or notHex when they form no number.
uint32_t CharRefCode(std::string_view body, uint32_t notDecimal, uint32_t notHex);

} // namespace XmlDetail
