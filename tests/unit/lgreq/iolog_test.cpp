// The I/O logger: entries with their header lines and data forms, the
// redaction of secrets, the filters, switching on and off, the automatic
// disable and the connection decision.
#include "lgreq_env.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#include "net/wxnet.h"
#include "net/wxnet_int.h"

namespace {

// Stands in for the time of day, in seconds. Tests move it forward by hand to make timed steps due
// without waiting. It is atomic because the logger's writers may read it from several threads at
// once.
std::atomic<int64_t> g_now{1000000};

// text has the shape of pattern, where '#' stands for any digit.
bool Shape(const std::string &text, const std::string &pattern)
{
    // The lengths must agree first, which also keeps pattern[i] in range below. A '#' in the
    // pattern can't ask for a literal '#', since it takes a digit only.
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
    return true;
}
int64_t x_Clock(void) { return g_now.load(); }

// Drives the logger through its global configuration and a hand-built connection, without sockets.
// A test sets filters and content first, calls wxlgIOLogStartup, writes entries and then reads the
// file back through Stopped, Entries and Data. The configuration structs are members, so they
// outlive the logger's use of them until TearDown has shut it down.
class IoLogTest : public RlTest {
protected:
    void SetUp() override
    {
        RlTest::SetUp();
        savedDiag = globalCfg.diagnostics;
        savedFilters = globalCfg.ioLoggerFilters;
        savedClock = wxlgIOLogClock;
        wxlgIOLogClock = x_Clock;
        g_now = 1000000;
        // A file of its own for every run of every test.
        static int runs = 0;
        // The run counter keeps names apart even when the same test is repeated in one process.
        // The logger appends to an existing file, so a shared name would spoil the entry counts.
        path = RlDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
               std::to_string(++runs) + ".io";
        io.enabled = 1;
        // The logger clears this one itself when it switches off or can't open its file, so tests
        // read it back as the current state.
        io.enabledNow = 1;
        io.content = XMLCfg_IOLogContentAll;
        // Borrows the buffer of path. A test that assigns a new path must set fileName again,
        // because the old pointer no longer holds.
        io.fileName = const_cast<char *>(path.c_str());
        diag.ioLogger = &io;
        globalCfg.diagnostics = &diag;
        globalCfg.ioLoggerFilters = &flt;
        con = new wxnetiConT{};
        con->kind = WXNET_KIND_IN;
        con->conId = 7;
        con->localText = local;
        con->localPort = 8080;
        con->remoteText = remote;
        con->remotePort = 40000;
        con->fd = 9;
        // Marks the connection as logged directly. Only ConnectionDecision lets the filter
        // function choose this value.
        con->ioLog = 1;
    }
    void TearDown() override
    {
        // The shutdown comes first, while the connection, the fixture's configuration and the fake
        // clock are still in place. For a test that already called Stopped this is a second
        // shutdown.
        wxlgIOLogShutdown();
        delete con;
        globalCfg.diagnostics = savedDiag;
        globalCfg.ioLoggerFilters = savedFilters;
        wxlgIOLogClock = savedClock;
        RlTest::TearDown();
    }
    void Write(uint32_t op, const std::string &data, uint32_t status = 0, const wxnetErrT *err = nullptr)
    {
        // Two pieces are laid out but a count of 1 is passed, so only the first is offered to the
        // logger. The total is the same as that piece's length, so nothing is cut.
        wxlgIOLogPieceT pc[2] = {{static_cast<uint32_t>(data.size()), data.data()}, {0, nullptr}};
        wxlgIOLogWrite(con, err, op, status, static_cast<uint32_t>(data.size()), 1, pc);
    }
    // The file's text once the logger has been stopped (which flushes it).
    std::string Stopped()
    {
        // Stopping a running logger adds a last entry, "I/O shutdown", so the counts in the tests
        // are four startup entries, the test's own and this one.
        wxlgIOLogShutdown();
        return ReadFile(path);
    }
    // The entries of a log text, each from its "[seq: " on.
    static std::vector<std::string> Entries(const std::string &text)
    {
        // An entry is preceded by an empty line, and the search relies on the line feed before
        // "[seq: ". The substring stops before that separator but keeps the line feed that ends
        // the entry's own data. Data that held "\n[seq: " itself would be split in two.
        std::vector<std::string> out;
        size_t p = text.find("\n[seq: ");
        while (p != std::string::npos) {
            size_t q = text.find("\n[seq: ", p + 1);
            out.push_back(text.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1));
            p = q;
        }
        return out;
    }
    // The data of an entry: what follows its three header lines.
    static std::string Data(const std::string &entry)
    {
        // Steps past three line feeds, so p ends at the start of the fourth line. An entry without
        // data gives an empty string there.
        size_t p = 0;
        for (int i = 0; i < 3 && p != std::string::npos; ++i) p = entry.find('\n', p) + 1;
        return entry.substr(p);
    }
    XMLCfg_DiagnosticsT diag{};
    XMLCfg_IOLoggerT io{};
    XMLCfg_IOLoggerFiltersT flt{};
    wxnetiConT *con = nullptr;
    char local[16] = "127.0.0.1";
    char remote[16] = "127.0.0.2";
    std::string path;

private:
    XMLCfg_DiagnosticsT *savedDiag = nullptr;
    XMLCfg_IOLoggerFiltersT *savedFilters = nullptr;
    int64_t (*savedClock)(void) = nullptr;
};

TEST_F(IoLogTest, EntryHeaderLinesAndStartup)
{
    wxlgIOLogStartup();
    EXPECT_NE(Out().find("[notification 13817] I/O log opened: " + path), std::string::npos) << Out();
    EXPECT_NE(Out().find("[debug 12821] I/O log synchronisation: entry 4 at ["), std::string::npos) << Out();
    Write(WXLG_IOOP_RECV, "hello");
    const std::string text = Stopped();
    std::vector<std::string> e = Entries(text);
    // Four startup entries, the receive and the shutdown entry make six.
    ASSERT_EQ(e.size(), 6u) << text;
    // Before the entries only the file layer's header line.
    EXPECT_EQ(std::count(text.begin(), text.begin() + static_cast<long>(text.find("\n[seq: ")), '\n'), 1) << text;
    const std::string head = "[seq: 1] [time: ##:##:##:######] [type: N/A] [cmd: Startup] \n"
                             "[cid: -] [local: -:-] [remote: -:-] \n"
                             "[ecid: -] [len: 0] [status: 0] \n";
    // Only the front of the entry is compared, since the data after it differs between builds and
    // hosts. The time is matched by shape because its digits can't be known.
    EXPECT_TRUE(Shape(e[0].substr(0, head.size()), head)) << e[0];
    EXPECT_GT(Data(e[0]).size(), 1u);
    EXPECT_EQ(e[0].back(), '\n');
    for (int i = 0; i < 4; ++i) EXPECT_NE(e[i].find("[cmd: Startup] "), std::string::npos) << e[i];
    // The third startup entry (the version suffix) has no data.
    EXPECT_EQ(Data(e[2]), "");
    // An incoming connection is shown as Frontend, and the fd field stands between the ecid and
    // the length. The startup entry above has no connection and no such field.
    EXPECT_TRUE(Shape(e[4], "[seq: 5] [time: ##:##:##:######] [type: Frontend] [cmd: Recv] \n"
                            "[cid: 7] [local: 127.0.0.1:8080] [remote: 127.0.0.2:40000] \n"
                            "[ecid: -] [fd: 9] [len: 5] [status: 0] \nhello\n"))
        << e[4];
    EXPECT_NE(e[5].find("[cmd: Disable] "), std::string::npos);
    EXPECT_EQ(Data(e[5]), "I/O shutdown\n");
}

TEST_F(IoLogTest, ListenerHasNoRemoteSideAndOperation17IsCount)
{
    EXPECT_STREQ(x_wxlgIOLogOperName[WXLG_IOOP_COUNT], "Count");
    wxlgIOLogStartup();
    con->kind = WXNET_KIND_LSN;
    con->fd = 0;
    Write(WXLG_IOOP_COUNT, "");
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 6u);
    // The remote side is "-:-" although the fixture's connection still carries a remote address
    // and port: the listener kind decides, not the fields. With fd 0 the expected text has no fd
    // field either.
    EXPECT_NE(e[4].find("[type: Listener] [cmd: Count] \n[cid: 7] [local: 127.0.0.1:8080] [remote: -:-] \n"
                        "[ecid: -] [len: 0] [status: 0] \n"),
              std::string::npos)
        << e[4];
}

TEST_F(IoLogTest, MetadataContentWritesNoData)
{
    io.content = XMLCfg_IOLogContentMetadata;
    wxlgIOLogStartup();
    Write(WXLG_IOOP_RECV, std::string(1000, 'x'));
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 6u);
    // The length still tells the 1000 bytes that were moved, though none of them is written. The
    // startup entry loses its data in the same way.
    EXPECT_NE(e[4].find("[len: 1000] [status: 0] \n"), std::string::npos) << e[4];
    EXPECT_EQ(Data(e[4]), "");
    EXPECT_EQ(Data(e[0]), "");
}

TEST_F(IoLogTest, TextAndRawDataForms)
{
    // Line size and data limit 0 mean none.
    const struct { std::string in; uint32_t raw, lineSize, limit; std::string out; } cases[] = {
        {std::string(100, 'a'), 0, 0, 0, "a[100x]\n"},
        {"aaaaa", 0, 0, 0, "aaaaa\n"},
        {"aaaaaab", 0, 0, 0, "a[6x]b\n"},
        {std::string("\x01z", 2), 0, 0, 0, ".z\n"},
        {"a\r\nb\x7f", 0, 0, 0, "a\r\nb.\n"},
        {std::string("\x01z", 2), 1, 0, 0, std::string("\x01z\n", 3)},
        {std::string(10, 'a'), 1, 0, 0, std::string(10, 'a') + "\n"},
        // A run ends with each chunk of the line size (a line that starts
        // with a blank, so that no header name is being gathered).
        {" " + std::string(8, 'a'), 0, 4, 0, " aaaaaaaa\n"},
        {" " + std::string(16, 'a'), 0, 8, 0, " a[7x]a[8x]a\n"},
        {"abcdefgh", 0, 0, 4, "abcd\n"},
    };
    // In text form a run is shortened from six equal characters on: five stay as they are, six
    // become "a[6x]". With line size 8, a blank and sixteen letters fall into chunks of 8, 8 and
    // 1, giving " a[7x]", "a[8x]" and "a". With line size 4 no chunk holds six, so nothing is
    // shortened. Raw form keeps control bytes that text form turns into dots; CR and LF stay in
    // both.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        flt.format = c.raw;
        flt.lineSize = c.lineSize;
        flt.bufferSize = c.limit;
        // Every case reuses the same path. Without the unlink the new log would be appended to the
        // last one, and the count of six entries would fail.
        unlink(path.c_str());
        wxlgIOLogStartup();
        Write(WXLG_IOOP_SEND, c.in);
        std::vector<std::string> e = Entries(Stopped());
        ASSERT_EQ(e.size(), 6u);
        EXPECT_EQ(Data(e[4]), c.out);
    }
}

TEST_F(IoLogTest, LongPieceContinuesInAFreshBuffer)
{
    // Raw form keeps the bytes as they are, so the data can be compared with what was written.
    flt.format = 1;
    wxlgIOLogStartup();
    std::string data;
    for (int i = 0; i < 40000; ++i) data += static_cast<char>('A' + i % 26);
    Write(WXLG_IOOP_RECV, data);
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 6u);
    std::string got = Data(e[4]);
    // The parts are ended with a line feed each; only they are added.
    EXPECT_GE(std::count(got.begin(), got.end(), '\n'), 3);
    // The data consists of capital letters only, so removing line feeds takes out nothing but the
    // added ones.
    got.erase(std::remove(got.begin(), got.end(), '\n'), got.end());
    EXPECT_EQ(got, data);
}

TEST_F(IoLogTest, SecretsAreRedacted)
{
    wxlgIOLogStartup();
    const std::string post = "POST /login HTTP/1.1\r\nHost: shop.example\r\nAuthorization: Basic c2VjcmV0\r\n"
                             "cookie: sid=abc123\r\nContent-Length: 13\r\n\r\nuser=a&pw=xyz";
    Write(WXLG_IOOP_RECV, post);
    Write(WXLG_IOOP_SEND, "HTTP/1.1 200 OK\r\nSet-Cookie: token=zz9\r\nProxy-Authorization: Digest qq\r\n\r\nvisible body");
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 7u);
    const std::string req = Data(e[4]), resp = Data(e[5]);
    // The lower-case "cookie" shows that header names match in any case. The request's 13-byte
    // body is replaced as a whole, while the response's body below stays readable.
    EXPECT_EQ(req, "POST /login HTTP/1.1\r\nHost: shop.example\r\nAuthorization: [redacted]\r\n"
                   "cookie: [redacted]\r\nContent-Length: 13\r\n\r\n[redacted]\n");
    EXPECT_EQ(resp, "HTTP/1.1 200 OK\r\nSet-Cookie: [redacted]\r\nProxy-Authorization: [redacted]\r\n\r\nvisible body\n");
    // The length is what the operation moved.
    EXPECT_NE(e[4].find("[len: " + std::to_string(post.size()) + "] "), std::string::npos) << e[4];
}

TEST_F(IoLogTest, StatusTextsAndExcludedOperations)
{
    // A bit mask indexed by operation number. The two excluded writes leave no entry, so seven
    // remain: four startup entries, two writes and the shutdown.
    flt.excludeOperations = (1u << WXLG_IOOP_SSLSEND) | (1u << WXLG_IOOP_SSLRECV);
    wxlgIOLogStartup();
    wxnetErrT err{WXNET_CMD_INIT, WXNET_CLOSED, WXNET_RESET, 104};
    Write(WXLG_IOOP_SSLSEND, "a");
    Write(WXLG_IOOP_SSLRECV, "b");
    Write(WXLG_IOOP_SSLHSHK, "", WXNET_CLOSED, &err);
    Write(WXLG_IOOP_RECV, "", WXNET_WOULD_BLOCK, &err);
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 7u);
    wxtx pri, gen, ose;
    wxnetErrGetPriMsg(&err, &pri);
    wxnetErrGetGenMsg(&err, &gen);
    wxnetErrGetOsdMsg(&err, &ose);
    // The expected text is put together from the same error functions the network layer offers, so
    // the test fixes the layout and not the wording. The length check after it makes sure the
    // first text isn't simply empty.
    const std::string want = "[status: 2819:" + std::string(pri.ptr, pri.len) + ", generic:" +
                             std::string(gen.ptr, gen.len) + ", OSerror:" + std::string(ose.ptr, ose.len) + "] \n";
    EXPECT_GT(pri.len, 0u);
    EXPECT_NE(e[4].find("[cmd: SSLHshk] "), std::string::npos) << e[4];
    EXPECT_NE(e[4].find(want), std::string::npos) << e[4] << want;
    EXPECT_NE(e[5].find("[cmd: Recv] "), std::string::npos) << e[5];
    // The same error is passed with the would-block status, yet only the number appears: this
    // status is logged without the three texts.
    EXPECT_NE(e[5].find("[status: 2822] \n"), std::string::npos) << e[5];
}

TEST_F(IoLogTest, DurationSwitchesTheLoggerOff)
{
    // The duration counts in minutes. At 30 seconds the logger is still on; at 61 seconds the time
    // is over. The write that finds this out is still logged, then the Disable entry follows, and
    // the next write is dropped.
    io.duration = 1;
    wxlgIOLogStartup();
    g_now += 30;
    Write(WXLG_IOOP_RECV, "early");
    g_now += 31;
    Write(WXLG_IOOP_RECV, "late");
    EXPECT_EQ(io.enabledNow, 0u);
    Write(WXLG_IOOP_RECV, "gone");
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(Data(e[4]), "early\n");
    EXPECT_EQ(Data(e[5]), "late\n");
    EXPECT_NE(e[6].find("[type: N/A] [cmd: Disable] "), std::string::npos) << e[6];
    EXPECT_EQ(Data(e[6]), "I/O auto-disabled\n");
    EXPECT_EQ(Data(e[7]), "I/O shutdown\n");
}

TEST_F(IoLogTest, StopAndStartCommands)
{
    wxlgIOLogStartup();
    Write(WXLG_IOOP_RECV, "one");
    // Returns 1 when the state changes and 0 when the logger is already in the wanted state, as
    // the repeated call shows. The call only records the wish; a later write carries it out.
    EXPECT_EQ(wxlgIOLogSwitch(0), 1);
    EXPECT_EQ(wxlgIOLogSwitch(0), 0);
    Write(WXLG_IOOP_RECV, "dropped");   // takes the change: the file is closed
    std::string text = ReadFile(path);
    std::vector<std::string> e = Entries(text);
    ASSERT_EQ(e.size(), 6u) << text;
    EXPECT_EQ(Data(e[5]), "I/O shutdown\n");
    EXPECT_EQ(wxlgIOLogGetHandle(), nullptr);

    EXPECT_EQ(wxlgIOLogSwitch(1), 1);
    Write(WXLG_IOOP_RECV, "two");
    e = Entries(Stopped());
    // The restart appends to the same file: six entries from the first run, four new startup
    // entries, "two" and the shutdown entry.
    ASSERT_EQ(e.size(), 12u);
    for (int i = 6; i < 10; ++i) EXPECT_NE(e[i].find("[cmd: Startup] "), std::string::npos) << e[i];
    EXPECT_EQ(Data(e[10]), "two\n");
    EXPECT_EQ(Data(e[11]), "I/O shutdown\n");
}

TEST_F(IoLogTest, GatherVectorIsCutToTheTotal)
{
    wxlgIOLogStartup();
    std::string a = "abc", b = "defgh";
    struct iovec v[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
    // The vector holds eight bytes but the total says five, so "abc" is followed by just "de" from
    // the second part. This matches a send that took only part of its buffers.
    wxlgIOLogWriteV(con, nullptr, WXLG_IOOP_SEND, 0, 5, 2, v);
    // A total of 0 writes no entry at all, which is why six are expected and not seven.
    wxlgIOLogWriteV(con, nullptr, WXLG_IOOP_SEND, 0, 0, 2, v);
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 6u);
    EXPECT_NE(e[4].find("[len: 5] "), std::string::npos) << e[4];
    EXPECT_EQ(Data(e[4]), "abcde\n");
}

TEST_F(IoLogTest, UnopenableFileLeavesTheLoggerOff)
{
    path = "/proc/no-such-dir/io_log";
    io.fileName = const_cast<char *>(path.c_str());
    wxlgIOLogStartup();
    // The failed open turns the logger off by itself; the test never clears this flag.
    EXPECT_EQ(io.enabledNow, 0u);
    EXPECT_EQ(wxlgIOLogGetHandle(), nullptr);
    EXPECT_NE(Out().find("[notification 13818] I/O log could not be opened or written, I/O logging is off: " + path),
              std::string::npos)
        << Out();
    // Writing with no open file must simply return, which is the whole check here.
    Write(WXLG_IOOP_RECV, "x");
}

TEST_F(IoLogTest, ConnectionDecision)
{
    static char port8443[] = "8443";
    XMLCfg_ExcludedPortT ports[] = {{4, port8443}};
    // Exclude type 1 drops incoming connections, 2 outgoing ones and 3 listeners, while 0 drops no
    // kind. The port list is applied to incoming connections: port 8443 is refused there but
    // accepted for an outgoing one. The last row shows that a logger that is off refuses a
    // connection the filters would accept.
    const struct { uint32_t kind; uint16_t port; uint32_t excludeType; uint32_t on; uint32_t want; } cases[] = {
        {WXNET_KIND_LSN, 80, 0, 1, 1},  {WXNET_KIND_LSN, 80, 3, 1, 0},  {WXNET_KIND_LSN, 80, 1, 1, 1},
        {WXNET_KIND_IN, 8443, 0, 1, 0}, {WXNET_KIND_IN, 80, 0, 1, 1},   {WXNET_KIND_IN, 80, 1, 1, 0},
        {WXNET_KIND_OUT, 8443, 0, 1, 1}, {WXNET_KIND_OUT, 80, 2, 1, 0}, {WXNET_KIND_IN, 80, 0, 0, 0},
    };
    flt.numExcludedPorts = 1;
    flt.excludedPorts = ports;
    for (const auto &c : cases) {
        con->kind = c.kind;
        con->localPort = c.port;
        flt.excludeType = c.excludeType;
        io.enabledNow = c.on;
        // 2 is neither of the expected results, so a call that left the field untouched would
        // fail.
        con->ioLog = 2;
        wxlgIOLogFilterConnection(con, nullptr);
        EXPECT_EQ(con->ioLog, c.want) << c.kind << " " << c.port << " " << c.excludeType << " " << c.on;
    }
    globalCfg.diagnostics = nullptr;
    wxlgIOLogFilterConnection(con, nullptr);
    EXPECT_EQ(con->ioLog, 0u);
    globalCfg.diagnostics = &diag;
}

TEST_F(IoLogTest, WritersOnSeveralThreadsKeepEntriesWhole)
{
    wxlgIOLogStartup();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            // The writers share one connection and one file. The text names thread and round, so
            // an entry mixed from two writers can be told from a whole one.
            for (int i = 0; i < 50; ++i) Write(WXLG_IOOP_SEND, "thread" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto &th : threads) th.join();
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 4u + 200u + 1u);
    // Slot 0 stays unused. Sequence number 5, the first after startup, maps to slot 1, and 204 to
    // slot 200; the two range checks below keep the index inside the vector.
    std::vector<int> seen(201, 0);
    for (size_t i = 4; i < 204; ++i) {
        int seq = 0, t = 0, n = 0;
        ASSERT_EQ(sscanf(e[i].c_str(), "[seq: %d] ", &seq), 1) << e[i];
        ASSERT_GE(seq, 5);
        ASSERT_LE(seq, 204);
        seen[seq - 4]++;
        const std::string data = Data(e[i]);
        char nl = 0;
        // The %c must take the line feed after the number, so three conversions show that the data
        // didn't end early. The comparison that follows rejects anything extra.
        EXPECT_EQ(sscanf(data.c_str(), "thread%d-%d%c", &t, &n, &nl), 3) << e[i];
        EXPECT_EQ(data, "thread" + std::to_string(t) + "-" + std::to_string(n) + "\n");
    }
    // Two hundred slots with exactly one hit mean that no sequence number was lost or given twice.
    // The order within the file is not checked.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), 200);
}

TEST_F(IoLogTest, SecretsSpreadOverSeveralEntriesAreRedacted)
{
    wxlgIOLogStartup();
    // The request arrives in pieces: a header name cut in two, then the
    // body in receives of its own, then the next request on the connection.
    Write(WXLG_IOOP_RECV, "POST /a HTTP/1.1\r\nAutho");
    // The name begun in the previous entry is completed here, so the value is recognised only if
    // the state is carried from one entry to the next.
    Write(WXLG_IOOP_RECV, "rization: Bearer t0ken\r\nContent-Length: 10\r\n\r\n");
    Write(WXLG_IOOP_RECV, "pw=");
    Write(WXLG_IOOP_RECV, "secret");
    // The body of 10 bytes is "pw=" (3), "secret" (6) and "!" (1). The request line that follows
    // in the same receive is therefore already shown in clear.
    Write(WXLG_IOOP_RECV, "!GET /b HTTP/1.1\r\n\r\n");
    // A chunked body without length runs to the next request line.
    Write(WXLG_IOOP_RECV, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    Write(WXLG_IOOP_RECV, "5\r\npw=zz\r\n0\r\n\r\n");
    Write(WXLG_IOOP_RECV, "GET /d HTTP/1.1\r\n\r\n");
    // Another connection has a state of its own.
    con->conId = 8;
    // Only the id changes while the connection object stays the same. The half name "Autho" left
    // by connection 7 must not be completed by this text, so the line stays readable.
    Write(WXLG_IOOP_RECV, "rization: not a header\r\n");
    // A value cut in two, on a connection that sends it.
    con->conId = 9;
    Write(WXLG_IOOP_SEND, "GET / HTTP/1.1\r\nCookie: a=");
    // The marker was already written for the first half of the value. The rest, "b; c=d", is left
    // out without a second marker, and the entry starts with the line end.
    Write(WXLG_IOOP_SEND, "b; c=d\r\nAccept: */*\r\n\r\n");
    con->conId = 7;
    Write(WXLG_IOOP_CLOSE, "");
    std::vector<std::string> e = Entries(Stopped());
    ASSERT_EQ(e.size(), 4u + 12u + 1u);
    EXPECT_EQ(Data(e[13]), "GET / HTTP/1.1\r\nCookie: [redacted]\n");
    EXPECT_EQ(Data(e[14]), "\r\nAccept: */*\r\n\r\n");
    // Takes out the two entries of connection 9, checked just above, so that the remaining ten
    // line up with the want table by index.
    e.erase(e.begin() + 13, e.begin() + 15);
    const char *const want[] = {
        "POST /a HTTP/1.1\r\nAutho\n",
        "rization: [redacted]\r\nContent-Length: 10\r\n\r\n",
        "[redacted]\n",
        "[redacted]\n",
        "[redacted]GET /b HTTP/1.1\r\n\r\n",
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "[redacted]\n",
        "GET /d HTTP/1.1\r\n\r\n",
        "rization: not a header\r\n",
        "",
    };
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(Data(e[4 + i]), want[i]) << i;
    // Searches the whole file, so a secret that leaked outside the data of the compared entries is
    // found too.
    const std::string all = ReadFile(path);
    EXPECT_EQ(all.find("t0ken"), std::string::npos);
    EXPECT_EQ(all.find("secret"), std::string::npos);
    EXPECT_EQ(all.find("pw=zz"), std::string::npos);
    EXPECT_EQ(all.find("c=d"), std::string::npos);
}

TEST_F(IoLogTest, StatisticsRowsFollowTheFilters)
{
    globalCfg.ioLoggerFilters = nullptr;
    // Without filters only the ENABLED row is counted. With every filter set below, six more rows
    // come to it.
    EXPECT_EQ(wxlgIOLoggerStatsXCnt(), 1u);
    globalCfg.ioLoggerFilters = &flt;
    static char p80[] = "80", p8443[] = "8443";
    XMLCfg_ExcludedPortT ports[] = {{2, p80}, {4, p8443}};
    flt.numExcludedPorts = 2;
    flt.excludedPorts = ports;
    flt.excludeType = 2;
    flt.excludeOperations = (1u << WXLG_IOOP_OPEN) | (1u << WXLG_IOOP_RECV) | (1u << WXLG_IOOP_ABORT);
    flt.format = 1;
    flt.lineSize = 64;
    flt.bufferSize = 512;
    EXPECT_EQ(wxlgIOLoggerStatsXCnt(), 7u);
    wxlgIOLoggerStatsXInit();
    // Ports and operations are joined with commas, the operations in bit order. Their names here
    // differ from those in the log entries: RECEIVE in place of Recv.
    const char *const want[][2] = {{"ENABLED", "YES"},         {"PORT", "80,8443"}, {"TYPE", "BACKEND"},
                                   {"OPERATION", "OPEN,RECEIVE,ABORT"}, {"FORMAT", "RAW"},
                                   {"LINESIZE", "64"},          {"BUFFERSIZE", "512"}};
    for (size_t i = 0; i < 7; ++i) {
        ASSERT_NE(wxlgIOLoggerStats_x[i].name, nullptr) << i;
        EXPECT_STREQ(wxlgIOLoggerStats_x[i].name, want[i][0]);
        EXPECT_STREQ(wxlgIOLoggerStats_x[i].value, want[i][1]);
    }
    // A row with a null name ends the table.
    EXPECT_EQ(wxlgIOLoggerStats_x[7].name, nullptr);
    globalCfg.diagnostics = nullptr;
    wxlgIOLoggerStatsXInit();
    EXPECT_STREQ(wxlgIOLoggerStats_x[0].value, "NO");
    // This slot held the PORT row after the first call, so the second one must clear the end mark
    // anew. The filters are still set, but without diagnostics only the first row remains.
    EXPECT_EQ(wxlgIOLoggerStats_x[1].name, nullptr);
    globalCfg.diagnostics = &diag;
}

TEST_F(IoLogTest, SizeRollOverStartsANewFileNumberedFromOne)
{
    // A directory of its own lets the test count the files in it after the roll-over.
    const std::string dir = path + ".d";
    mkdir(dir.c_str(), 0750);
    path = dir + "/io_log";
    io.fileName = const_cast<char *>(path.c_str());
    XMLCfg_RollOverT ro{};
    ro.maxLogSize = 1;   // megabytes
    io.rollOver = &ro;
    flt.format = 1;
    wxlgIOLogStartup();
    // Not due while the file is small.
    EXPECT_EQ(wxlgIOLogRollover(wxlgIOLogGetHandle(), g_now), 0);
    std::string data;
    for (int i = 0; i < 40000; ++i) data += static_cast<char>('a' + i % 26);
    // 60 writes of 40000 bytes make about 2.4 million bytes, well over the limit. The writes
    // themselves don't roll the file; the explicit calls below do.
    for (int i = 0; i < 60; ++i) Write(WXLG_IOOP_RECV, data);
    // The check runs at most once a minute.
    EXPECT_EQ(wxlgIOLogRollover(wxlgIOLogGetHandle(), g_now + 30), 0);
    EXPECT_FALSE(Entries(ReadFile(path)).empty());
    // The result is 0 whether or not the file was rolled, so the contents are what tell the cases
    // apart. At 30 seconds the entries were still there; 61 seconds after the first check the
    // roll-over takes place.
    EXPECT_EQ(wxlgIOLogRollover(wxlgIOLogGetHandle(), g_now + 61), 0);
    Write(WXLG_IOOP_RECV, "after");
    std::vector<std::string> e = Entries(Stopped());
    // The new file gets no startup entries, just the write and the shutdown, and its numbering
    // begins again.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].rfind("[seq: 1] ", 0), 0u) << e[0];
    EXPECT_EQ(Data(e[0]), "after\n");
    EXPECT_EQ(Data(e[1]), "I/O shutdown\n");
    // The old file is kept under a dated name beside the new one.
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent *de = readdir(d))
        if (de->d_name[0] != '.') names.push_back(de->d_name);
    closedir(d);
    ASSERT_EQ(names.size(), 2u);
    // The order of readdir is not defined, so the live file's name decides which of the two is the
    // old one.
    std::string rolled = names[0] == "io_log" ? names[1] : names[0];
    EXPECT_EQ(rolled.rfind("io_log", 0), 0u) << rolled;
    std::vector<std::string> old = Entries(ReadFile(dir + "/" + rolled));
    // Four startup entries and the 60 writes. No Disable entry closes the old file, as the last
    // number, 64, belongs to a write.
    ASSERT_EQ(old.size(), 64u);
    EXPECT_EQ(old[63].rfind("[seq: 64] ", 0), 0u);
}

}  // namespace
