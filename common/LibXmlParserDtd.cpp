// The document type declaration: the internal and external subsets, with element,
// attribute-list, entity and notation declarations and parameter-entity references.
// Everything is read from zero-terminated buffers, so no scan can pass a buffer's end;
// a declaration that makes no sense is skipped up to its ">".
#include "common/LibXmlParser.h"

#include <cctype>
#include <cstring>

using namespace XmlDetail;

namespace {

// A name inside a declaration: up to whitespace or a character with a meaning there.
std::string_view DtdName(const char *&p)
{
    const char *s = p;
    // '#' and '-' are not stop characters, so "#REQUIRED" or "#PCDATA" comes back whole, with its
    // '#'; an empty view means p already sat on whitespace, a stop character or the terminating
    // zero.
    while (*p && !IsWs(*p) && !std::strchr(">\"'()[]|,;%", *p))
        ++p;
    return {s, static_cast<size_t>(p - s)};
}

// The ">" that ends the declaration, skipping quoted literals; the terminating zero
// when there is none.
const char *DeclEnd(const char *p)
{
    // A '>' inside quotes does not end the declaration: in <!ENTITY a "x>y"> the scan jumps over
    // "x>y" and stops at the final '>'.
    while (*p && *p != '>') {
        if (*p == '"' || *p == '\'') {
            const char *e = std::strchr(p + 1, *p);
            // An unclosed quote runs to the end of the buffer, so the whole rest counts as the
            // declaration.
            if (!e)
                return p + std::strlen(p);
            p = e + 1;
        } else {
            ++p;
        }
    }
    return p;
}

const char *After(const char *end)
{
    // Steps past the '>' but never past the terminating zero, so callers can keep scanning from
    // the result.
    return *end ? end + 1 : end;
}

// A quoted literal at p (its text without the quotes), or false when no quote is there.
bool ReadQuoted(const char *&p, std::string_view &out)
{
    if (*p != '"' && *p != '\'')
        return false;
    const char *s = p + 1;
    const char *e = std::strchr(s, *p);
    // Without a closing quote the literal takes the rest of the buffer and p is left on the
    // terminating zero.
    if (!e)
        e = s + std::strlen(s);
    out = std::string_view(s, static_cast<size_t>(e - s));
    p = *e ? e + 1 : e;
    return true;
}

struct AttrTypeName {
    std::string_view keyword;
    TAttrType type;
};
// Keywords are compared whole, so "IDREF" matches only its own entry and not "ID"; a word missing
// from the table leaves the type atUnknown.
const AttrTypeName kAttrTypes[] = {
    {"CDATA", atCData}, {"ID", atID}, {"IDREF", atIDRef}, {"IDREFS", atIDRefs},
    {"ENTITY", atEntity}, {"ENTITIES", atEntities}, {"NMTOKEN", atNmToken},
    {"NMTOKENS", atNmTokens}, {"NOTATION", atNotation}};

} // namespace

void TXmlParser::ScanDocType(const char *p)
{
    partType_ = ptDocType;
    name_.clear();
    content_.clear();
    // dtdStart_ and dtdEnd_ are set below only for a top-level declaration, so on a later pass
    // over the same spot the declarations are not read and bound a second time.
    if (dtdStart_ && p == dtdStart_) { // read on an earlier pass
        EndPartAt(dtdEnd_);
        return;
    }
    // Skips the 9 characters of "<!DOCTYPE".
    const char *q = SkipWs(p + 9);
    const char *n = q;
    while (*q && !IsWs(*q) && *q != '[' && *q != '>')
        ++q;
    docTypeName_.assign(n, q);
    const TExternalID ext(SkipWs(q));
    q = SkipWs(ext.Final);
    // The internal subset first: its declarations bind before the external ones.
    if (*q == '[') {
        // Inside the internal subset a ']' ends the scan, so q stops on it or on the terminating
        // zero.
        q = AnalyzeDtdElements(q + 1, true, 0);
        if (*q == ']')
            ++q;
    }
    const char *end = DeclEnd(q);
    if (!ext.SystemId.empty()) {
        TEntityDef subset;
        subset.SystemId = ext.SystemId;
        subset.PublicId = ext.PublicId;
        if (std::unique_ptr<TXmlParser> child = LoadEntityDocument(subset)) {
            // Any text before the first "<!" is skipped; a subset with no "<!" at all adds
            // nothing.
            if (const char *t = std::strstr(child->DocBuffer(), "<!")) {
                const TXmlParser *saved = curDoc_;
                // The child becomes the current document only while its text is read, and curDoc_
                // is restored before child is destroyed at the end of the block.
                curDoc_ = child.get();
                AnalyzeDtdElements(t, false, 0);
                curDoc_ = saved;
            }
        }
    }
    TDtdElementRec rec;
    rec.Kind = ddDocType;
    rec.Start = p;
    rec.Final = end;
    DtdElementFound(rec);
    // Declarations reached while an entity is being expanded do not set the reuse positions
    // checked at the top.
    if (entityStack_.Count() == 0) {
        dtdStart_ = p;
        dtdEnd_ = end;
    }
    EndPartAt(end);
}

const char *TXmlParser::AnalyzeDtdElements(const char *p, bool internalSubset, int depth)
{
    for (;;) {
        p = SkipWs(p);
        // For external and parameter-entity text only the terminating zero ends the scan; a ']'
        // there is skipped below like any other stray character.
        if (!*p || (internalSubset && *p == ']'))
            return p;
        if (StartsWith(p, "<!ELEMENT")) {
            p = ReadElementDecl(p);
        } else if (StartsWith(p, "<!ATTLIST")) {
            p = ReadAttListDecl(p);
        } else if (StartsWith(p, "<!ENTITY")) {
            p = ReadEntityDecl(p);
        } else if (StartsWith(p, "<!NOTATION")) {
            p = ReadNotationDecl(p);
        } else if (StartsWith(p, "<!--") || StartsWith(p, "<?")) {
            const bool comment = p[1] == '!';
            const char *e = FindOrEnd(p + 2, comment ? "-->" : "?>");
            // last is the final '>' of the terminator (e + 2 for "-->", e + 1 for "?>"), inclusive
            // like the other records' Final; when there is none, it is the terminating zero.
            const char *last = *e ? e + (comment ? 2 : 1) : e;
            TDtdElementRec rec;
            rec.Kind = comment ? ddComment : ddPI;
            rec.Start = p;
            rec.Final = last;
            DtdElementFound(rec);
            p = After(last);
        } else if (*p == '%') {
            p = ReadParEntityRef(p, depth);
        } else {
            // Text that starts no declaration is passed over one character at a time.
            ++p;
        }
    }
}

const char *TXmlParser::ReadElementDecl(const char *p)
{
    const char *start = p;
    // Skips the 9 characters of "<!ELEMENT".
    p = SkipWs(p + 9);
    const std::string_view name = DtdName(p);
    p = SkipWs(p);
    const char *end = DeclEnd(p);
    if (name.empty())
        return After(end);
    std::string_view model(p, static_cast<size_t>(end - p));
    while (!model.empty() && IsWs(model.back()))
        model.remove_suffix(1);
    TElemContent kind = ecAny;
    // "EMPTY" gives ecEmpty; "(#PCDATA|b)*" gives ecMixed; "(a,b)" gives ecChildsOnly; anything
    // else, such as "ANY", stays ecAny.
    if (model.starts_with("EMPTY"))
        kind = ecEmpty;
    else if (model.starts_with("("))
        kind = StartsWith(SkipWs(p + 1), "#PCDATA") ? ecMixed : ecChildsOnly;
    // Unlike attributes and entities, a later element declaration replaces the earlier type and
    // model.
    TElemDef *e = elements_.Find(name);
    if (!e)
        e = &elements_.Add(name);
    e->ElemType = kind;
    e->Definition.assign(model.data(), model.size());
    TDtdElementRec rec;
    rec.Kind = ddElement;
    rec.Start = start;
    rec.Final = end;
    rec.ElemDef = e;
    DtdElementFound(rec);
    return After(end);
}

const char *TXmlParser::ReadAttListDecl(const char *p)
{
    // Skips the 9 characters of "<!ATTLIST".
    p = SkipWs(p + 9);
    const std::string_view elemName = DtdName(p);
    const char *end = DeclEnd(p);
    if (elemName.empty())
        return After(end);
    // An attribute list may come before its element's declaration.
    TElemDef *e = elements_.Find(elemName);
    if (!e)
        e = &elements_.Add(elemName);
    // Each pass reads one attribute definition (name, type, default), and p never goes beyond the
    // declaration's '>'.
    while ((p = SkipWs(p)) < end) {
        const char *defStart = p;
        const std::string_view attrName = DtdName(p);
        if (attrName.empty()) {
            // A stray stop character, such as a lone ')', is stepped over so the loop keeps
            // moving.
            ++p;
            continue;
        }
        p = SkipWs(p);
        TAttrType type = atUnknown;
        std::string_view typeDef;
        auto readList = [&]() {
            // The search is limited to end - p, so a ')' after the declaration's '>' is never
            // taken; "(a|b)" gives typeDef "a|b".
            const char *close = static_cast<const char *>(std::memchr(p, ')', static_cast<size_t>(end - p)));
            if (!close)
                close = end;
            typeDef = std::string_view(p + 1, static_cast<size_t>(close - p - 1));
            p = close < end ? close + 1 : end;
        };
        if (*p == '(') {
            type = atEnumeration;
            readList();
        } else {
            const std::string_view keyword = DtdName(p);
            for (const AttrTypeName &t : kAttrTypes)
                if (t.keyword == keyword)
                    type = t.type;
            p = SkipWs(p);
            // NOTATION is the only keyword type that takes a list of names after it.
            if (type == atNotation && *p == '(')
                readList();
        }
        p = SkipWs(p);
        TDefaultKind kind = dkImplied; // no default given: nothing is added to tags
        std::string_view value;
        if (*p == '#') {
            // The '#' is part of the name read here; "#IMPLIED" or any unknown keyword leaves
            // dkImplied.
            const std::string_view keyword = DtdName(p);
            if (keyword == "#REQUIRED")
                kind = dkRequired;
            else if (keyword == "#FIXED") {
                kind = dkFixed;
                p = SkipWs(p);
                // A #FIXED without a quoted value keeps an empty value.
                ReadQuoted(p, value);
            }
        } else if (ReadQuoted(p, value)) {
            kind = dkDefault;
        }
        if (!e->Find(attrName)) { // the first declaration of an attribute binds
            TAttrDef &d = e->Add(attrName);
            d.AttrType = type;
            d.TypeDef.assign(typeDef.data(), typeDef.size());
            d.DefaultKind = kind;
            d.Value.assign(value.data(), value.size());
            TDtdElementRec rec;
            rec.Kind = ddAttDef;
            rec.Start = defStart;
            // Final is the last character of the definition, inclusive: the closing quote of a
            // default value, or the 'D' of "#REQUIRED".
            rec.Final = p > defStart ? p - 1 : p;
            rec.ElemDef = e;
            rec.AttrDef = &d;
            DtdElementFound(rec);
        }
    }
    return After(end);
}

const char *TXmlParser::ReadEntityDecl(const char *p)
{
    const char *start = p;
    // Skips the 8 characters of "<!ENTITY".
    p = SkipWs(p + 8);
    bool parameter = false;
    // Only a '%' followed by whitespace makes a parameter entity; in "%name;" the '%' would be
    // read as part of the name.
    if (*p == '%' && IsWs(p[1])) {
        parameter = true;
        p = SkipWs(p + 1);
    }
    const std::string_view name = DtdName(p);
    p = SkipWs(p);
    const char *end = DeclEnd(p);
    TNvpList<TEntityDef> &list = parameter ? parEntities_ : entities_;
    if (name.empty() || list.Find(name)) // the first declaration of an entity binds
        return After(end);
    std::string_view literal;
    TEntityDef *d = nullptr;
    if (ReadQuoted(p, literal)) {
        std::string value;
        ReadEntityLiteral(literal, value);
        d = &list.Add(name);
        d->Value = std::move(value);
    } else {
        const TExternalID ext(p);
        // Neither a literal nor an external ID: nothing is stored and no record is reported.
        if (ext.Final == p)
            return After(end);
        p = SkipWs(ext.Final);
        d = &list.Add(name);
        d->SystemId = ext.SystemId;
        d->PublicId = ext.PublicId;
        if (StartsWith(p, "NDATA")) {
            // Skips the 5 characters of "NDATA".
            p = SkipWs(p + 5);
            const std::string_view notation = DtdName(p);
            d->NotationName.assign(notation.data(), notation.size());
        }
    }
    TDtdElementRec rec;
    rec.Kind = parameter ? ddParEntity : ddEntity;
    rec.Start = start;
    rec.Final = end;
    rec.EntityDef = d;
    DtdElementFound(rec);
    return After(end);
}

// An entity's replacement text from its literal, in one pass: character references
// and parameter-entity references are replaced, general entity references stay for
// when the entity is used. The text is stored as UTF-8.
void TXmlParser::ReadEntityLiteral(std::string_view lit, std::string &out)
{
    const size_t n = lit.size();
    size_t i = 0;
    while (i < n) {
        // The text between references is copied through TranslateEncoding in one piece.
        size_t r = lit.find_first_of("&%", i);
        if (r == std::string_view::npos)
            r = n;
        if (r > i)
            TranslateEncoding(lit.substr(i, r - i), out);
        if (r == n)
            break;
        i = r + 1;
        if (lit[r] == '&') {
            size_t k = i + 1;
            // In "&#65;" i points at '#' and k stops at ';', so "65" goes to CharRefCode; anything
            // not closed by ';' falls through as plain text.
            if (i < n && lit[i] == '#') {
                while (k < n && (std::isalnum(static_cast<unsigned char>(lit[k])) != 0))
                    ++k;
                if (k < n && lit[k] == ';') {
                    AppendUtf8(out, CharRefCode(lit.substr(i + 1, k - i - 1), ' ', ' '));
                    i = k + 1;
                    continue;
                }
            }
            // Only the '&' is written; scanning resumes right after it, so the rest of a general
            // reference such as "&amp;" is copied unchanged.
            out += '&';
            continue;
        }
        size_t k = i;
        if (k < n && IsNameStart(lit[k]))
            while (++k < n && IsNameChar(lit[k])) {
            }
        // The name must be non-empty and end in ';': "%pe;" with pe's value "x" gives "x".
        const TEntityDef *pe = k > i && k < n && lit[k] == ';' ? parEntities_.Find(lit.substr(i, k - i)) : nullptr;
        if (!pe || !pe->SystemId.empty()) {
            out += '%';
            continue;
        }
        // The reference is consumed whether or not Charge accepts the size, so a refused one
        // leaves nothing in out.
        if (Charge(pe->Value.size() + 1))
            out += pe->Value;
        i = k + 1;
    }
}

const char *TXmlParser::ReadNotationDecl(const char *p)
{
    const char *start = p;
    // Skips the 10 characters of "<!NOTATION".
    p = SkipWs(p + 10);
    const std::string_view name = DtdName(p);
    p = SkipWs(p);
    const char *end = DeclEnd(p);
    if (name.empty() || notations_.Find(name))
        return After(end);
    const TExternalID ext(p);
    TNotationDef &d = notations_.Add(name);
    // The system identifier is kept in Value.
    d.Value = ext.SystemId;
    d.PublicId = ext.PublicId;
    TDtdElementRec rec;
    rec.Kind = ddNotation;
    rec.Start = start;
    rec.Final = end;
    rec.NotationDef = &d;
    DtdElementFound(rec);
    return After(end);
}

// "%name;" between declarations: the entity's text is read as declarations in its place.
const char *TXmlParser::ReadParEntityRef(const char *p, int depth)
{
    const char *q = p + 1;
    const std::string_view name = DtdName(q);
    // Not a reference: only the '%' is consumed.
    if (name.empty() || *q != ';')
        return p + 1;
    const char *after = q + 1;
    const TEntityDef *def = parEntities_.Find(name);
    // An unknown entity, a reference past the depth limit, or one to an entity already being
    // expanded is passed over, so an entity that refers to itself still comes to an end.
    if (!def || depth + 1 >= kMaxEntityDepth ||
        std::find(activePe_.begin(), activePe_.end(), name) != activePe_.end())
        return after;
    // Declarations read from the text may add entities and move def: keep copies.
    activePe_.emplace_back(def->Name);
    if (def->SystemId.empty()) {
        if (Charge(def->Value.size() + 1)) {
            const std::string text = def->Value;
            // The copy is zero-terminated, as every scanner here needs.
            AnalyzeDtdElements(text.c_str(), false, depth + 1);
        }
    } else if (std::unique_ptr<TXmlParser> child = LoadEntityDocument(*def)) {
        const TXmlParser *saved = curDoc_;
        curDoc_ = child.get();
        AnalyzeDtdElements(child->DocBuffer(), false, depth + 1);
        curDoc_ = saved;
    }
    // Popped after both branches, so the same entity may be referenced again later at this level.
    activePe_.pop_back();
    return after;
}
