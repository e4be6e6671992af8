// The assertion call and the trace-dump writer: the dump document, the
// reason lines of the typed parameters, the four outcomes of a failed
// assertion, the dump file's name and mode, and appended dumps.
#include "dg_env.h"

#include <csignal>
#include <sys/mman.h>

namespace {

// An address that cannot be read.
const char *Unreadable()
{
    // A page mapped without any access rights, so reading it faults. It is static, so a process
    // maps one page and gets the same address from each call; it is not unmapped.
    static void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<const char *>(page);
}

// Child: a failed assertion with a dump configured.
void AssertWithDump(const std::string &file)
{
    // Dumps and assertions on, no process id in the name, and strings cut after 8 characters.
    DgConfigureDump(file, 1, 1, 0, 8);
    // The arguments after the file name are pairs of type word and value, closed by wxdgasrtEnd.
    // Variadic arguments are not converted, so each value must have exactly the width its type
    // word announces, hence uint64_t for 0x10 and the cast on the null pointer. Type word 9 stands
    // alone, and the object entry takes a kind and a pointer.
    wxdgasrt(123, "src/cache/wxca_doc.cpp", wxdgasrtInt, -5, wxdgasrtUInt, 7u, wxdgasrt64, uint64_t{0x10},
             wxdgasrtStr, "a<b&c%d-long-tail", wxdgasrtStr, Unreadable(), 9, wxdgasrtObj, int{wxdgObjCache},
             static_cast<const void *>(nullptr), wxdgasrtEnd);
    // Were the call to return, this normal exit would make the parent's check for SIGABRT fail.
    _exit(0);   // not reached
}

TEST_F(DgTest, AssertionWritesTheDumpWithTypedParametersAndAborts)
{
    std::string file = dir.File("td.xml");
    // The statement runs in a child process, so the abort and the changed settings do not touch
    // the test program; the dump file is what remains for the parent to read.
    EXPECT_EXIT(AssertWithDump(file), ::testing::KilledBySignal(SIGABRT), "");
    std::string text = ReadFile(file);
    ASSERT_FALSE(text.empty());
    // A result of 0 from rfind with position 0 means that the text begins with this tag.
    EXPECT_EQ(text.rfind("<TraceDump Header=\"", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("Tavrin Marlpost"), std::string::npos);
    EXPECT_NE(text.find("\n Version=\"R4 (4.2.1.6)\" Label=\"Marlpost 4.2.1.6 build "), std::string::npos);
    char unreadable[64];
    snprintf(unreadable, sizeof unreadable, "Prm5: 0x%lX\n", reinterpret_cast<unsigned long>(Unreadable()));
    // The string parameter is cut at MAXSTRLEN (8) and escaped; the
    // unreadable one shows only its address; type word 9 takes no value but
    // counts; a null document is "Not Valid".
    const std::string reason = std::string("<Reason>\nAssertion failed at line 123 of src/cache/wxca_doc.cpp\n") +
                               "Prm1: -5\nPrm2: 7\nPrm3: 0x10\n";
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    // The cut counts characters before escaping: the first 8 of the string are "a<b&c%d-", of
    // which "<", "&" and "%" are then written as references.
    EXPECT_NE(text.find("a&#x3C;b&#x26;c&#x25;d-\n"), std::string::npos) << text;
    EXPECT_NE(text.find(unreadable), std::string::npos) << text;
    EXPECT_NE(text.find("Prm7:\n<cache_documentT MemAddr = \"Not Valid\"/>\n</Reason>\n"), std::string::npos) << text;
    // The number was used up by type word 9, which prints nothing, so the object that follows it
    // is Prm7.
    EXPECT_EQ(text.find("Prm6"), std::string::npos);
    EXPECT_NE(text.find("</Reason>\n<CPUINFO>\nCPU Processor information not available\n</CPUINFO>\n<DataStructure>\n"),
              std::string::npos);
    // The closing tag with its newline is 13 characters long, so nothing may follow it.
    EXPECT_EQ(text.size() - text.rfind("</TraceDump>\n"), 13u) << "the document ends the file";
    EXPECT_EQ(DgFileMode(file), 0600u);
}

void AssertWithoutFileName()
{
    // The death test compares only what the child writes to standard error, so standard output is
    // redirected there.
    dup2(STDERR_FILENO, STDOUT_FILENO);   // the line goes to standard output
    DgClearDump();
    wxdgasrt(77, "src/a/b.cpp", wxdgasrtInt, 1, wxdgasrtEnd);
    _exit(0);
}

TEST_F(DgTest, WithoutFileNamePrintsOneLineAndAborts)
{
    // The anchors make this the complete output, so a second line would fail the test.
    EXPECT_EXIT(AssertWithoutFileName(), ::testing::KilledBySignal(SIGABRT), "^Assertion failed at line 77 of src/a/b.cpp\n$");
}

void AssertDisabled(const std::string &file)
{
    dup2(STDERR_FILENO, STDOUT_FILENO);
    DgConfigureDump(file, 0, 1);
    wxdgasrt(78, "src/a/b.cpp", wxdgasrtEnd);
    _exit(0);
}

TEST_F(DgTest, WithDumpsDisabledOnlyAborts)
{
    std::string file = dir.File("off.xml");
    // The empty pattern requires silence: with dumps disabled not even the one-line message
    // appears.
    EXPECT_EXIT(AssertDisabled(file), ::testing::KilledBySignal(SIGABRT), "^$");
    EXPECT_FALSE(FileExists(file));
}

void AssertionsOff(const std::string &file)
{
    // Dumps are enabled but assertions are off. The first call must return 0 and leave the error
    // flag set, and the second must end the process itself with status 1. The different _exit
    // codes tell which step went wrong.
    DgConfigureDump(file, 1, 0);
    if (wxdgasrt(79, "src/a/b.cpp", wxdgasrtInt, 3, wxdgasrtEnd) != 0) _exit(3);
    if (!wxdgInSystemError.load()) _exit(4);   // the flag stays set
    wxdgasrt(80, "src/a/b.cpp", wxdgasrtEnd);
    _exit(5);
}

TEST_F(DgTest, AssertionsOffReturnAndTheNextOneEndsWithFailureStatus)
{
    std::string file = dir.File("ret.xml");
    EXPECT_EXIT(AssertionsOff(file), ::testing::ExitedWithCode(1), "");
    // Even with dumps enabled, no file is written while assertions are off.
    EXPECT_FALSE(FileExists(file));
}

// A printer that writes one line.
int OneLine(void *arg)
{
    wxdgtioPrintf("%s\n", static_cast<const char *>(arg));
    return 0;
}

TEST_F(DgTest, DumpOnRequestIsWrittenEvenWhenDumpsAreDisabled)
{
    std::string file = dir.File("req.xml");
    DgConfigureDump(file, 0);
    // The first argument is 0 for a dump on request. Such a dump ignores the enabled setting and
    // leaves the error flag alone, unlike a failed assertion.
    EXPECT_EQ(wxdgtd(0, OneLine, const_cast<char *>("TraceDump generated for reason: /x")), 0);
    std::string text = ReadFile(file);
    EXPECT_NE(text.find("<Reason>\nTraceDump generated for reason: /x\n</Reason>\n"), std::string::npos) << text;
    EXPECT_EQ(DgFileMode(file), 0600u);
    EXPECT_EQ(wxdgInSystemError.load(), 0u) << "a dump on request is no failure";
}

TEST_F(DgTest, WithPidTheNameGetsTheProcessId)
{
    std::string file = dir.File("pid.xml");
    DgConfigureDump(file, 1, 1, 1);
    EXPECT_EQ(wxdgtd(0, nullptr, nullptr), 0);
    EXPECT_FALSE(FileExists(file));
    // The suffix is a dot and the process id, and the name without it must not be created.
    std::string withPid = file + "." + std::to_string(getpid());
    std::string text = ReadFile(withPid);
    EXPECT_NE(text.find("<CPUINFO>"), std::string::npos);
    EXPECT_EQ(text.find("<Reason>"), std::string::npos) << "no printer, no reason block";
}

TEST_F(DgTest, SecondDumpAppendsWithTheVersionAttributesOnly)
{
    std::string file = dir.File("two.xml");
    DgConfigureDump(file);
    ASSERT_EQ(wxdgtd(0, OneLine, const_cast<char *>("first")), 0);
    ASSERT_EQ(wxdgtd(0, OneLine, const_cast<char *>("second")), 0);
    std::string text = ReadFile(file);
    EXPECT_EQ(CountOccurrences(text, "<TraceDump Header="), 1u);
    EXPECT_EQ(CountOccurrences(text, " Version=\""), 2u);
    EXPECT_EQ(CountOccurrences(text, "</TraceDump>\n"), 2u);
    // The second dump starts straight after the first one's closing tag with its version
    // attributes; the header tag appears only once in the file.
    EXPECT_NE(text.find("</TraceDump>\n Version=\""), std::string::npos);
    EXPECT_LT(text.find("first"), text.find("second"));
}

TEST_F(DgTest, DumpFileThatCannotBeOpenedIsSkipped)
{
    DgConfigureDump(dir.File("no/such/dir/td.xml"));
    EXPECT_EQ(wxdgtd(0, nullptr, nullptr), 2);
    DgClearDump();
    EXPECT_EQ(wxdgtd(0, nullptr, nullptr), 2) << "no file name configured";
    // A name that does not fit the name buffer with its pid suffix is
    // refused, not shortened to another file.
    std::string longName = dir.path + "/";
    while (longName.size() < 500) longName += "./";
    longName += std::string(510 - longName.size(), 'n');   // with "." and any pid: 512 or more
    DgConfigureDump(longName, 1, 1, 1);
    EXPECT_EQ(wxdgtd(0, nullptr, nullptr), 2);
    DgConfigureDump(longName, 1, 1, 0);
    EXPECT_EQ(wxdgtd(0, nullptr, nullptr), 0);
    EXPECT_TRUE(FileExists(longName));
}

TEST_F(DgTest, DebuggerCommandRunsDirectlyWithPidAndThread)
{
    const std::string out = dir.File("dbg.out");
    const std::string script = dir.File("dbg.sh");
    // The script records its argument count and both arguments, so the output shows exactly how it
    // was called.
    WriteFile(script, "#!/bin/sh\necho \"$# $1 $2\" >> " + out + "\n");
    chmod(script.c_str(), 0700);
    DgConfigureDump(dir.File("dbg.xml"));
    snprintf(globalCfg.pddbgcPathName, sizeof globalCfg.pddbgcPathName, "%s", script.c_str());
    EXPECT_EQ(wxdgtd(0, nullptr, nullptr), 0);
    EXPECT_FALSE(FileExists(out)) << "a dump on request runs no debugger";
    // A first argument of 1 does run the configured program, and the dump still reports success.
    EXPECT_EQ(wxdgtd(1, nullptr, nullptr), 0);
    std::string line = ReadFile(out);
    // The trailing blank makes the match cover the whole process id, not just its first digits.
    // The thread argument after it is not compared.
    EXPECT_EQ(line.rfind("2 " + std::to_string(getpid()) + " ", 0), 0u) << line;
    // Not a shell command line: a command with arguments is no path.
    unlink(out.c_str());
    // A shell would run the part after the semicolon and create the file; its absence shows that
    // the whole text was taken as one path, which does not exist.
    snprintf(globalCfg.pddbgcPathName, sizeof globalCfg.pddbgcPathName, "%s x; echo y > %s", script.c_str(), out.c_str());
    EXPECT_EQ(wxdgtd(1, nullptr, nullptr), 0);
    EXPECT_FALSE(FileExists(out));
    // DgClearDump resets only the trace-dump block, not this field, so it is emptied here for the
    // tests that follow.
    globalCfg.pddbgcPathName[0] = '\0';
}

TEST_F(DgTest, EscapedWrites)
{
    std::string file = dir.File("esc.xml");
    // n0 starts at 99, so the 0 expected later can only come from the call.
    uint32_t n1 = 0, n2 = 0, n3 = 0, n0 = 99;
    std::string text = DgDumpText(file, [&] {
        n0 = wxdgtioEscapeWrite("x", 0);
        // Eight characters become 20: "<" and "%" take 6 each, the tab takes 3 as "%09", and the
        // other five stay single, newline and ">" included.
        n1 = wxdgtioEscapeWrite("a<b>%c\t\n", 8);
        wxdgtioPrintf("|");
        n2 = wxdgtioEscapeWriteString("0123456789", 4);
        wxdgtioPrintf("|");
        // An unreadable string writes nothing and returns 0, which leaves the two bars side by
        // side in the result.
        n3 = wxdgtioEscapeWriteString(Unreadable(), 10);
        wxdgtioPrintf("|");
        // More escaped output than one 2048-byte buffer holds.
        std::string amps(1000, '&');
        // Grows to 6000 characters, so the output has to pass through the buffer in several pieces
        // without losing or splitting a reference.
        wxdgtioEscapeWrite(amps.data(), static_cast<uint32_t>(amps.size()));
    });
    EXPECT_EQ(n0, 0u);
    EXPECT_EQ(n1, 20u);
    EXPECT_EQ(n2, 4u);
    EXPECT_EQ(n3, 0u);
    std::string amps;
    for (int i = 0; i < 1000; ++i) amps += "&#x26;";
    EXPECT_EQ(text, "a&#x3C;b>&#x25;c%09\n|0123||" + amps);
}

TEST_F(DgTest, CredentialAndCookieValuesAreRedacted)
{
    // Each line tries one rule: names match in any case and with a blank before the colon, and a
    // continuation line is hidden with its header. X-Cookie-Note and Cookies merely contain a
    // hidden name and are kept, as is the last line, which does not begin with one.
    const std::string msg =
        "GET /a?b=<1> HTTP/1.1\r\n"
        "Host: www.example.com\r\n"
        "authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
        "Proxy-Authorization : Basic cHJveHk6cHc=\r\n"
        "Cookie: sid=123; theme=dark\r\n"
        "X-Cookie-Note: kept\r\n"
        "Set-Cookie: token=abc;\r\n"
        "\tPath=/secret\r\n"
        "Cookies: plain\n"
        "\r\n"
        "body Cookie: x";
    std::string file = dir.File("redact.xml");
    std::string text = DgDumpText(file, [&] { wxdgtioEscapeWriteHttp(msg.data(), static_cast<uint32_t>(msg.size())); });
    const std::string expected =
        "GET /a?b=&#x3C;1> HTTP/1.1%0D\n"
        "Host: www.example.com%0D\n"
        "authorization: ********%0D\n"
        "Proxy-Authorization : ********%0D\n"
        "Cookie: ********%0D\n"
        "X-Cookie-Note: kept%0D\n"
        "Set-Cookie: ********%0D\n"
        " ********%0D\n"
        "Cookies: plain\n"
        "%0D\n"
        "body Cookie: x";
    EXPECT_EQ(text, expected);
    for (const char *secret : {"dXNlcjpzZWNyZXQ", "cHJveHk6cHc", "sid=123", "token=abc", "/secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// The fault handlers write their reason block into the dump.
int *volatile g_nowhere = nullptr;

// Sanitizers are switched off here because they would report the write themselves before the
// signal handler could run. The volatile pointer keeps the compiler from reasoning about its null
// value and dropping the write.
__attribute__((no_sanitize("address", "undefined"), noinline)) void Crash()
{
    *g_nowhere = 1;
}

void FaultWithDump(const std::string &file)
{
    DgConfigureDump(file);
    wxtdThreadT rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.type = wxtdTypeNetUtil;
    // The handlers are installed in the child only, after the dump is configured, so the fault in
    // Crash finds both ready.
    wxtdThread_SetSignals(&rec);
    Crash();
    _exit(0);
}

TEST_F(DgTest, FaultWritesTheDumpAndAborts)
{
    std::string file = dir.File("segv.xml");
    // The process ends by SIGABRT and not SIGSEGV: the handler writes the dump first and then
    // aborts.
    EXPECT_EXIT(FaultWithDump(file), ::testing::KilledBySignal(SIGABRT), "13601]");
    std::string text = ReadFile(file);
    // The write goes to address 0, which is not mapped, hence SEGV_MAPERR and the address 0x0.
    EXPECT_NE(text.find("<Reason>\nCaught SIGSEGV\nError Number: 0\nSignal Code: SEGV_MAPERR\nFaulting Address: 0x0\n"
                        "</Reason>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("</DataStructure>\n</TraceDump>\n"), std::string::npos);
}

}  // namespace
