// The document type declaration: declarations, attribute defaults, entities (internal,
// parameter and external) and what the parser is told about them.
#include <gtest/gtest.h>

#include <map>

#include "common/LibXmlParser.h"
#include "tests/common/LibXmlParserParts.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;
using namespace xmltest;

namespace {

// Shared by three tests. It holds every element content kind, each default kind and several
// attribute types. It also has a second "action" entry that must be ignored, an ATTLIST for "late"
// (which has no ELEMENT declaration), two notations, a comment and a PI. The raw string ends in
// "]>" and a newline.
const char *const kSkinDtd = R"(<!DOCTYPE skin [
  <!ELEMENT skin (#PCDATA|button)*>
  <!ELEMENT button EMPTY>
  <!ELEMENT panel (button, button?)>
  <!ELEMENT any ANY>
  <!ATTLIST button
      action   CDATA           #REQUIRED
      kind     (push|toggle)   "push"
      tip      CDATA           #IMPLIED
      version  CDATA           #FIXED "5"
      id       ID              #IMPLIED
      refs     IDREFS          #IMPLIED
      toks     NMTOKENS        "  a   b  "
      hint     CDATA           " keep   spaces "
      fmt      NOTATION (png|bmp) #IMPLIED
      action   CDATA           "second declaration ignored">
  <!ATTLIST late  x CDATA "1">
  <!NOTATION png SYSTEM "image/png">
  <!NOTATION bmp PUBLIC "-//bmp" "image/bmp">
  <!-- a comment -->
  <?pi inside?>
]>
)";

TEST(XmlDtd, ElementAndAttributeDeclarations)
{
    TXmlParser p;
    // Appending "<skin/>" gives exactly two parts: the declaration and one empty tag.
    p.LoadFromBuffer(std::string(kSkinDtd) + "<skin/>");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartType(), ptDocType);
    EXPECT_EQ(p.DocTypeName(), "skin");
    // PartEnd is inclusive. The buffer's last character is the newline at size()-1, so size()-2 is
    // the closing ">".
    EXPECT_EQ(p.PartEnd(), p.DocBuffer() + std::string(kSkinDtd).size() - 2); // its ">"

    const TElemList &el = p.Elements();
    // "late" appears only in an ATTLIST, yet it is expected to be listed with ecAny. That makes
    // five elements from four ELEMENT declarations.
    const std::map<std::string, TElemContent> kinds{
        {"skin", ecMixed}, {"button", ecEmpty}, {"panel", ecChildsOnly}, {"any", ecAny}, {"late", ecAny}};
    ASSERT_EQ(el.Count(), kinds.size());
    for (const auto &[name, kind] : kinds) {
        ASSERT_NE(el.Find(name), nullptr) << name;
        EXPECT_EQ(el.Find(name)->ElemType, kind) << name;
    }
    // Definition keeps the content model exactly as written, parentheses and spaces included.
    EXPECT_EQ(el.Find("panel")->Definition, "(button, button?)");

    const TElemDef &button = *el.Find("button");
    // Nine, not the ten entries written: the second "action" is dropped, and the first one keeps
    // #REQUIRED with an empty value.
    ASSERT_EQ(button.Count(), 9u);
    struct Want {
        const char *name;
        TAttrType type;
        TDefaultKind kind;
        const char *value;
        const char *typeDef;
    };
    // TypeDef holds the choices without their parentheses. A declared default such as "  a   b  "
    // is stored unnormalized here; it is only normalized when applied to a tag.
    for (const Want &w : {Want{"action", atCData, dkRequired, "", ""},
                          Want{"kind", atEnumeration, dkDefault, "push", "push|toggle"},
                          Want{"tip", atCData, dkImplied, "", ""},
                          Want{"version", atCData, dkFixed, "5", ""},
                          Want{"id", atID, dkImplied, "", ""},
                          Want{"refs", atIDRefs, dkImplied, "", ""},
                          Want{"toks", atNmTokens, dkDefault, "  a   b  ", ""},
                          Want{"fmt", atNotation, dkImplied, "", "png|bmp"}}) {
        const TAttrDef *d = button.Find(w.name);
        ASSERT_NE(d, nullptr) << w.name;
        EXPECT_EQ(d->AttrType, w.type) << w.name;
        EXPECT_EQ(d->DefaultKind, w.kind) << w.name;
        EXPECT_EQ(d->Value, w.value) << w.name;
        EXPECT_EQ(d->TypeDef, w.typeDef) << w.name;
    }
    // TElemDef::Value returns the declared default by attribute name.
    EXPECT_EQ(el.Find("late")->Value("x"), "1");

    // A SYSTEM literal goes to Value. A PUBLIC notation keeps its public id apart and puts its
    // system literal in Value.
    ASSERT_EQ(p.Notations().Count(), 2u);
    EXPECT_EQ(p.Notations().Find("png")->Value, "image/png");
    EXPECT_EQ(p.Notations().Find("bmp")->PublicId, "-//bmp");
    EXPECT_EQ(p.Notations().Find("bmp")->Value, "image/bmp");

    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartType(), ptEmptyTag);
    EXPECT_FALSE(p.Scan());
}

TEST(XmlDtd, AttributeDefaultsAndNormalization)
{
    TXmlParser p;
    p.LoadFromBuffer(std::string(kSkinDtd) +
                     "<skin><button action='play' tip=' t ' version='4' id='  b1  ' refs=' x \t y '/>"
                     "<other kind='k'/></skin>");
    // Scans forward until a part of the given type. It returns false once the document ends, so a
    // missing part fails the ASSERT instead of looping.
    auto next = [&p](TPartType type) {
        while (p.Scan())
            if (p.PartType() == type)
                return true;
        return false;
    };
    // The first empty tag is the button; skin is a start tag.
    ASSERT_TRUE(next(ptEmptyTag));
    const TAttrList &a = p.Attributes();
    struct Want {
        const char *name;
        const char *value;
        TValueKind kind;
        TAttrType type;
    };
    // Given values keep vkNormal only for #REQUIRED. The #IMPLIED ones report vkImplied even when
    // written. The #FIXED "5" overrides the written '4'. ID and IDREFS values are trimmed, and
    // their inner whitespace runs become one space: ' x \t y ' becomes "x y". CDATA values, given
    // or default, keep their spaces.
    for (const Want &w : {Want{"action", "play", vkNormal, atCData},
                          Want{"kind", "push", vkDefault, atEnumeration},
                          Want{"tip", " t ", vkImplied, atCData},
                          Want{"version", "5", vkFixed, atCData},
                          Want{"id", "b1", vkImplied, atID},
                          Want{"refs", "x y", vkImplied, atIDRefs},
                          Want{"toks", "a b", vkDefault, atNmTokens},
                          Want{"hint", " keep   spaces ", vkDefault, atCData}}) {
        const TAttr *at = a.Find(w.name);
        ASSERT_NE(at, nullptr) << w.name;
        EXPECT_EQ(at->Value, w.value) << w.name;
        EXPECT_EQ(at->ValueKind, w.kind) << w.name;
        EXPECT_EQ(at->AttrType, w.type) << w.name;
    }
    EXPECT_EQ(a.Find("fmt"), nullptr); // implied without a value: not added
    // The five written attributes plus the defaults of kind, toks and hint make eight.
    EXPECT_EQ(a.Count(), 8u);

    // An undeclared element keeps exactly its own attributes.
    ASSERT_TRUE(next(ptEmptyTag));
    EXPECT_EQ(p.PartName(), "other");
    EXPECT_EQ(p.Attributes().Count(), 1u);
    // Declarations belong to their element. The "kind" on <other> gets no enumeration type, even
    // though button declares one with that name.
    EXPECT_EQ(p.Attributes()[0].AttrType, atUnknown);
}

TEST(XmlDtd, InternalEntitiesInTextAndAttributes)
{
    const auto parts = PartsOf(
        "<!DOCTYPE r [\n"
        "<!ENTITY who 'World'>\n"
        "<!ENTITY markup \"<b x='&who;'>bold &amp; &who;</b>\">\n"
        "<!ENTITY charref 'x&#38;#65;y'>\n"
        "<!ENTITY utf '&#xE9;'>\n"
        "<!ENTITY who 'second declaration ignored'>\n"
        "]>"
        "<r a='Hello, &who;!' c='&charref;' u='&utf;'>Hi &who;, &markup; end</r>");
    // Only a declared entity splits the text: "Hi", "World" and "," are separate parts, each
    // trimmed. The replacement of markup is parsed as real tags. The &amp; kept in its literal
    // becomes "&" in "bold &". A tag part carries over the name and content of the part before it.
    // The duplicate "who" is ignored.
    const std::vector<Part> want{
        {ptDocType, "", ""},
        {ptStartTag, "r", ""},
        {ptText, "r", "Hi"},
        {ptText, "r", "World"},
        {ptText, "r", ","},
        {ptStartTag, "b", ","},
        {ptText, "b", "bold &"},
        {ptText, "b", "World"},
        {ptEndTag, "b", "World"},
        {ptText, "b", "end"},
        {ptEndTag, "r", "end"}};
    EXPECT_EQ(parts, want);

    TXmlParser p;
    p.LoadFromBuffer("<!DOCTYPE r [<!ENTITY who 'World'><!ENTITY charref 'x&#38;#65;y'><!ENTITY utf '&#xE9;'>]>"
                     "<r a='Hello, &who;!' c='&charref;' u='&utf;' n='&amp;who;'/>");
    ASSERT_TRUE(p.Scan());
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.Attributes().Value("a"), "Hello, World!");
    // The declaration turns "&#38;" into "&"; the replacement text is read again where
    // the entity is used, as XML has it.
    EXPECT_EQ(p.Attributes().Value("c"), "xAy");
    // A character reference in an entity value yields UTF-8, so U+00E9 arrives as two bytes.
    EXPECT_EQ(p.Attributes().Value("u"), "\xC3\xA9");
    // &amp; is decoded once. The "&who;" it produces is not expanded again.
    EXPECT_EQ(p.Attributes().Value("n"), "&who;");
    EXPECT_EQ(p.Entities().Find("charref")->Value, "x&#65;y");
}

TEST(XmlDtd, ParameterEntities)
{
    TXmlParser p;
    p.LoadFromBuffer("<!DOCTYPE r [\n"
                     "<!ENTITY % part 'abc'>\n"
                     "<!ENTITY joined 'x%part;y'>\n"
                     "<!ENTITY % decls \"<!ENTITY fromPe 'made by a parameter entity'><!ATTLIST r d CDATA 'dflt'>\">\n"
                     "%decls;\n"
                     "%undeclared;\n"
                     "]><r/>");
    ASSERT_TRUE(p.Scan());
    // Only "part" and "decls" are recorded; the reference to an undeclared parameter entity adds
    // nothing.
    EXPECT_EQ(p.ParEntities().Count(), 2u);
    // A parameter reference inside a general entity's literal is replaced when the declaration is
    // read.
    EXPECT_EQ(p.Entities().Value("joined"), "xabcy");
    // Referencing %decls; in the subset parses its replacement as declarations. That adds both an
    // entity and an attribute default for r.
    EXPECT_EQ(p.Entities().Value("fromPe"), "made by a parameter entity");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.Attributes().Value("d"), "dflt");
}

TEST(XmlDtd, UnparsedAndExternalEntityDeclarations)
{
    TXmlParser p;
    p.LoadFromBuffer("<!DOCTYPE r [<!ENTITY logo SYSTEM 'logo.bmp' NDATA bmp>"
                     "<!ENTITY ext PUBLIC '-//ext' 'ext.xml'>]><r>[&ext;]</r>");
    ASSERT_TRUE(p.Scan());
    const TEntityDef *logo = p.Entities().Find("logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->SystemId, "logo.bmp");
    EXPECT_EQ(logo->NotationName, "bmp");
    EXPECT_EQ(p.Entities().Find("ext")->PublicId, "-//ext");
    // A document from memory has no folder: its external entities give nothing.
    const auto rest = Collect(p);
    // What remains after the declaration: the start tag of r, its text and its end tag. The
    // reference to ext leaves just the brackets.
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[1].content, "[]");
}

// Overrides the declaration hook. It counts each reported kind and records "element.attribute" for
// every attribute definition, in the order reported.
class CountingParser : public TXmlParser {
public:
    std::map<TDtdDeclKind, int> seen;
    std::vector<std::string> attDefs;
    void DtdElementFound(const TDtdElementRec &r) override
    {
        ++seen[r.Kind];
        if (r.Kind == ddAttDef)
            attDefs.push_back(r.ElemDef->Name + "." + r.AttrDef->Name);
    }
};

// Ten attribute definitions are reported, not eleven written: the ignored second "action" does not
// reach the hook. "late.x" comes last because the hooks follow document order.
TEST(XmlDtd, EveryDeclarationIsReported)
{
    CountingParser p;
    p.LoadFromBuffer(std::string(kSkinDtd) + "<skin/>");
    Collect(p);
    const std::map<TDtdDeclKind, int> want{
        {ddElement, 4}, {ddAttDef, 10}, {ddNotation, 2}, {ddComment, 1}, {ddPI, 1}, {ddDocType, 1}};
    EXPECT_EQ(p.seen, want);
    EXPECT_EQ(p.attDefs.front(), "button.action");
    EXPECT_EQ(p.attDefs.back(), "late.x");

    // The declaration is read once: a second pass jumps over it.
    p.seen.clear();
    p.StartScan();
    // The second pass still gives the declaration and the empty tag, but the hook stays silent.
    // The lists built in the first pass serve both passes.
    EXPECT_EQ(Collect(p).size(), 2u);
    EXPECT_TRUE(p.seen.empty());
}

// Past a few dozen nodes the lists switch to a hash index; order and lookups must not
// change with it.
TEST(XmlDtd, LargeDeclarationLists)
{
    const int n = 300;
    std::string doc = "<!DOCTYPE r [<!ATTLIST a";
    // Declared from x299 down to x0. The ascending order checked below therefore comes from
    // sorting, not insertion.
    for (int i = n; i-- > 0;)
        doc += " x" + std::to_string(i) + " CDATA 'v" + std::to_string(i) + "'";
    // A duplicate declared after 300 others must still be ignored once lookups go through the
    // index; the check comes at the end of the declarations block.
    doc += " x7 CDATA 'second'>";
    for (int i = n; i-- > 0;)
        doc += "<!ENTITY e" + std::to_string(i) + " '" + std::to_string(i) + "'>";
    doc += "<!ENTITY e7 'second'>]><a x5='own'/>";
    TXmlParser p;
    p.LoadFromBuffer(doc);
    ASSERT_TRUE(p.Scan());
    const TElemDef &a = *p.Elements().Find("a");
    ASSERT_EQ(a.Count(), static_cast<size_t>(n));
    // Names compare as strings, so x1 < x10 < x100 < x2.
    for (size_t i = 1; i < a.Count(); ++i)
        ASSERT_LT(a[i - 1].Name, a[i].Name);
    ASSERT_EQ(p.Entities().Count(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(p.Entities().Value("e" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(a.Find("x7")->Value, "v7");

    ASSERT_TRUE(p.Scan());
    const TAttrList &attrs = p.Attributes();
    // 299 defaults plus the tag's own x5. The written value replaces the default rather than being
    // added beside it.
    ASSERT_EQ(attrs.Count(), static_cast<size_t>(n));
    EXPECT_EQ(attrs.Value("x5"), "own");
    EXPECT_EQ(attrs.Find("x5")->ValueKind, vkNormal);
    EXPECT_EQ(attrs.Value("x299"), "v299");
    EXPECT_EQ(attrs.Find("x299")->ValueKind, vkDefault);
    for (size_t i = 1; i < attrs.Count(); ++i)
        ASSERT_LT(attrs[i - 1].Name, attrs[i].Name);
}

TEST(XmlDtd, MalformedDeclarationsAreSkipped)
{
    const char *docs[] = {
        "<!DOCTYPE",
        "<!DOCTYPE r [",
        "<!DOCTYPE r [<!ELEMENT",
        "<!DOCTYPE r [<!ATTLIST a b (x|y",
        "<!DOCTYPE r [<!ATTLIST a b CDATA #FIXED>]><a/>",
        "<!DOCTYPE r [<!ENTITY e 'unclosed]><r/>",
        "<!DOCTYPE r [<!ENTITY % e SYSTEM>%e;%;%]><r/>",
        "<!DOCTYPE r [<!NOTATION>]>",
        "<!DOCTYPE r [ junk ) ( | ]><r/>",
        "<!DOCTYPE r SYSTEM 'unclosed",
        "<!DOCTYPE r PUBLIC>",
    };
    for (const char *doc : docs) {
        TXmlParser p;
        p.LoadFromBuffer(doc);
        // Every truncated or broken declaration must end the scan. At most three parts come out:
        // the declaration and a tag or two. Collect's limit stops a runaway loop from hanging the
        // test.
        EXPECT_LE(Collect(p).size(), 3u) << doc;
    }
}

} // namespace
