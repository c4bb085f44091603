// The pull parser: part recognition, references, attributes, text, encodings and
// malformed documents. The document type declaration and hostile documents are in
// LibXmlParserDtd_test.cpp.
#include <gtest/gtest.h>

#include "common/LibXmlParser.h"
#include "tests/common/LibXmlParserParts.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;
using namespace xmltest;

namespace {

struct PartsCase {
    const char *what;
    std::string doc;
    std::vector<Part> parts;
};

// Lets gtest print a case by its description instead of by its bytes.
void PrintTo(const PartsCase &c, std::ostream *os)
{
    *os << c.what;
}

class ScanParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(ScanParts, GivesTheseParts)
{
    EXPECT_EQ(PartsOf(GetParam().doc), GetParam().parts) << GetParam().what;
}

// A part's name and content carry over from the part before when the new part sets none. That is
// why the comment shows the PI's name and content, and the empty tag shows the CDATA text.
INSTANTIATE_TEST_SUITE_P(
    Recognition, ScanParts,
    ::testing::Values(
        PartsCase{"every kind of part in document order",
                  "<?xml version='1.0'?><?style a='1'?><!-- note --><!DOCTYPE skin>"
                  "<skin><![CDATA[ <raw> ]]><button/>text</skin>",
                  {{ptProlog, "", ""}, {ptPI, "style", " a='1'"}, {ptComment, "style", " a='1'"},
                   {ptDocType, "", ""}, {ptStartTag, "skin", ""}, {ptCData, "skin", " <raw> "},
                   {ptEmptyTag, "button", " <raw> "}, {ptText, "button", "text"},
                   {ptEndTag, "skin", "text"}}},
        PartsCase{"<?xml needs whitespace after it to be the prolog",
                  "<?xml?><?xmlish x?>",
                  {{ptPI, "xml", ""}, {ptPI, "xmlish", " x"}}},
        PartsCase{"<!-- wins over a tag, <!DOCTYPE and <![CDATA[ are not tags",
                  "<!--a--><!DOCTYPEx><![CDATA[c]]><!other>",
                  {{ptComment, "", ""}, {ptDocType, "", ""}, {ptCData, "", "c"},
                   {ptStartTag, "!other", "c"}}},
        PartsCase{"end tag, empty tag with and without space",
                  "<a></a><b/><c />",
                  {{ptStartTag, "a", ""}, {ptEndTag, "a", ""}, {ptEmptyTag, "b", ""},
                   {ptEmptyTag, "c", ""}}},
        PartsCase{"whitespace-only text between tags is not reported",
                  "<a>\n  \t<b/>\r\n</a>",
                  {{ptStartTag, "a", ""}, {ptEmptyTag, "b", ""}, {ptEndTag, "a", ""}}},
        PartsCase{"text is trimmed and its whitespace runs become one space",
                  "<a>  one \t\n two   three  </a>",
                  {{ptStartTag, "a", ""}, {ptText, "a", "one two three"}, {ptEndTag, "a", "one two three"}}},
        PartsCase{"a name may start with a UTF-8 letter",
                  "<été/><_x/><:y/>",
                  {{ptEmptyTag, "été", ""}, {ptEmptyTag, "_x", ""}, {ptEmptyTag, ":y", ""}}},
        PartsCase{"an unclosed comment runs to the end", "<a/><!-- never closed <b/>",
                  {{ptEmptyTag, "a", ""}, {ptComment, "a", ""}}},
        PartsCase{"an unclosed processing instruction runs to the end", "<?pi some <b/>",
                  {{ptPI, "pi", " some <b/>"}}},
        PartsCase{"an unclosed tag runs to the end", "<a b='1'", {{ptStartTag, "a", ""}}},
        PartsCase{"an unclosed quote runs to the end", "<a b='1>text<c/>", {{ptStartTag, "a", ""}}},
        PartsCase{"an unclosed CDATA section runs to the end", "<![CDATA[ab<c/>",
                  {{ptCData, "", "ab<c/>"}}},
        PartsCase{"a document of whitespace only has no parts", " \t\r\n  ", {}},
        PartsCase{"an empty document has no parts", "", {}}));

TEST(XmlParser, ZeroByteEndsTheDocument)
{
    // Thirteen bytes with a zero at index 8. Nothing after it is parsed.
    const std::string doc("<a/>text\0<b/>", 13);
    EXPECT_EQ(PartsOf(doc), (std::vector<Part>{{ptEmptyTag, "a", ""}, {ptText, "a", "text"}}));

    TempDir dir;
    writeFile(dir / "zero.xml", doc);
    TXmlParser p;
    ASSERT_TRUE(p.LoadFromFile(dir / "zero.xml"));
    // The loaded buffer is one byte longer than the file: a zero is appended after the file's
    // bytes.
    EXPECT_EQ(p.DocSize(), doc.size() + 1);
    EXPECT_EQ(Collect(p).size(), 2u);
}

TEST(XmlParser, PositionsOfAPart)
{
    TXmlParser p;
    p.LoadFromBuffer("<!-- c --><a x='>'>t</a>");
    const char *doc = p.DocBuffer();
    struct Want {
        TPartType type;
        ptrdiff_t start, end;
    };
    // PartEnd is inclusive. The start tag spans 10 to 18, since the ">" inside its quoted value at
    // 16 does not end it. The one-character text starts and ends at 19.
    for (const Want &w : {Want{ptComment, 0, 9}, Want{ptStartTag, 10, 18}, Want{ptText, 19, 19},
                          Want{ptEndTag, 20, 23}}) {
        ASSERT_TRUE(p.Scan());
        EXPECT_EQ(p.PartType(), w.type);
        EXPECT_EQ(p.PartStart() - doc, w.start) << CPartTypeName[w.type];
        EXPECT_EQ(p.PartEnd() - doc, w.end) << CPartTypeName[w.type];
    }
    EXPECT_FALSE(p.Scan());
    // Scanning past the end keeps returning false.
    EXPECT_FALSE(p.Scan());
}

TEST(XmlParser, StartScanReadsTheDocumentAgain)
{
    TXmlParser p;
    p.LoadFromBuffer("<!DOCTYPE r [<!ENTITY e 'E'>]><r a='&e;'>&e;</r>");
    const auto first = Collect(p);
    p.StartScan();
    // StartScan resets the current part to ptNone. The replay gives the same four parts, entity
    // expansion included.
    EXPECT_EQ(p.PartType(), ptNone);
    EXPECT_EQ(Collect(p), first);
    EXPECT_EQ(first.size(), 4u);
}

TEST(XmlParser, FilesThatCannotBeRead)
{
    TempDir dir;
    TXmlParser p;
    EXPECT_FALSE(p.LoadFromFile(dir / "missing.xml"));
    EXPECT_FALSE(p.Scan());
    // A directory cannot be loaded either. After a failed load, Scan has nothing to read.
    EXPECT_FALSE(p.LoadFromFile(dir.path().string()));
    EXPECT_FALSE(p.Scan());
    writeFile(dir / "ok.xml", std::string("<a/>"));
    EXPECT_TRUE(p.LoadFromFile(dir / "ok.xml"));
    EXPECT_EQ(p.Source(), (dir / "ok.xml").string());
    // Four bytes of file plus the appended zero.
    EXPECT_EQ(p.DocSize(), 5u);
    EXPECT_TRUE(p.Scan());
}

// ---- References in text ------------------------------------------------------------

struct TextCase {
    const char *body;
    std::string text;
};

class TextReferences : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextReferences, Decode)
{
    TXmlParser p;
    p.LoadFromBuffer(std::string("<r>") + GetParam().body + "</r>");
    // The first Scan is the start tag <r>; the second is its text.
    ASSERT_TRUE(p.Scan());
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartType(), ptText) << GetParam().body;
    EXPECT_EQ(p.PartContent(), GetParam().text) << GetParam().body;
}

// Character references become UTF-8 of two, three or four bytes. A surrogate or a value past
// U+10FFFF becomes U+FFFD. Each malformed numeric reference leaves one space. Decoded output is
// not read again. An undeclared name loses its "&" and ";", and a bare "&" is dropped. Spaces made
// by references are collapsed like written ones.
INSTANTIATE_TEST_SUITE_P(
    XmlParser, TextReferences,
    ::testing::Values(
        TextCase{"a &amp; b", "a & b"},
        TextCase{"&lt;&gt;&apos;&quot;", "<>'\""},
        TextCase{"&#65;&#x42;&#X43;", "ABC"},
        TextCase{"&#233; &#x20AC; &#x1F600;", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        TextCase{"&#xD800;|&#x110000;", "\xEF\xBF\xBD|\xEF\xBF\xBD"},
        TextCase{"a&#zz;b&#x;c&#99999999999;d", "a b c d"},
        TextCase{"one pass: &amp;#65; &amp;amp;", "one pass: &#65; &amp;"},
        TextCase{"an &undeclared; name", "an undeclared name"},
        TextCase{"no semicolon & after", "no semicolon after"},
        TextCase{"x &#32;&#32; y", "x y"}));

// ---- Attributes ----------------------------------------------------------------------

TEST(XmlParserAttributes, ReadByNameFromAnEmptyTag)
{
    TXmlParser p;
    // Names are case-sensitive, and either quote may hold the other kind.
    p.LoadFromBuffer("<button action=\"decka_play\" x='10' Y=\"20\" hint='say \"go\"' q=\"it's\"/>");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartType(), ptEmptyTag);
    EXPECT_EQ(p.PartName(), "button");
    const TAttrList &a = p.Attributes();
    EXPECT_EQ(a.Value("action"), "decka_play");
    EXPECT_EQ(a.Value("x"), "10");
    EXPECT_EQ(a.Value("Y"), "20");
    EXPECT_EQ(a.Value("y"), "");
    EXPECT_EQ(a.Value("hint"), "say \"go\"");
    EXPECT_EQ(a.Value("q"), "it's");
    EXPECT_EQ(a.Value("missing"), "");
    // After sorting, a[0] is "Y", since upper case sorts first. Without a DTD every attribute is
    // vkNormal and atUnknown.
    EXPECT_EQ(a[0].ValueKind, vkNormal);
    EXPECT_EQ(a[0].AttrType, atUnknown);
    EXPECT_FALSE(p.Scan());
}

TEST(XmlParserAttributes, QuotedValueMayHoldGreaterThan)
{
    TXmlParser p;
    p.LoadFromBuffer("<t hint=\"A -> B\" tip='x>y' end=\"1\">after</t>");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartType(), ptStartTag);
    EXPECT_EQ(p.Attributes().Value("hint"), "A -> B");
    EXPECT_EQ(p.Attributes().Value("tip"), "x>y");
    EXPECT_EQ(p.Attributes().Value("end"), "1");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartType(), ptText);
    EXPECT_EQ(p.PartContent(), "after");
}

TEST(XmlParserAttributes, SortedByNameAndTheLaterDuplicateFirst)
{
    TXmlParser p;
    p.LoadFromBuffer("<t b='1' a='2' B='3' b='4' _='5'/>");
    ASSERT_TRUE(p.Scan());
    const TAttrList &a = p.Attributes();
    std::vector<std::pair<std::string, std::string>> got;
    for (size_t i = 0; i < a.Count(); ++i)
        got.emplace_back(a[i].Name, a[i].Value);
    // Byte order puts "B" (0x42) before "_" (0x5F) before lower case. Both "b" entries are kept,
    // the later one first, so Value("b") finds "4".
    const std::vector<std::pair<std::string, std::string>> want{
        {"B", "3"}, {"_", "5"}, {"a", "2"}, {"b", "4"}, {"b", "1"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(a.Value("b"), "4");
}

TEST(XmlParserAttributes, ManyAttributesKeepTheSameOrderRule)
{
    std::string doc = "<t";
    // Names n0 to n99 each appear three times, so every name has three duplicates to order.
    for (int i = 0; i < 300; ++i)
        doc += " n" + std::to_string(i % 100) + "='" + std::to_string(i) + "'";
    doc += "/>";
    TXmlParser p;
    p.LoadFromBuffer(doc);
    ASSERT_TRUE(p.Scan());
    const TAttrList &a = p.Attributes();
    ASSERT_EQ(a.Count(), 300u);
    for (size_t i = 1; i < a.Count(); ++i) {
        ASSERT_LE(a[i - 1].Name, a[i].Name);
        if (a[i - 1].Name == a[i].Name) { // the later one first
            ASSERT_GT(std::stoi(a[i - 1].Value), std::stoi(a[i].Value));
        }
    }
    // n7 is written with 7, 107 and 207. The latest, 207, comes first and is what Value returns.
    EXPECT_EQ(a.Value("n7"), "207");
}

struct AttrCase {
    const char *tag;
    const char *name;
    std::string value;
};

class AttributeValues : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AttributeValues, Normalize)
{
    TXmlParser p;
    p.LoadFromBuffer(GetParam().tag);
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.Attributes().Value(GetParam().name), GetParam().value) << GetParam().tag;
}

// In attributes, an undeclared reference and a bare "&" stay as written. Tab, newline and CR each
// become one space, but runs of spaces are not collapsed. An attribute with no value reads as "".
// The prolog and PIs expose their pseudo-attributes the same way.
INSTANTIATE_TEST_SUITE_P(
    XmlParser, AttributeValues,
    ::testing::Values(
        AttrCase{"<t v='a &amp; b'/>", "v", "a & b"},
        AttrCase{"<t v='&lt;&gt;&apos;&quot;'/>", "v", "<>'\""},
        AttrCase{"<t v='&#65;&#x42;'/>", "v", "AB"},
        AttrCase{"<t v='&amp;#65;'/>", "v", "&#65;"},
        AttrCase{"<t v='&#233;&#x20AC;'/>", "v", "\xC3\xA9\xE2\x82\xAC"},
        AttrCase{"<t v='[&#;]'/>", "v", "[ ]"},
        AttrCase{"<t v='[&#xzz;]'/>", "v", std::string("[\0]", 3)},
        AttrCase{"<t v='&nope; & &x'/>", "v", "&nope; & &x"},
        AttrCase{"<t v='a\tb\nc\rd  e '/>", "v", "a b c d  e "},
        AttrCase{"<t v= 'spaces around' />", "v", "spaces around"},
        AttrCase{"<t flag/>", "flag", ""},
        AttrCase{"<?xml version='1.0' encoding='UTF-8'?>", "encoding", "UTF-8"},
        AttrCase{"<?target k='v'?>", "k", "v"}));

TEST(XmlParserAttributes, FlagWithoutValueBeforeSlashMakesAnEmptyTag)
{
    // The slash makes an empty tag even after a valueless attribute, or with spaces between "/"
    // and ">".
    const auto parts = PartsOf("<input disabled/><b x='1' / >");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].type, ptEmptyTag);
    EXPECT_EQ(parts[1].type, ptEmptyTag);
}

// ---- Encodings -------------------------------------------------------------------------

struct EncodingCase {
    const char *what;
    std::string prolog;
    std::string body;
    std::string text;
    std::string curEncoding;
};

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encodings, TextArrivesAsUtf8)
{
    const EncodingCase &c = GetParam();
    TXmlParser p;
    // The same body goes into an attribute, a CDATA section and text, and all three must convert
    // alike.
    p.LoadFromBuffer(c.prolog + "<r a='" + c.body + "'><![CDATA[" + c.body + "]]>" + c.body + "</r>");
    std::vector<std::string> texts;
    while (p.Scan()) {
        if (p.PartType() == ptText || p.PartType() == ptCData)
            texts.push_back(p.PartContent());
        else if (p.PartType() == ptStartTag)
            texts.push_back(p.Attributes().Value("a"));
    }
    EXPECT_EQ(texts, std::vector<std::string>(3, c.text)) << c.what;
    EXPECT_EQ(p.CurEncoding(), c.curEncoding) << c.what;
}

// CurEncoding is the declared name in upper case, or "" without a prolog. Without a prolog the
// text is kept when it is valid UTF-8 and is otherwise read as code page 1252. In the overlong
// case, "\xC0\xAF", the surrogate and the too-large form each turn every byte into U+FFFD: 2 + 3 +
// 4 = 9, while the valid four-byte character after them survives.
INSTANTIATE_TEST_SUITE_P(
    XmlParser, Encodings,
    ::testing::Values(
        EncodingCase{"UTF-8 passes through", "<?xml version='1.0' encoding='utf-8'?>",
                     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "UTF-8"},
        EncodingCase{"a prolog without encoding means UTF-8", "<?xml version='1.0'?>",
                     "\xC3\xA9", "\xC3\xA9", "UTF-8"},
        EncodingCase{"no prolog, valid UTF-8: passes through", "", "\xC3\x89" "A", "\xC3\x89" "A", ""},
        EncodingCase{"no prolog, not UTF-8: code page 1252", "", "\xC9\x80\xFF",
                     "\xC3\x89\xE2\x82\xAC\xC3\xBF", ""},
        EncodingCase{"declared UTF-8: stray and cut bytes become U+FFFD", "<?xml version='1.0' encoding='UTF-8'?>",
                     "a\xE9" "b\xFF\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD", "UTF-8"},
        EncodingCase{"declared UTF-8: overlong forms, surrogates and past U+10FFFF are refused",
                     "<?xml version='1.0'?>", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xF0\x9F\x8E\xB5",
                     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                     "\xF0\x9F\x8E\xB5",
                     "UTF-8"},
        EncodingCase{"Latin-1 becomes UTF-8", "<?xml version='1.0' encoding='ISO-8859-1'?>",
                     "\xE9\x80\x41", "\xC3\xA9\xE2\x82\xAC" "A", "ISO-8859-1"},
        EncodingCase{"code page 1252 becomes UTF-8", "<?xml version='1.0' encoding='windows-1252'?>",
                     "\x93\x81\x94", "\xE2\x80\x9C\xC2\x81\xE2\x80\x9D", "WINDOWS-1252"},
        EncodingCase{"ISO-8859-15 has the euro sign where Latin-1 has the currency sign",
                     "<?xml version='1.0' encoding='ISO-8859-15'?>", "\xA4\xBC\xC9",
                     "\xE2\x82\xAC\xC5\x92\xC3\x89", "ISO-8859-15"},
        EncodingCase{"US-ASCII with bytes above 127 is read as code page 1252",
                     "<?xml version='1.0' encoding='US-ASCII'?>", "DECK LEER \xC4\xD6\xDC",
                     "DECK LEER \xC3\x84\xC3\x96\xC3\x9C", "US-ASCII"},
        EncodingCase{"KOI8-R through the C library's converters", "<?xml version='1.0' encoding='KOI8-R'?>",
                     "\xC1\xF0", "\xD0\xB0\xD0\x9F", "KOI8-R"},
        EncodingCase{"a byte an encoding does not define becomes U+FFFD",
                     "<?xml version='1.0' encoding='ISO-8859-7'?>", "\xE1\xAE" "b", "\xCE\xB1\xEF\xBF\xBD" "b",
                     "ISO-8859-7"},
        EncodingCase{"an unknown encoding is read as undeclared text", "<?xml version='1.0' encoding='X-NONE'?>",
                     "\xC9", "\xC3\x89", "X-NONE"},
        EncodingCase{"UTF-16 cannot be declared by an 8-bit prolog: read as undeclared",
                     "<?xml version='1.0' encoding='UTF-16'?>", "\xC3\x89", "\xC3\x89", "UTF-16"}));

TEST(XmlParser, PrologFields)
{
    TXmlParser p;
    p.LoadFromBuffer("<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?><r/>");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartType(), ptProlog);
    EXPECT_EQ(p.Version(), "1.0");
    // Encoding keeps the declared spelling; CurEncoding holds the upper-cased name.
    EXPECT_EQ(p.Encoding(), "iso-8859-1");
    EXPECT_TRUE(p.Standalone());
    EXPECT_EQ(p.CurEncoding(), "ISO-8859-1");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartName(), "r");

    // A new document does not inherit the last one's encoding.
    p.LoadFromBuffer("<r a='\xC3\xA9'/>");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.Attributes().Value("a"), "\xC3\xA9");
    EXPECT_FALSE(p.Standalone());
}

TEST(XmlParser, WithoutNormalizeTextKeepsItsWhitespace)
{
    TXmlParser p;
    p.LoadFromBuffer("<a>  x \n y </a>");
    // Normalize is a public switch, and here it is set after loading but before the first Scan.
    p.Normalize = false;
    ASSERT_TRUE(p.Scan());
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartContent(), "  x \n y ");
}

// Document text goes through TranslateEncoding run by run; what a character reference
// gives is already UTF-8 and does not.
class ShoutingParser : public TXmlParser {
public:
    // Appends to Dest without clearing it, upper-casing ASCII letters. Any text passed through it
    // shows in capitals.
    void TranslateEncoding(std::string_view Source, std::string &Dest) override
    {
        for (char c : Source)
            Dest += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
};

TEST(XmlParser, TranslateEncodingSeesDocumentTextOnly)
{
    ShoutingParser p;
    p.LoadFromBuffer("<t v='ab&#99;d'>ef&#103;h<![CDATA[ij]]></t>");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartName(), "t");
    // "ab" and "d" are translated separately, while the "c" from &#99; is not.
    EXPECT_EQ(p.Attributes().Value("v"), "ABcD");
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.PartContent(), "EFgH");
    ASSERT_TRUE(p.Scan());
    // CDATA content goes through TranslateEncoding as well.
    EXPECT_EQ(p.PartContent(), "IJ");
}

TEST(XmlParser, NameTables)
{
    // Each name table is indexed by its enum's values.
    EXPECT_STREQ(CPartTypeName[ptProlog], "XML Prolog");
    EXPECT_STREQ(CPartTypeName[ptDocType], "DTD Declaration");
    EXPECT_STREQ(CPartTypeName[ptCData], "CDATA");
    EXPECT_STREQ(CDefaultKindName[dkFixed], "Fixed");
    EXPECT_STREQ(CValueKindName[vkDefault], "Default");
    EXPECT_STREQ(CElemContentName[ecChildsOnly], "Childs only");
    EXPECT_STREQ(CAttrTypeName[atNmTokens], "NMTOKENS");
    EXPECT_STREQ(CAttrTypeName[atEnumeration], "Enumeration");
}

} // namespace
