// Names, references and keywords on the single-byte path: names in place
// and across blocks, reference names at the 255-character limit, keyword
// prefixes and rewinding, parameter entities inside DTD names, and the
// name-start errors.
#include "vektest.h"

#include <string>
#include "test_tmp.h"

namespace {

// A document context with just enough set up to parse names from a string or file, with messages
// collected. The bytes pushed are held in a member, so they outlive the call to Push.
struct Sb {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    std::string text;
    explicit Sb(const char *data = "ISO-8859-1")
    {
        uint32_t err = 0;
        // Properties are passed as pairs of name and value, ended by a null name.
        x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", data, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        if (x && !x->kw) {
            EXPECT_EQ(VekInit(x, nullptr), 0u);
        }
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, 0);
        d.inputBufferSize = 262144;
    }
    ~Sb()
    {
        // Teardown runs from the inside out: input sources, the DTD, the memory context, and last
        // the toolkit context.
        VxpbufCloseAll(&d);
        VezMemFreeDTD(&d, &d.dtd);
        VezMemTerm(d.mem);
        // The operations table tells how the context was set up and so which function must destroy
        // it.
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    void Push(const std::string &t)
    {
        text = t;
        // A failed assertion here leaves Push but not the test that called it.
        ASSERT_EQ(VxpbufPushString(&d, reinterpret_cast<uint8_t *>(text.data()), text.size(), nullptr, nullptr, nullptr),
                  0u);
    }
};

// Writes the bytes to a new file and returns its path; the caller removes the file.
std::string WriteTemp(const std::string &bytes)
{
    TEST_TMP_TEMPLATE(path, "veknameXXXXXX");
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

}  // namespace

TEST(VezNames, NameInPlaceAndAcrossBlocks)
{
    {
        Sb t;
        t.Push("element attr='1'");
        uint32_t c = VezParseNextChar(&t.d);
        void *name = nullptr;
        // The variable is used both ways: in goes the first character, already read, and out comes
        // the one after the name. That blank is consumed, so the next read gives the a of attr.
        ASSERT_EQ(VezParseName(&t.d, &name, &c), 0u);
        EXPECT_STREQ(static_cast<const char *>(name), "element");
        EXPECT_EQ(c, static_cast<uint32_t>(' '));
        // In place: the name points into the text block.
        EXPECT_GE(static_cast<const uint8_t *>(name), VezTextBlockBytes(t.d.curSource->sbBlock));
        EXPECT_EQ(VezParseNextChar(&t.d), static_cast<uint32_t>('a'));
    }
    {
        std::string longName(300, 'n');
        std::string path = WriteTemp(longName + "=x");
        Sb t;
        // With blocks of 64 bytes, a name of 300 spans several and cannot be returned in place.
        // The size is set before the file is pushed.
        VezSetBufferSize(&t.d, 64);
        ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u);
        uint32_t c = VezParseNextChar(&t.d);
        void *name = nullptr;
        ASSERT_EQ(VezParseName(&t.d, &name, &c), 0u);
        EXPECT_EQ(std::string(static_cast<const char *>(name)), longName);
        EXPECT_EQ(c, static_cast<uint32_t>('='));
        EXPECT_EQ(VezParseNextChar(&t.d), static_cast<uint32_t>('x'));
        unlink(path.c_str());
    }
    {
        Sb t;
        t.Push("1abc");
        uint32_t c = VezParseNextChar(&t.d);
        void *name = nullptr;
        // Printable in an ASCII-based set: 231; otherwise 230.
        EXPECT_EQ(VezParseName(&t.d, &name, &c), 231u);
        t.Push("abc");
        c = VezParseNextChar(&t.d);
        EXPECT_EQ(VezParseName(&t.d, &name, &c), 7u);  // the input ends inside the name
    }
}

TEST(VezNames, ReferenceNamesAndTheirLimit)
{
    struct Row { std::string in; uint32_t rc; };
    const Row rows[] = {
        {std::string(255, 'r') + ";", 0}, {std::string(256, 'r') + ";", 5}, {"amp ", 241}, {"-x;", 231},
        {"\xC2\xB7x;", 230},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in.substr(0, 8));
        Sb t;
        t.Push(r.in);
        // Room for the longest name allowed, 255 characters, and its terminator. The semicolon is
        // consumed but not stored.
        char buf[256];
        EXPECT_EQ(VezParseRefName(&t.d, buf, 0), r.rc) << t.col.all;
        if (!r.rc) {
            EXPECT_EQ(std::string(buf), r.in.substr(0, r.in.size() - 1));
        }
    }
}

TEST(VezNames, KeywordsArePrefixMatchesThatRewind)
{
    Sb t;
    t.Push("IDREFS IDX");
    EXPECT_EQ(VezParseBoiler(&t.d, "IDREFS", 0), 1);
    EXPECT_EQ(VezParseNextChar(&t.d), static_cast<uint32_t>(' '));
    // The two failed attempts each match ID and then meet X. They must give those characters back,
    // or the shorter keyword below would not be found.
    EXPECT_EQ(VezParseBoiler(&t.d, "IDREFS", 0), 0);
    EXPECT_EQ(VezParseBoiler(&t.d, "IDREF", 0), 0);
    // A match says nothing about what follows: ID matches the start of IDX. Callers therefore have
    // to try longer keywords first and look at the next character themselves.
    EXPECT_EQ(VezParseBoiler(&t.d, "ID", 0), 1);
    EXPECT_EQ(VezParseNextChar(&t.d), static_cast<uint32_t>('X'));
    // A character passed in stays with the caller.
    Sb u;
    u.Push("MPTY>");
    EXPECT_EQ(VezParseBoiler(&u.d, "EMPTY", 'E'), 1);
    // On failure the input goes back to the greater-than sign, but the A was not read here and is
    // not put back.
    EXPECT_EQ(VezParseBoiler(&u.d, "ANY", 'A'), 0);
    EXPECT_EQ(VezParseNextChar(&u.d), static_cast<uint32_t>('>'));
}

TEST(VezNames, ParameterEntityInsideADtdName)
{
    Sb t;
    t.Push("ab%p;cd");
    int added = 0;
    ASSERT_EQ(VxpmAddEntity(&t.d, "p", VEZ_ENT_PARAMETER | VEZ_ENT_INTERNAL, " x ", nullptr, nullptr, nullptr, nullptr,
                            &added),
              0u);
    // Zero means that no character has been read yet, so the parser fetches the first one itself.
    uint32_t c = 0;
    void *name = nullptr;
    ASSERT_EQ(VezParseDTDName(&t.d, &name, &c), 0u);
    EXPECT_STREQ(static_cast<const char *>(name), "ab");
    // The replacement text begins with a blank, which ends the name at the reference; cd is not
    // joined to ab.
    EXPECT_EQ(c, static_cast<uint32_t>(' '));
    EXPECT_EQ(VezParseNextChar(&t.d), static_cast<uint32_t>('x'));
    // An undeclared parameter entity is raised to the parse's frame.
    Sb u;
    u.Push("ab%q;");
    VxpmDTDInit(&u.d, nullptr, nullptr);
    pdehFrame frame;
    pdehpinf(&u.x->exc, &frame);
    uint32_t got = 0;
    if (PDEH_ARM(frame) == 0) {
        uint32_t ch = 0;
        void *n = nullptr;
        VezParseDTDName(&u.d, &n, &ch);
    } else {
        // Reached by the raise alone, so an ordinary return leaves 0 and fails the check below.
        got = u.d.err;
    }
    pdehptrf(&u.x->exc, &frame);
    EXPECT_EQ(got, 226u);
}
