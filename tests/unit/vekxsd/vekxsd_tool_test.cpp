// The vekxsd tool as a process on the loader corpus: the error stack
// with numbers, texts and locations, "SCHEMA loads" for each schema that
// loaded, exit status 0 or 1, and files read from the given folders only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "proc.h"
#include "test_tmp.h"

namespace {

const std::string kTool = MARLPOST_BIN_DIR "/vekxsd";
const std::string kCorpus = MARLPOST_SOURCE_DIR "/tests/unit/vekxsd/corpus/";

ProcResult Tool(const std::vector<std::string> &schemas)
{
    std::vector<std::string> argv = {kTool};
    for (const std::string &s : schemas) {
        argv.push_back("-s");
        argv.push_back(kCorpus + s);
    }
    return RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME});
}

// Each of the lines in the output, in their order.
void ExpectLinesInOrder(const std::string &out, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &l : lines) {
        size_t found = out.find(l, at);
        EXPECT_NE(found, std::string::npos) << l << "\n" << out;
        if (found != std::string::npos) at = found;
    }
}

TEST(VekxsdTool, PrintsTheStackAndWhatLoaded)
{
    const struct { std::vector<std::string> schemas; int status; std::vector<std::string> lines; } rows[] = {
        {{"fine.xsd"}, 0, {"fine.xsd loads"}},
        {{"two_names.xsd", "cycle_a.xsd"}, 0, {"two_names.xsd loads", "cycle_a.xsd loads"}},
        {{"foreign_element.xsd"}, 1,
         {"DEZ-00023: no schema is known for the namespace urn:f (file://", "foreign_element.xsd line 3)",
          "DEZ-00013: element f:x is not a schema element"}},
        {{"group_cycle.xsd", "fine.xsd"}, 1, {"DEZ-00169: ", "fine.xsd loads"}},
        {{"nothere.xsd"}, 1, {"DEZ-00017: "}},
        {{"two_length.xsd"}, 1, {"DEZ-00112: facet xs:length is given more than once"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.schemas[0]);
        ProcResult p = Tool(r.schemas);
        EXPECT_EQ(p.status, r.status) << p.out << p.err;
        ExpectLinesInOrder(p.out, r.lines);
    }
}

void Write(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

TEST(VekxsdTool, ReadsOnlyTheGivenFoldersAndTheirNeighbours)
{
    TEST_TMP_TEMPLATE(a, "vekxsdAXXXXXX");
    TEST_TMP_TEMPLATE(b, "vekxsdBXXXXXX");
    ASSERT_NE(mkdtemp(a), nullptr);
    ASSERT_NE(mkdtemp(b), nullptr);
    const std::string head = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>";
    Write(std::string(a) + "/near.xsd", head + "<xs:element name='N'/></xs:schema>");
    Write(std::string(b) + "/far.xsd", head + "<xs:element name='F'/></xs:schema>");
    Write(std::string(a) + "/main.xsd", head + "<xs:include schemaLocation='near.xsd'/></xs:schema>");
    Write(std::string(a) + "/away.xsd",
          head + "<xs:include schemaLocation='file://" + std::string(b) + "/far.xsd'/></xs:schema>");
    ProcResult p = RunProcess({kTool, "-s", std::string(a) + "/main.xsd"}, {"TAVRIN_HOME=" MARLPOST_HOME});
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    // A document of another folder is not read: the include is passed
    // over (its location is a hint), and what it declares is missing.
    Write(std::string(a) + "/f.xml", "<F/>");
    p = RunProcess({kTool, "-s", std::string(a) + "/away.xsd", std::string(a) + "/f.xml"}, {"TAVRIN_HOME=" MARLPOST_HOME});
    EXPECT_EQ(p.status, 1) << p.out << p.err;
    EXPECT_NE(p.out.find("away.xsd loads"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("DEZ-00021: element F is not declared"), std::string::npos) << p.out;
    p = RunProcess({kTool}, {"TAVRIN_HOME=" MARLPOST_HOME});
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.err.find("usage: vekxsd"), std::string::npos);
    for (const char *f : {"/near.xsd", "/main.xsd", "/away.xsd", "/f.xml"}) unlink((std::string(a) + f).c_str());
    unlink((std::string(b) + "/far.xsd").c_str());
    rmdir(a);
    rmdir(b);
}

}  // namespace

// Instances validated by the tool: against the schema given, or through
// the instance's own hints when no schema is given.
TEST(VekxsdTool, ValidatesInstances)
{
    TEST_TMP_TEMPLATE(d, "vekxsdIXXXXXX");
    ASSERT_NE(mkdtemp(d), nullptr);
    const std::string dir = d;
    Write(dir + "/p.xsd",
          "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
          "<xs:element name='R'><xs:complexType><xs:sequence>"
          "<xs:element name='A' minOccurs='0'><xs:simpleType><xs:restriction base='xs:string'>"
          "<xs:pattern value='a*ab'/></xs:restriction></xs:simpleType></xs:element>"
          "<xs:element name='B' minOccurs='0'><xs:simpleType><xs:restriction base='xs:string'>"
          "<xs:pattern value='a|ab'/></xs:restriction></xs:simpleType></xs:element>"
          "<xs:element name='I' type='xs:ID' minOccurs='0'/><xs:element name='J' type='xs:IDREFS' minOccurs='0'/>"
          "</xs:sequence></xs:complexType></xs:element></xs:schema>");
    const std::string xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";
    const struct { const char *name; std::string doc; bool given; int status; const char *line; } rows[] = {
        {"star.xml", "<R><A>aab</A></R>", true, 0, "star.xml validates"},
        {"alt.xml", "<R><B>ab</B></R>", true, 0, "alt.xml validates"},
        {"nomatch.xml", "<R><A>b</A></R>", true, 1, "DEZ-00333: value b does not match the pattern"},
        {"idref.xml", "<R><I>a</I><J>a b</J></R>", true, 1, "DEZ-00281: no ID b exists for this IDREF"},
        {"hint.xml", "<R" + xsi + " xsi:noNamespaceSchemaLocation='p.xsd'><A>aab</A></R>", false, 0, "hint.xml validates"},
        {"three.xml", "<R" + xsi + " xsi:schemaLocation='urn:a p.xsd urn:b'/>", false, 1, "DEZ-00235: "},
        {"nohint.xml", "<R><A>aab</A></R>", false, 1, "DEZ-00021: element R is not declared"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Write(dir + "/" + r.name, r.doc);
        std::vector<std::string> argv = {kTool};
        if (r.given) argv.insert(argv.end(), {"-s", dir + "/p.xsd"});
        argv.push_back(dir + "/" + r.name);
        ProcResult p = RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(p.status, r.status) << p.out << p.err;
        EXPECT_NE(p.out.find(r.line), std::string::npos) << p.out;
        unlink((dir + "/" + r.name).c_str());
    }
    unlink((dir + "/p.xsd").c_str());
    rmdir(d);
}

// A schema location that cannot be read (not there, of another folder, or
// of the network, which the tool never reads) is a hint passed over with
// warning 192, in a schema document and in an instance, on the tree road
// and on the event road alike; what only it would declare is then missing.
TEST(VekxsdTool, LocationsThatCannotBeReadArePassedOver)
{
    TEST_TMP_TEMPLATE(d, "vekxsdLXXXXXX");
    ASSERT_NE(mkdtemp(d), nullptr);
    const std::string dir = d;
    const std::string head = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'";
    Write(dir + "/p.xsd", head + "><xs:import namespace='urn:b' schemaLocation='file:///nonexistent/x.xsd'/>"
                                 "<xs:import namespace='urn:c' schemaLocation='http://127.0.0.1:9/none.xsd'/>"
                                 "<xs:include schemaLocation='gone.xsd'/><xs:element name='R'/></xs:schema>");
    const std::string xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";
    const struct { const char *name; std::string doc; int status; std::vector<std::string> lines; } rows[] = {
        {"file.xml", "<R" + xsi + " xsi:schemaLocation='urn:b file:///nonexistent/x.xsd' xsi:noNamespaceSchemaLocation='p.xsd'/>",
         0, {"DEZ-00192: the schema document at file:///nonexistent/x.xsd cannot be read and is passed over", "file.xml validates"}},
        {"http.xml", "<R" + xsi + " xsi:schemaLocation='urn:b http://127.0.0.1:9/x.xsd' xsi:noNamespaceSchemaLocation='p.xsd'/>",
         0, {"DEZ-00192: the schema document at http://127.0.0.1:9/x.xsd cannot be read", "http.xml validates"}},
        {"gone.xml", "<R" + xsi + " xsi:noNamespaceSchemaLocation='none.xsd'/>", 1,
         {"DEZ-00192: the schema document at ", "DEZ-00021: element R is not declared"}},
    };
    for (bool events : {false, true}) {
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (events ? " events" : " tree"));
            Write(dir + "/" + r.name, r.doc);
            std::vector<std::string> argv = {kTool};
            if (events) argv.push_back("-E");
            argv.push_back(dir + "/" + r.name);
            ProcResult p = RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME});
            EXPECT_EQ(p.status, r.status) << p.out << p.err;
            ExpectLinesInOrder(p.out, r.lines);
            unlink((dir + "/" + r.name).c_str());
        }
    }
    // Given to the tool, the schema document loads with its hints passed over.
    ProcResult p = RunProcess({kTool, "-s", dir + "/p.xsd"}, {"TAVRIN_HOME=" MARLPOST_HOME});
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    unlink((dir + "/p.xsd").c_str());
    rmdir(d);
}

// The warning for a location that cannot be read is shown for the schemas
// given too (on standard error, their stack staying on standard output),
// no error-looking line of the toolkit comes before it, and on the event
// road its location names the instance, as on the tree road.
TEST(VekxsdTool, TheWarningForALocationPassedOverStandsAlone)
{
    TEST_TMP_TEMPLATE(d, "vekxsdWXXXXXX");
    ASSERT_NE(mkdtemp(d), nullptr);
    const std::string dir = d;
    const std::string xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";
    Write(dir + "/p.xsd", "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                          "<xs:include schemaLocation='gone.xsd'/><xs:element name='R'/></xs:schema>");
    Write(dir + "/hint.xml", "<R" + xsi + " xsi:noNamespaceSchemaLocation='none.xsd'/>");
    const struct { const char *what; std::vector<std::string> args; int status; bool onErr; std::string line; } rows[] = {
        {"given", {"-s", dir + "/p.xsd"}, 0, true, "DEZ-00192: the schema document at file://" + dir + "/gone.xsd cannot be read"},
        {"given with an instance", {"-s", dir + "/p.xsd", dir + "/hint.xml"}, 0, true, "DEZ-00192: the schema document at file://"},
        {"hint", {dir + "/hint.xml"}, 1, false, "DEZ-00192: the schema document at none.xsd cannot be read and is "
                                               "passed over: its location is a hint (" + dir + "/hint.xml line 1)"},
        {"hint on the event road", {"-E", dir + "/hint.xml"}, 1, false,
         "DEZ-00192: the schema document at none.xsd cannot be read and is passed over: its location is a hint (" + dir +
         "/hint.xml line 1)"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        ProcResult p = RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(p.status, r.status) << p.out << p.err;
        const std::string &where = r.onErr ? p.err : p.out;
        EXPECT_NE(where.find(r.line), std::string::npos) << p.out << p.err;
        EXPECT_EQ((p.out + p.err).find("VEZ-"), std::string::npos) << p.out << p.err;
        if (r.onErr) {
            EXPECT_EQ(p.out.find("DEZ-00192"), std::string::npos) << p.out;
        }
    }
    unlink((dir + "/p.xsd").c_str());
    unlink((dir + "/hint.xml").c_str());
    rmdir(d);
}
