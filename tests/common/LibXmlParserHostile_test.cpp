// Documents from outside: entity bombs and recursion must end with bounded output, and
// external entities may read only regular files inside the document's own folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/LibXmlParser.h"
#include "tests/common/LibXmlParserParts.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;
using namespace xmltest;
namespace fs = std::filesystem;

namespace {

// What a whole scan gives, without keeping every part.
struct Totals {
    size_t parts = 0;
    size_t textBytes = 0;
    size_t attrBytes = 0;
    std::string text; // the first kilobytes of text, joined
};

// Sums the text of every text part and the attribute values of start and empty tags. Text is kept
// only while the joined string is under 4096 bytes; the last part added may pass that.
Totals ScanAll(TXmlParser &p)
{
    Totals t;
    while (p.Scan()) {
        ++t.parts;
        if (p.PartType() == ptText) {
            t.textBytes += p.PartContent().size();
            if (t.text.size() < 4096)
                t.text += p.PartContent();
        }
        if (p.PartType() == ptStartTag || p.PartType() == ptEmptyTag)
            for (size_t i = 0; i < p.Attributes().Count(); ++i)
                t.attrBytes += p.Attributes()[i].Value.size();
    }
    return t;
}

Totals ScanAll(std::string_view doc)
{
    TXmlParser p;
    p.LoadFromBuffer(doc);
    return ScanAll(p);
}

// Ten levels of ten references each: 10^9 copies of "lol" if nothing stopped it.
std::string LaughsDtd()
{
    std::string dtd = "<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        dtd += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            dtd += "&lol" + std::to_string(level - 1) + ";";
        dtd += "\">\n";
    }
    return dtd + "]>";
}

TEST(XmlHostile, BillionLaughsInTextIsCut)
{
    // Ten levels of ten references would be 10^9 copies. The output is capped at
    // kMaxExpandedBytes, but the text before the cut is kept, so it starts with "lollol".
    const Totals t = ScanAll(LaughsDtd() + "<lolz>&lol9;</lolz>");
    EXPECT_GT(t.textBytes, 0u);
    EXPECT_LE(t.textBytes, TXmlParser::kMaxExpandedBytes);
    EXPECT_EQ(t.text.substr(0, 6), "lollol");
}

TEST(XmlHostile, BillionLaughsInAnAttributeIsCut)
{
    // All three attributes together stay under one cap. The scan still reaches the second tag:
    // declaration plus two empty tags make three parts.
    const Totals t = ScanAll(LaughsDtd() + "<lolz a='&lol9;' b='&lol9;'/><x c='&lol9;'/>");
    EXPECT_GT(t.attrBytes, 0u);
    EXPECT_LE(t.attrBytes, TXmlParser::kMaxExpandedBytes);
    EXPECT_EQ(t.parts, 3u);
}

TEST(XmlHostile, QuadraticBlowUpIsCut)
{
    // Each &big; is 100000 bytes. 2000 of them in the attribute and 2000 in the text would be 200
    // MB each from a document of about 100 KB.
    std::string doc = "<!DOCTYPE r [<!ENTITY big '" + std::string(100000, 'x') + "'>]><r a='";
    for (int i = 0; i < 2000; ++i)
        doc += "&big;";
    doc += "'>";
    for (int i = 0; i < 2000; ++i)
        doc += "&big;";
    doc += "</r>";
    const Totals t = ScanAll(doc);
    EXPECT_LE(t.attrBytes + t.textBytes, TXmlParser::kMaxExpandedBytes);
}

TEST(XmlHostile, ParameterEntityBombIsCut)
{
    std::string dtd = "<!DOCTYPE r [<!ENTITY % p0 '0123456789'>";
    for (int level = 1; level <= 9; ++level) {
        dtd += "<!ENTITY % p" + std::to_string(level) + " '";
        for (int i = 0; i < 10; ++i)
            dtd += "%p" + std::to_string(level - 1) + ";";
        dtd += "'>";
    }
    dtd += "<!ENTITY g '%p9;'>]><r a='&g;'>&g;</r>";
    TXmlParser p;
    p.LoadFromBuffer(dtd);
    const Totals t = ScanAll(p);
    // The cap applies to a parameter entity's stored value, too. p9 would reach 10^10 bytes at
    // declaration time.
    EXPECT_LE(p.ParEntities().Find("p9")->Value.size(), TXmlParser::kMaxExpandedBytes);
    EXPECT_LE(t.attrBytes + t.textBytes, TXmlParser::kMaxExpandedBytes);
}

struct RecursionCase {
    const char *what;
    const char *dtd;
    const char *text;  // the text of <r> joined
    const char *value; // its attribute
};

class EntityRecursion : public ::testing::TestWithParam<RecursionCase> {};

TEST_P(EntityRecursion, IsRefused)
{
    const RecursionCase &c = GetParam();
    TXmlParser p;
    // The same reference sits in the text and in the attribute, bracketed so that an empty
    // expansion still shows.
    p.LoadFromBuffer(std::string("<!DOCTYPE r [") + c.dtd + "]><r a='[&a;]'>[&a;]</r>");
    const Totals t = ScanAll(p);
    EXPECT_EQ(t.text, c.text) << c.what;
    // Restarts so that the second part, the start tag of r, can be read for its attribute.
    p.StartScan();
    ASSERT_TRUE(p.Scan());
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.Attributes().Value("a"), c.value) << c.what;
}

// A reference that would re-enter an entity already being expanded gives nothing, but the text
// around it stays. In an attribute, markup from an entity is not parsed, so "<i v=...>" appears
// literally with its inner references removed. A recursive parameter entity does not stop later
// declarations: a is still declared as "ok".
INSTANTIATE_TEST_SUITE_P(
    XmlHostile, EntityRecursion,
    ::testing::Values(
        RecursionCase{"self reference", "<!ENTITY a 'x&a;y'>", "[xy]", "[xy]"},
        RecursionCase{"mutual recursion", "<!ENTITY a '1&b;'><!ENTITY b '2&a;'>", "[12]", "[12]"},
        RecursionCase{"recursion through markup", "<!ENTITY a '<i v=\"&a;\">&a;</i>'>", "[]",
                      "[<i v=\"\"></i>]"},
        RecursionCase{"parameter entity recursion",
                      "<!ENTITY % p '%p;'><!ENTITY % q '%r;'><!ENTITY % r '%q;'>%p;%q;<!ENTITY a 'ok'>",
                      "[ok]", "[ok]"}));

TEST(XmlHostile, DeepNestingIsCut)
{
    std::string dtd = "<!DOCTYPE r [<!ENTITY e0 'bottom'>";
    for (int i = 1; i < 40; ++i)
        dtd += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
    // A chain 40 entities deep gives nothing at all, not a partial result, while 11 levels (e10
    // down to e0) still give "bottom". That is six bytes, in both text and attribute.
    const Totals deep = ScanAll(dtd + "]><r a='&e39;'>&e39;</r>");
    EXPECT_EQ(deep.text, "");
    EXPECT_EQ(deep.attrBytes, 0u);
    const Totals shallow = ScanAll(dtd + "]><r a='&e10;'>&e10;</r>");
    EXPECT_EQ(shallow.text, "bottom");
    EXPECT_EQ(shallow.attrBytes, 6u);
}

TEST(XmlHostile, ManyAmpersandsWithoutSemicolon)
{
    // A megabyte of "&" with no semicolon: each bare "&" is dropped, so the text is just "x".
    const Totals t = ScanAll("<r>" + std::string(1 << 20, '&') + "x</r>");
    EXPECT_EQ(t.text, "x");
}

// ---- External entities -----------------------------------------------------------------

class ExternalEntities : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The document's folder holds: a plain include, a file in a subfolder, a self-referencing
        // file and one a byte over kMaxExternalBytes. It also holds two symlinks, one leading
        // outside and one inside, plus a FIFO, which would block a reader that opens it.
        writeFile(dir / "inc.xml", std::string("<i>included</i>"));
        fs::create_directory(dir / "sub");
        writeFile(dir / "sub" / "inc2.xml", std::string("nested <?xml ok?>"));
        writeFile(dir / "self.xml", std::string("me&self;"));
        writeFile(dir / "big.xml", std::string(TXmlParser::kMaxExternalBytes + 1, 'b'));
        writeFile(outside / "secret.xml", std::string("SECRET"));
        fs::create_symlink(outside / "secret.xml", dir / "link.xml");
        fs::create_symlink(dir / "inc.xml", dir / "inlink.xml");
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    }

    // The texts and the attribute that an entity with this system id gives.
    std::pair<std::string, std::string> Use(const std::string &systemId, const std::string &entity = "e")
    {
        // Loading from a file gives the parser the folder that system ids are resolved against.
        // Both the text and attribute a of r use the entity, bracketed.
        writeFile(dir / "doc.xml", "<!DOCTYPE r [<!ENTITY " + entity + " SYSTEM '" + systemId +
                                       "'>]><r a='[&" + entity + ";]'>[&" + entity + ";]</r>");
        TXmlParser p;
        EXPECT_TRUE(p.LoadFromFile(dir / "doc.xml"));
        std::string text, attr;
        while (p.Scan()) {
            if (p.PartType() == ptText)
                text += p.PartContent();
            if (p.PartType() == ptStartTag && p.PartName() == "r")
                attr = p.Attributes().Value("a");
        }
        return {text, attr};
    }

    TempDir dir;
    // A separate folder, so "../" plus its name climbs out of dir.
    TempDir outside;
};

TEST_F(ExternalEntities, InsideTheFolderAreRead)
{
    // In text the included markup becomes an element, leaving the text "included". In the
    // attribute it stays literal. Backslashes, "." and ".." segments, a symlink that stays inside
    // and an absolute path into the folder all resolve. The self reference inside self.xml is
    // refused, leaving "me".
    EXPECT_EQ(Use("inc.xml"), std::make_pair(std::string("[included]"), std::string("[<i>included</i>]")));
    // The PI in inc2.xml is its own part, and the trailing space is trimmed, so only "nested" is
    // collected.
    EXPECT_EQ(Use("sub/inc2.xml").first, "[nested]");
    EXPECT_EQ(Use("sub\\inc2.xml").first, "[nested]");
    EXPECT_EQ(Use("./sub/../inc.xml").first, "[included]");
    EXPECT_EQ(Use("inlink.xml").first, "[included]");
    EXPECT_EQ(Use((dir / "inc.xml").string()).first, "[included]");
    EXPECT_EQ(Use("self.xml", "self"), std::make_pair(std::string("[me]"), std::string("[me]")));
}

TEST_F(ExternalEntities, OutsideTheFolderOrNotARegularFileGiveNothing)
{
    const std::string up = "../" + outside.path().filename().string() + "/secret.xml";
    // Each system id here must yield empty brackets: a climb out of the folder, an absolute path
    // outside, a symlink leading out, device files, the FIFO, an oversized file, a directory, a
    // missing file and a URL.
    for (const std::string &id : {up, (outside / "secret.xml").string(), std::string("link.xml"),
                                  std::string("/dev/zero"), std::string("/dev/urandom"), std::string("fifo"),
                                  std::string("big.xml"), std::string("sub"), std::string("missing.xml"),
                                  std::string("http://example.org/x.xml"), std::string("/etc/passwd")}) {
        EXPECT_EQ(Use(id), std::make_pair(std::string("[]"), std::string("[]"))) << id;
    }
}

TEST_F(ExternalEntities, ExternalSubset)
{
    // The external subset starts with a text declaration and ends with a reference to an
    // undeclared parameter entity. Neither must stop its declarations from being read.
    writeFile(dir / "skin.dtd", std::string("<?xml version='1.0'?>\n<!ATTLIST button x CDATA '7' y CDATA 'ext'>\n"
                                            "<!ENTITY fromDtd 'dtd text'>\n%pe;\n"));
    writeFile(dir / "doc.xml", std::string("<!DOCTYPE skin SYSTEM 'skin.dtd' [<!ATTLIST button y CDATA 'int'>]>"
                                           "<skin><button/>&fromDtd;</skin>"));
    TXmlParser p;
    ASSERT_TRUE(p.LoadFromFile(dir / "doc.xml"));
    std::string text;
    while (p.Scan()) {
        if (p.PartType() == ptEmptyTag) {
            EXPECT_EQ(p.Attributes().Value("x"), "7");
            EXPECT_EQ(p.Attributes().Value("y"), "int"); // the internal subset binds first
        }
        if (p.PartType() == ptText)
            text += p.PartContent();
    }
    EXPECT_EQ(text, "dtd text");

    writeFile(outside / "evil.dtd", std::string("<!ENTITY fromDtd 'SECRET'>"));
    writeFile(dir / "doc.xml", "<!DOCTYPE skin SYSTEM '../" + outside.path().filename().string() +
                                   "/evil.dtd'><skin>&fromDtd;</skin>");
    ASSERT_TRUE(p.LoadFromFile(dir / "doc.xml"));
    // The DTD outside the folder is not read, so fromDtd stays undeclared. An undeclared reference
    // in text gives its bare name.
    EXPECT_EQ(ScanAll(p).text, "fromDtd");
}

} // namespace
