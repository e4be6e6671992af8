// Invalidation against the cache store in one process: URL forms of the
// parser, key patterns and selector matching, the propagation test, the
// URL tree index (blocks, levels, resumed walks, removal of emptied
// nodes) against a naive model, and exact invalidation of variants and of
// secure caching's access entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cache/wxca.h"
#include "invalidation/wxiv_int.h"
#include "securecaching/wxsc_int.h"
#include "log_env.h"
#include "stored_resp.h"

namespace {
// Both globals are set again before a test starts: CaptureEvents gets the address of g_log, and
// Events reads back the file named by g_logPath.
wxioFile *g_log;
EventLogSettings g_settings;
std::string g_logPath;

// Set up once for the whole program, so the document store, the tree index, globalCfg and the
// clock are shared by the tests. A test therefore stores under host names of its own, and one that
// points globalCfg at local records must put the pointer back before they go out of scope.
struct InvEnv : ::testing::Environment {
    void SetUp() override
    {
        wxmmInitWithConfig();   // the preallocated pools of the parameters' contexts
        ASSERT_EQ(StartLogRuntime(), 0);
        Utl_HashInit();
        wxreStartup();
        g_settings.Install();
        // The clock stands at tick 1000 and one tick is one second. A REMOVALTTL of 30 seconds
        // parsed now therefore gives tick 1030.
        statistics_timerCount.store(1000);
        statistics_timerIntervalsPerSecond = 1;
        cache_documentBufferDataSize = 8152;
        cache_smallDocumentBufferDataSize = 2008;
        cache_settings.numHashBuckets = 1021;
        ASSERT_EQ(Cache_Initialize(), 0);
        ASSERT_EQ(Invalidate_Init(), 1);
    }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes ownership of
// the environment, so it must not be deleted here.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new InvEnv);

struct PerTest : ::testing::EmptyTestEventListener {
    // The path changes before the capture is switched, so that Events reads the file being written
    // for the running test.
    void OnTestStart(const ::testing::TestInfo &) override
    {
        g_logPath = std::string(::testing::TempDir()) + "invindex_" + TestFileName() + ".log";
        CaptureEvents(g_logPath, &g_log);
    }
};
// The flag exists to have the lambda run during static initialisation. The listener list takes
// ownership of the object appended to it.
const bool g_listener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTest);
    return true;
}();

std::string Events()
{
    // The file is opened anew on each call, so the text includes events written since the last
    // one. A file that cannot be opened gives an empty string.
    std::ifstream f(g_logPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The result borrows the bytes of the string: the string must outlive it and stay unchanged. That
// is why callers keep their key text in a named variable instead of passing a temporary.
wxtx Tx(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }

// A response whose Surrogate-Key header names the keys (in the default
// context, which the program keeps).
wxhtresT *KeyedResponse(const std::vector<std::string> &keys)
{
    wxhtresT *res = wxhtresNew(pDefaultCtx_wxmmg);
    (void)wxhtresSetFields(res, nullptr, 200, nullptr);
    EXPECT_EQ(StoredKeys(res, keys), 0);
    return res;
}

// A parameters record holding one parsed message.
struct Msg {
    // The record points into text, so a Msg has to stay where it was built and must not be copied.
    // The objects handed out by Obj belong to the record and end with the Msg.
    wxivInvParamsT *params = nullptr;
    std::string text;
    // Starts at a value that no test expects. After the parse it is 2 for the VIZ-1.1
    // invalidations and -1 for a refused message.
    int version = -9;
    explicit Msg(const std::string &t) : text(t)
    {
        params = wxivInvParamsInit(nullptr);
        params->msgText = text.data();
        params->msgLen = static_cast<int32_t>(text.size());
        // The key list comes from the record's own memory context and is initialised before the
        // parser fills it.
        params->keyList = static_cast<wxivInvKeyList *>(
            wxmmMallocF(params->memCtx, static_cast<int32_t>(sizeof(wxivInvKeyList)), &initValZero_wxmmg, WXMM_COMMENT));
        Invalidate_InvKeyListInit(params->keyList);
        version = Invalidate_ParseInvBuffer(params->keyList, params);
    }
    ~Msg()
    {
        // The contents are released first, because the cleanup still reads the record that the
        // next line frees.
        wxivInvCommonCleanup(params);
        wxmmFreeF(params, WXMM_COMMENT);
    }
    wxivInvObject *Obj(int i = 0) const
    {
        // An index past the parsed objects gives null, so a test can assert on the pointer before
        // it uses it.
        return params->keyList->numObjects > i ? params->keyList->objects[i] : nullptr;
    }
};

std::string Viz11(const std::string &objects, const std::string &system = "")
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
           "<INVALIDATION VERSION=\"VIZ-1.1\">" + system + objects + "</INVALIDATION>";
}
std::string Basic(const std::string &uri) { return "<OBJECT><BASICSELECTOR URI=\"" + uri + "\"/><ACTION/></OBJECT>"; }
std::string Advanced(const std::string &attrs, const std::string &children = "")
{
    return "<OBJECT><ADVANCEDSELECTOR " + attrs + ">" + children + "</ADVANCEDSELECTOR><ACTION/></OBJECT>";
}

// ---- Documents of the store ------------------------------------------------------

struct StoreKey {
    // The key points into these three strings, so the StoreKey must live as long as its key is in
    // use. A copied StoreKey would still point at the strings of the first one.
    std::string site, uri, mv;
    wxcaKeyT key{};
    StoreKey(std::string s, std::string u, std::string v = "") : site(std::move(s)), uri(std::move(u)), mv(std::move(v))
    {
        key.SiteName = Tx(site);
        key.URI = Tx(uri);
        // The length counts the three letters without the terminating zero, as Tx does for the
        // other texts.
        key.Method = wxtx{3, const_cast<char *>("GET")};
        key.MultiVersion = Tx(mv);
    }
};

// The 100000 given here is the expiration that Expired compares against. The walks in the tests
// invalidate with tick 999, so a copy they reached falls below 100000 and an untouched one does
// not.
wxcaDocBufListT *FreshList()
{
    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    StoredAdd(l->response, "Content-Length", "10");
    wxcaSetDocumentTimestamps(l, 0, 0, 0, 100000, 200000);
    return l;
}

// Enters a document and completes it in the order insert, link a buffer list, end the recording of
// invalidations, clear the update flag. A failed insert is recorded as a test failure and gives
// null. A variant needs its type and its mv text, and passing another variant's master puts both
// under the same one.
wxcaDocT *Store(const std::string &host, const std::string &uri, uint32_t type = wxpoKeyPlain, const std::string &mv = "",
                XMLCfg_SiteT *site = nullptr, wxcaDocT *master = nullptr)
{
    StoreKey k(host, uri, mv);
    wxcaInsertParamsT p{};
    p.sitePatternIndex = -1;
    p.ownerSlot = -1;
    p.bucket = -1;
    p.cacheReason = 1;
    p.site = site;
    p.master = master;
    wxcaDocT *d = nullptr;
    EXPECT_EQ(wxcaInsertDocument(&k.key, type, &p, &d), 0) << host << uri << mv;
    if (!d) return nullptr;
    // Expired looks through the version list to its buffer list and answers false when either is
    // missing, so a document needs this link before a test can see it expire.
    wxcaLinkBufferList(d, nullptr, FreshList());
    Cache_EndRecordingInvs(d);
    d->bInUpdate = 0;
    return d;
}

void Remove(wxcaDocT *d)
{
    // The bucket has to be found with the hash that suits the document: the basic key for a plain
    // document without a MultiVersion text, the full key otherwise. The modulo applies to
    // whichever hash was chosen.
    const uint64_t b = (d->docType == wxcaDocPlain && !d->key.MultiVersion.len ? wxcakeyHashBasicKey(&d->key)
                                                                                : wxcakeyHashKey(&d->key)) %
                       wxcaGetNumHashBuckets();
    Cache_Delete_Bucket_x(d, nullptr, wxcaGetBucketHead(b));
}

bool Expired(const wxcaDocT *d)
{
    // Looks at the first buffer list of the first version. A document that has neither counts as
    // not expired.
    return d->pDocVersionList && d->pDocVersionList->pDocBufferList &&
           d->pDocVersionList->pDocBufferList->expirationTimestamp < 100000;
}

// The names from the root down to a node.
std::vector<std::string> PathOf(const wxivcacheTreeNodeT *n)
{
    // The root has no parent and is left out, so the node of /a/b/c.html on tw:80 gives 0, tw:80,
    // a, b. A null node gives an empty vector.
    std::vector<std::string> names;
    for (; n && n->parent; n = n->parent) names.insert(names.begin(), std::string(n->name, n->nameLen));
    return names;
}

// The levels a document belongs at: site, host, directories.
std::vector<std::string> Expected(const std::string &host, const std::string &uri)
{
    // The first level is "0" for documents stored without a site, which is how the randomised test
    // stores its own.
    std::vector<std::string> v{"0", host};
    // The query is cut off first, so that a slash in it makes no level. Without a query find gives
    // npos and the whole text is kept.
    const std::string path = uri.substr(0, uri.find('?'));
    size_t s = 1;
    // A name is taken when the slash after it is found, so the last segment, the file, adds no
    // level. For /a/b/p5?q=1 on ra:80 the result is 0, ra:80, a, b, and for /p5 it is 0, ra:80.
    for (size_t k = 1; k < path.size(); ++k)
        if (path[k] == '/') {
            v.push_back(path.substr(s, k - s));
            s = k + 1;
        }
    return v;
}
}  // namespace

// ---- URL forms (the parser) ---------------------------------------------------------

TEST(InvUrlForms, DecodedSplitAndNormalised)
{
    // The rows fix which escapes are decoded: %41 becomes A, while %20, %2B and the incomplete %4
    // stay as written. The host is put in lower case, the port is filled in from the scheme (80 or
    // 443), and a missing path becomes /. A text with neither scheme nor slash, such as x.html, is
    // taken as a host.
    struct Row {
        const char *uri, *host, *path;
    } rows[] = {
        {"http://www.a.com/a%20b.html", "www.a.com:80", "/a%20b.html"},
        {"http://www.a.com/a%41.html", "www.a.com:80", "/aA.html"},
        {"http://www.a.com/a%4.html", "www.a.com:80", "/a%4.html"},
        {"http://www.a.com/a%2Bb+c", "www.a.com:80", "/a%2Bb+c"},
        {"HTTPS://HOST", "host:443", "/"},
        {"http://HOST", "host:80", "/"},
        {"host:8080/x", "host:8080", "/x"},
        {"x.html", "x.html:80", "/"},
    };
    for (const Row &r : rows) {
        Msg m(Viz11(Basic(r.uri)));
        ASSERT_EQ(m.version, 2) << r.uri << "\n" << Events();
        ASSERT_NE(m.Obj(), nullptr) << r.uri;
        EXPECT_STREQ(m.Obj()->host, r.host) << r.uri;
        EXPECT_STREQ(m.Obj()->path, r.path) << r.uri;
        // A basic selector names one exact URL, in contrast to the built-in message below, whose
        // object is a prefix.
        EXPECT_EQ(m.Obj()->prefix, 0u) << r.uri;
    }
    // A path alone applies to every site; the built-in message reads.
    Msg all(Viz11(Basic("/only/path.html")));
    ASSERT_EQ(all.version, 2);
    EXPECT_EQ(all.Obj()->host, nullptr);
    EXPECT_EQ(all.Obj()->allSites, 1u);
    wxivInvParamsT *p = wxivInvParamsInit(nullptr);
    // No message text is set on this record. With missed at 1 the parse yields the built-in
    // message instead: one object with path / as a prefix, which covers every URL.
    p->missed = 1;
    // This list is not attached to the record, so it has its own free call before the record's
    // cleanup.
    wxivInvKeyList list;
    Invalidate_InvKeyListInit(&list);
    // The length and the number of line ends pin the built-in text, so an edit to that text has to
    // change both numbers here.
    EXPECT_EQ(pInvalAllXMLBufferLen, 249u);
    EXPECT_EQ(std::count(pInvalAllXMLBuffer, pInvalAllXMLBuffer + pInvalAllXMLBufferLen, '\n'), 8);
    EXPECT_EQ(Invalidate_ParseInvBuffer(&list, p), 2);
    ASSERT_EQ(list.numObjects, 1);
    EXPECT_STREQ(list.objects[0]->path, "/");
    EXPECT_EQ(list.objects[0]->prefix, 1u);
    Invalidate_InvKeyListFree(&list);
    wxivInvCommonCleanup(p);
    wxmmFreeF(p, WXMM_COMMENT);
}

// ---- Key patterns and matching ---------------------------------------------------------

namespace {
// A null expression, method or body expression means that the selector does not carry it.
struct PatternCase {
    const char *what;
    uint32_t prefix;
    const char *path, *uriExp, *method, *bodyExp;
    const char *pattern;
};
}  // namespace

TEST(InvKeyPatterns, TextsForSiteH80)
{
    // A pattern follows the printable key: slash, host, URI, a space, then the method and body of
    // a POST. An unanchored left side becomes .* and a ^ drops it. An open right side becomes [^
    // ]*, which runs to the space ending the URI, while a $ leaves just that space. Hence \.gif$
    // gives "/h:80.*\.gif " and a$b gives "/h:80.*a ", with the text after the $ left out. An
    // escaped \$ stays a literal character.
    const PatternCase cases[] = {
        {"basic", 0, "/a.html", nullptr, nullptr, nullptr, "/h:80.*/a\\.html "},
        {"left anchored", 0, "^/a.html", nullptr, nullptr, nullptr, "/h:80/a\\.html "},
        {"URIEXP", 1, "/", "\\.gif$", nullptr, nullptr, "/h:80.*\\.gif "},
        {"POST", 1, "/", "/cat/", "POST", "^id=7", "/h:80.*/cat/[^ ]* POST;;;id=7.*;;"},
        {"POST without BODYEXP", 1, "/", "/cat/", "post", nullptr, "/h:80.*/cat/[^ ]* POST;;.*;;"},
        {"URL metacharacters", 0, "/p+(1)|?.html", nullptr, nullptr, nullptr, "/h:80.*/p\\+\\(1\\)\\|\\?\\.html "},
        {"right anchor at $", 1, "/", "a$b", nullptr, nullptr, "/h:80.*a "},
        {"escaped $", 1, "/", "a\\$", nullptr, nullptr, "/h:80.*a\\$[^ ]* "},
    };
    for (const PatternCase &c : cases) {
        wxivInvObject o{};
        char path[64];
        // Paths are cut at 63 characters by the size of the array, so a longer case needs a larger
        // one.
        snprintf(path, sizeof path, "%s", c.path);
        char host[] = "h:80";
        o.path = path;
        o.host = host;
        o.prefix = c.prefix;
        o.uriExp = const_cast<char *>(c.uriExp);
        o.method = const_cast<char *>(c.method);
        o.bodyExp = const_cast<char *>(c.bodyExp);
        wxivTextT t;
        wxivTextInit(&t, nullptr);
        ASSERT_EQ(Invalidate_MakeKeyPatternHelper(2, &o, 0, &t), 1) << c.what;
        // The comparison uses the length of the text and includes the trailing space, which is
        // part of the pattern: it marks the end of the URI.
        EXPECT_EQ(std::string(t.ptr, t.len), c.pattern) << c.what;
        wxivTextFree(&t);
    }
}

TEST(InvKeyPatterns, SelectorsMatchPrintableKeys)
{
    // The keys are written as the store prints them: /host:port/uri, a space, then POST;;;body;;
    // or ;name=value; for a variant. Rows with the same selector and different keys show its
    // edges. The parameter a=1 is found in ?b=2&a=1 but neither in ?ba=1 nor in ?a=10, a URI
    // condition does not look into the body, and two conditions must both hold. A header without a
    // value needs the name with an empty value in the key, not its absence.
    struct Row {
        const char *what;
        std::string message;
        const char *key;
        bool selected;
    } rows[] = {
        {"basic /a.html", Viz11(Basic("http://h/a.html")), "/h:80/a.html ", true},
        {"basic with metacharacters", Viz11(Basic("http://h/p+(1)|%3F.html")), "/h:80/p+(1)|?.html ", true},
        {"metacharacters are literal", Viz11(Basic("http://h/p+(1)|%3F.html")), "/h:80/pp(1)x.html ", false},
        {"host dot is literal", Viz11(Advanced("URIPREFIX=\"/\" HOST=\"w.a\" URIEXP=\"/x\"")), "/wxa:80/x ", false},
        {"URIEXP", Viz11(Advanced("URIPREFIX=\"/\" HOST=\"h\" URIEXP=\"\\.gif$\"")), "/h:80/d/x.gif ", true},
        {"URIEXP anchored", Viz11(Advanced("URIPREFIX=\"/\" HOST=\"h\" URIEXP=\"\\.gif$\"")), "/h:80/d/x.gifs ", false},
        {"case-insensitive", Viz11(Advanced("URIPREFIX=\"/\" HOST=\"h\" URIEXP=\"/IMG/\"")), "/h:80/img/a ", true},
        {"POST body", Viz11(Advanced("URIPREFIX=\"/\" HOST=\"h\" URIEXP=\"/cat/\" METHOD=\"POST\" BODYEXP=\"^id=7\"")),
         "/h:80/cat/x POST;;;id=7&b=2;;", true},
        {"POST body other id", Viz11(Advanced("URIPREFIX=\"/\" HOST=\"h\" URIEXP=\"/cat/\" METHOD=\"POST\" BODYEXP=\"^id=7\"")),
         "/h:80/cat/x POST;;;id=8;;", false},
        {"query a=1 selects", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"QUERYSTRING_PARAMETER\" VALUE=\"a=1\"/>")),
         "/h:80/q?b=2&a=1 ", true},
        {"query ba=1", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"QUERYSTRING_PARAMETER\" VALUE=\"a=1\"/>")),
         "/h:80/q?ba=1 ", false},
        {"query a=10", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"QUERYSTRING_PARAMETER\" VALUE=\"a=1\"/>")),
         "/h:80/q?a=10 ", false},
        {"OTHER URI", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"URI\" VALUE=\"/y/\"/>")),
         "/h:80/x/y/2.html ", true},
        {"OTHER URI not in body", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"URI\" VALUE=\"id\"/>")),
         "/h:80/x POST;;;id=1;;", false},
        {"OTHER BODY", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"BODY\" VALUE=\"id=1\"/>")),
         "/h:80/x POST;;;id=1;;", true},
        {"OTHER BODY regex", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"REGEX\" NAME=\"BODY\" VALUE=\"^id=[0-9]\"/>")),
         "/h:80/x POST;;;id=1;;", true},
        {"two REGEX both", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"REGEX\" NAME=\"URI\" VALUE=\"/x\"/>"
                                                            "<OTHER TYPE=\"REGEX\" NAME=\"URI\" VALUE=\"/y\"/>")),
         "/h:80/x ", false},
        {"cookie", Viz11(Advanced("URIPREFIX=\"/\"", "<COOKIE NAME=\"c\" VALUE=\"1\"/>")), "/h:80/x ;c=1;", true},
        {"cookie value differs", Viz11(Advanced("URIPREFIX=\"/\"", "<COOKIE NAME=\"c\" VALUE=\"1\"/>")), "/h:80/x ;c=2;", false},
        {"header empty value", Viz11(Advanced("URIPREFIX=\"/\"", "<HEADER NAME=\"X-V\"/>")), "/h:80/x ;X-V=;", true},
        {"header absent", Viz11(Advanced("URIPREFIX=\"/\"", "<HEADER NAME=\"X-V\"/>")), "/h:80/x ", false},
    };
    for (const Row &r : rows) {
        Msg m(r.message);
        ASSERT_EQ(m.version, 2) << r.what << "\n" << Events();
        wxivInvObject *o = m.Obj();
        ASSERT_NE(o, nullptr) << r.what;
        // The parse does not leave a finished pattern behind: the test builds it here before
        // matching, and uses the same version number, 2, that the parser returned.
        ASSERT_EQ(Invalidate_MakeKeyPattern(2, o, &o->keyPattern, m.params), 1) << r.what;
        const int32_t site = 0;
        // An object for all sites carries one pattern per site, so the pattern is taken from the
        // site's slot. Any other object has a single one.
        wxre *pat = o->allSites ? o->sitePatterns[site] : &o->keyPattern;
        const std::string key = r.key;
        const wxtx k = Tx(key);
        EXPECT_EQ(Invalidate_RegMatch(o, &k, site, pat) == 1, r.selected) << r.what << ": " << r.key;
    }
}

TEST(InvKeyPatterns, SessionParameterAndCaseSensitivityAndErrors)
{
    // A query condition on a session parameter is searched in the form
    // the keys carry it.
    XMLCfg_SessionDefT def{};
    def.name = const_cast<char *>("sid");
    XMLCfg_SessionDefT *defs[] = {&def};
    XMLCfg_SessionsT sessions{};
    // These records live on the stack. The global pointer is cleared again after the inner block,
    // once the message parsed under it has been destroyed.
    sessions.sessionDefs = defs;
    sessions.numSessionDefs = 1;
    XMLCfg_GlobalCachingRulesT rules{};
    rules.sessions = &sessions;
    globalCfg.globalCachingRules = &rules;
    {
        Msg m(Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"QUERYSTRING_PARAMETER\" VALUE=\"sid=5\"/>")));
        ASSERT_EQ(m.version, 2);
        Invalidate_AttributeT *c = m.Obj()->others.first;
        // The value 5 is replaced by @, the mark that the key carries for a session parameter. A
        // request for sid=5 therefore selects the key with sid=@, whatever value the session had.
        EXPECT_STREQ(c->sessionForm, "sid=@");
        EXPECT_EQ(c->sessionMarks[0], 1);
        const std::string key = "/h:80/q?sid=@ ";
        const wxtx k = Tx(key);
        // No pattern is passed, so the condition alone decides.
        EXPECT_EQ(Invalidate_RegMatch(m.Obj(), &k, 0, nullptr), 1);
    }
    globalCfg.globalCachingRules = nullptr;

    // INV_REGEXCASESENSITIVE YES: /IMG/ no longer matches /img/.
    XMLCfg_InvalidationTuningT tuning = *wxivSettings();
    tuning.regexCaseSensitive = 1;
    XMLCfg_InternalT internal{};
    internal.invalidation = &tuning;
    globalCfg.internal = &internal;
    {
        Msg m(Viz11(Advanced("URIPREFIX=\"/\" HOST=\"h\" URIEXP=\"/IMG/\"")));
        wxivInvObject *o = m.Obj();
        ASSERT_EQ(Invalidate_MakeKeyPattern(2, o, &o->keyPattern, m.params), 1);
        const std::string key = "/h:80/img/a ";
        const wxtx k = Tx(key);
        EXPECT_EQ(Invalidate_RegMatch(o, &k, 0, o->sitePatterns[0]), 0);
    }
    globalCfg.internal = nullptr;

    // An expression that does not compile: 11713 and no pattern.
    Msg bad(Viz11(Advanced("URIPREFIX=\"/\" URIEXP=\"a(b\"")));
    ASSERT_EQ(bad.version, 2);
    EXPECT_EQ(Invalidate_MakeKeyPattern(2, bad.Obj(), &bad.Obj()->keyPattern, bad.params), 0);
    EXPECT_NE(Events().find("11713"), std::string::npos) << Events();
    // An OTHER REGEX that does not compile refuses the message.
    Msg other(Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"REGEX\" NAME=\"URI\" VALUE=\"(x\"/>")));
    EXPECT_EQ(other.version, -1);
}

TEST(InvPropagation, NeedBroadcastByVersionKindAndSetting)
{
    XMLCfg_ClusterT cluster{};
    globalCfg.cluster = &cluster;
    const std::string propagate = "<SYSTEM><SYSTEMINFO NAME=\"viz_propagate\" VALUE=\"true\"/></SYSTEM>";
    // A broadcast needs at least two members and either the cluster setting or viz_propagate in
    // the message. Three rows meet a member count of 2 and a setting of 1 and still give 0: the
    // message that came from a member, which is not passed on again, the URL format and the
    // preview.
    struct Row {
        const char *what;
        std::string message;
        uint32_t members, setting, kind;
        int need;
    } rows[] = {
        {"one member", Viz11(Basic("http://h/a")), 1, 1, 0, 0},
        {"setting on", Viz11(Basic("http://h/a")), 2, 1, 0, 1},
        {"setting off", Viz11(Basic("http://h/a")), 2, 0, 0, 0},
        {"VIZ_PROPAGATE", Viz11(Basic("http://h/a"), propagate), 2, 0, 0, 1},
        {"from a member (C_Inv)", Viz11(Basic("http://h/a"), propagate), 2, 1, 9, 0},
        {"URL format", "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///invalidation.dtd\">\n"
                       "<INVALIDATION><URL EXP=\"http://h/a\"><VALIDITY/></URL></INVALIDATION>", 2, 1, 0, 0},
        {"preview", "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATIONPREVIEW SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
                    "<INVALIDATIONPREVIEW VERSION=\"VIZ-1.1\" STARTNUM=\"0\" MAXNUM=\"5\"><BASICSELECTOR URI=\"http://h/a\"/>"
                    "</INVALIDATIONPREVIEW>", 2, 1, 0, 0},
    };
    for (const Row &r : rows) {
        // The global configuration points at this record, so changing it in place is enough for
        // the next row.
        cluster.numCaches = r.members;
        cluster.propagateInvalidation = r.setting;
        Msg m(r.message);
        // The rows mix message formats, so any version that is not negative is accepted.
        ASSERT_GE(m.version, 0) << r.what << "\n" << Events();
        m.params->iccKind = r.kind;
        EXPECT_EQ(_VIZ_need_broadcast(m.params->keyList, m.params), r.need) << r.what;
    }
    globalCfg.cluster = nullptr;
}

// ---- The URL tree index ---------------------------------------------------------------------

TEST(InvTreeIndex, BlocksOf31AndTheMovedDocument)
{
    std::vector<wxcaDocT *> docs;
    // The file name is not a level of the tree, so the 32 documents share the node of /blk. A
    // block holds 31 entries: positions 0 to 30 fill the first block and position 31 opens a
    // second, which is put at the head of the list.
    for (int i = 0; i < 32; ++i) docs.push_back(Store("t32:80", "/blk/" + std::to_string(i)));
    wxivcacheTreeNodeT *n = docs[0]->pTreeIndexNode;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->docCount, 32);
    ASSERT_NE(n->docBlocks, nullptr);
    ASSERT_NE(n->docBlocks->next, nullptr);
    EXPECT_EQ(n->docBlocks->next->next, nullptr);
    EXPECT_EQ(n->docBlocks->docs[0], docs[31]);       // the newest block holds one
    EXPECT_EQ(n->docBlocks->next->docs[30], docs[30]);
    // Removal keeps the positions dense: the last document, at position 31, moves into the hole at
    // position 3. Its block is then empty and goes, leaving one block for 31 documents.
    Remove(docs[3]);
    EXPECT_EQ(n->docCount, 31);
    EXPECT_EQ(n->docBlocks->next, nullptr);
    EXPECT_EQ(docs[31]->nTreeIndexPos, 3);
    // A position is not a plain index into the newest block. The lookup finds the block and the
    // slot, and must agree with the position stored in the moved document.
    int32_t slot = -1;
    EXPECT_EQ(wxivcacheBlockOfPosition_x(n, 3, &slot)->docs[slot], docs[31]);
    // The fourth document is skipped because it was deleted above and its pointer is no longer
    // valid.
    for (int i = 0; i < 32; ++i)
        if (i != 3) Remove(docs[i]);
    // The emptied nodes are gone.
    EXPECT_EQ(wxivcacheFindChild_x(cache_pTreeIndexRoot, "0", 1) == nullptr ||
                  wxivcacheFindChild_x(wxivcacheFindChild_x(cache_pTreeIndexRoot, "0", 1), "t32:80", 6) == nullptr,
              true);
}

TEST(InvTreeIndex, PrefixWalkReachesDirectoryAndFileAndResumesOnce)
{
    wxcaDocT *dir = Store("tw:80", "/a/b/");
    wxcaDocT *file = Store("tw:80", "/a/b/c.html");
    wxcaDocT *other = Store("tw:80", "/z.html");
    EXPECT_EQ(dir->pTreeIndexNode, file->pTreeIndexNode);
    EXPECT_EQ(PathOf(dir->pTreeIndexNode), (std::vector<std::string>{"0", "tw:80", "a", "b"}));
    std::vector<wxcaDocT *> many;
    // Spreads 100 documents over the directories /a/0 to /a/6, so that the walk has to cross
    // several nodes as well as blocks.
    for (int i = 0; i < 100; ++i) many.push_back(Store("tw:80", "/a/" + std::to_string(i % 7) + "/" + std::to_string(i)));
    Msg m(Viz11(Advanced("URIPREFIX=\"/a/\" HOST=\"tw\"")));
    ASSERT_EQ(m.version, 2);
    wxivInvObject *o = m.Obj();
    ASSERT_EQ(Invalidate_MakeKeyPattern(2, o, &o->keyPattern, m.params), 1);
    EXPECT_EQ(o->compiled, 0u);   // the prefix alone decides
    // A deadline that has always passed: one block per slice.
    int32_t running = 0, slices = 0;
    int32_t r;
    // A deadline of 0 stops each call after a block, and the next call goes on from there, so the
    // loop must pass the same record and object every time. The counter adds up over the calls.
    // The limit of 1000 ends the loop if a walk makes no progress.
    do {
        r = wxivcacheInvalidateUnresolved(m.params, o->path, o, 1, 999, 999, 0, &running, nullptr);
        ++slices;
    } while (r == wxivWalkDeadline && slices < 1000);
    EXPECT_EQ(r, wxivWalkDone);
    // Shows that the walk was really cut; a walk finished in one call would not test the
    // resumption.
    EXPECT_GT(slices, 2);
    // The 100 files, the directory /a/b/ and /a/b/c.html, each counted once. A block visited twice
    // or skipped at a resumption would change this number.
    EXPECT_EQ(running, 102);
    EXPECT_TRUE(Expired(dir));
    EXPECT_TRUE(Expired(file));
    EXPECT_FALSE(Expired(other));
    for (wxcaDocT *d : many) EXPECT_TRUE(Expired(d));
    for (wxcaDocT *d : many) Remove(d);
    Remove(dir);
    Remove(file);
    Remove(other);
}

TEST(InvTreeIndex, VariantsAndTheSecureCachingEntryGoWithTheirUrl)
{
    // Two variants under an empty master: an exact URL takes both.
    wxcaDocT *v1 = Store("tv:80", "/v.html", wxpoKeyVariant, ";X-V=1;");
    // Passing the first variant's master puts both variants under the same one. The master holds
    // no copy of its own, so the exact invalidation below counts 2 and not 3.
    wxcaDocT *v2 = Store("tv:80", "/v.html", wxpoKeyVariant, ";X-V=2;", nullptr, v1->pMasterDocument);
    Msg m(Viz11(Basic("http://tv/v.html")));
    ASSERT_EQ(m.version, 2);
    StoreKey k("tv:80", "/v.html");
    EXPECT_EQ(wxivcacheInvalidateResolved(m.params, m.Obj(), &k.key, 999, 999, nullptr), 2);
    EXPECT_TRUE(Expired(v1));
    EXPECT_TRUE(Expired(v2));

    // A site with secure caching: the access entry of the URL goes too.
    XMLCfg_SiteCfgT cfg{};
    cfg.siteID = 1;
    cfg.siteAuthentication = 1;
    char idText[] = "1";
    XMLCfg_SiteT legacy{};
    legacy.siteId = 1;
    legacy.siteIdText = idText;
    legacy.siteIdTextLen = 1;
    legacy.cfg = &cfg;
    // The two site records refer to each other: the document is stored with the legacy one, while
    // the access lists and the message's object use the configuration.
    cfg.legacy = &legacy;
    XMLCfg_SiteCfgT *sites[] = {&cfg};
    globalCfg.siteCfgs = sites;
    globalCfg.numSites = 1;
    wxcaDocT *page = Store("ts:80", "/sec.html", wxpoKeyVariant, ";u=1;", &legacy);
    // Secure caching keeps the access lists in a table of its own, by
    // host and path.
    ASSERT_EQ(wxscInitDavXMLParser(), 0);
    const std::string reply = "<?xml version=\"1.0\"?><D:multistatus><D:response><D:propstat><D:prop><D:acl><D:ace>"
                              "<D:principal><D:property><D:all/></D:property></D:principal><D:grant><D:privilege>"
                              "<D:read/></D:privilege></D:grant></D:ace></D:acl></D:prop></D:propstat></D:response>"
                              "</D:multistatus>";
    // The second list is the control. It has the same host and site and differs in its path, so it
    // must survive the invalidation.
    wxcaDocT *lists[2] = {wxscAclDocMake("ts:80", "/sec.html", &cfg), wxscAclDocMake("ts:80", "/other.html", &cfg)};
    for (wxcaDocT *l : lists) {
        ASSERT_NE(l, nullptr);
        wxscfFetcherT f{wxscFetchAcl, nullptr, l};
        // The reply is parsed into the list without any request being sent. The check that follows
        // makes sure that both lists exist beforehand, as otherwise the null expected later would
        // prove nothing.
        ASSERT_EQ(wxscResponsePostProcessing(&f, reply.data(), static_cast<uint32_t>(reply.size())), 0);
        ASSERT_NE(wxscGetParsedACL(l), nullptr);
    }
    Msg s(Viz11(Basic("http://ts/sec.html")));
    ASSERT_EQ(s.version, 2);
    // The site is set by hand on the parsed object, and is the same configuration that the lists
    // were made with.
    s.Obj()->site = &cfg;
    StoreKey sk("ts:80", "/sec.html");
    // The count covers the page. The access list that goes with it is not added.
    EXPECT_EQ(wxivcacheInvalidateResolved(s.params, s.Obj(), &sk.key, 999, 999, nullptr), 1);
    EXPECT_TRUE(Expired(page));
    EXPECT_EQ(wxscGetParsedACL(lists[0]), nullptr) << "the document's list went with it";
    EXPECT_NE(wxscGetParsedACL(lists[1]), nullptr) << "another URL's list stayed";
    wxscCleanUpDavXMLParser();
    Remove(page);
    // The array and the site records are local, so the global configuration must let go of them
    // before the test returns.
    globalCfg.siteCfgs = nullptr;
    globalCfg.numSites = 0;
}

// REMOVALTTL 30: the copy expires at the execution's tick and becomes
// garbage 30 seconds later, not before (the test drives the clock).
TEST(InvTreeIndex, RemovalTtlExpiresAtOnceAndRemovesLater)
{
    wxcaDocT *d = Store("tr:80", "/ttl.html");
    // Written out because Basic produces an empty ACTION, with no place for the attribute.
    Msg m(Viz11("<OBJECT><BASICSELECTOR URI=\"http://tr/ttl.html\"/><ACTION REMOVALTTL=\"30\"/></OBJECT>"));
    ASSERT_EQ(m.version, 2);
    const int64_t now = static_cast<int64_t>(statistics_timerCount.load());
    const int64_t secs = statistics_timerIntervalsPerSecond;
    // The parser turns the seconds into an absolute tick, so the clock must not move between the
    // parse and this check. From tick 1000 it gives 1030.
    EXPECT_EQ(m.Obj()->removalTick, now + 30 * secs);
    StoreKey k("tr:80", "/ttl.html");
    EXPECT_EQ(wxivcacheInvalidateResolved(m.params, m.Obj(), &k.key, now, m.Obj()->removalTick, nullptr), 1);
    const wxcaDocBufListT *l = d->pDocVersionList->pDocBufferList;
    EXPECT_EQ(l->expirationTimestamp, now);
    EXPECT_EQ(l->removalTimestamp, now + 30 * secs);
    // The rows stand on both sides of the limit: with the clock at 1000 the copy is kept at 1029
    // and is garbage at 1030, so the removal tick itself counts as reached.
    struct Row {
        int64_t at;
        bool garbage;
    } rows[] = {{now, false}, {now + 30 * secs - 1, false}, {now + 30 * secs, true}};
    for (const Row &r : rows) {
        statistics_timerCount.store(static_cast<uint64_t>(r.at));
        EXPECT_EQ(wxcaIsDocVersionGarbageByReferenceTTLs(d, d->pDocVersionList, -1, -1) != 0, r.garbage) << r.at;
    }
    // The clock is shared by the whole program, so it is set back for the tests that follow.
    statistics_timerCount.store(static_cast<uint64_t>(now));
    Remove(d);
}

// OTHER SEARCHKEY: a pattern object selects only documents that carry
// every search key it names.
TEST(InvTreeIndex, SearchKeysSelectDocumentsCarryingAllOfThem)
{
    XMLCfg_SearchKeyOptionsT opts{1, 20};
    XMLCfg_GlobalCachingRulesT rules{};
    rules.searchKeyOptions = &opts;
    // The earlier pointer is kept and restored at the end, because the rules installed here live
    // on the stack.
    XMLCfg_GlobalCachingRulesT *saved = globalCfg.globalCachingRules;
    globalCfg.globalCachingRules = &rules;
    wxcaskiInit();
    const std::vector<std::pair<std::string, std::vector<std::string>>> docs = {
        {"/sk/1", {"red", "blue"}}, {"/sk/2", {"red"}}, {"/sk/3", {"blue"}}, {"/sk/4", {}}};
    // Conditions narrow the selection: red and blue together leave the one document that carries
    // both. An unknown key is no error and selects nothing. Without a key condition the prefix
    // alone decides, and /sk/4, which has no keys, is selected too.
    struct Row {
        const char *what;
        std::string conditions;
        std::set<std::string> selected;
    } rows[] = {
        {"one key", "<OTHER NAME=\"SEARCHKEY\" VALUE=\"red\"/>", {"/sk/1", "/sk/2"}},
        {"two keys", "<OTHER NAME=\"SEARCHKEY\" VALUE=\"red\"/><OTHER NAME=\"SEARCHKEY\" VALUE=\"blue\"/>", {"/sk/1"}},
        {"unknown key", "<OTHER NAME=\"SEARCHKEY\" VALUE=\"green\"/>", {}},
        {"no key condition", "", {"/sk/1", "/sk/2", "/sk/3", "/sk/4"}},
    };
    for (const Row &r : rows) {
        // The documents are stored afresh for each row, since the walk of the row before has
        // expired some of them.
        std::map<std::string, wxcaDocT *> stored;
        for (const auto &dk : docs) {
            wxcaDocT *d = Store("tk:80", dk.first);
            ASSERT_NE(d, nullptr);
            if (!dk.second.empty()) {
                wxhtresT *res = KeyedResponse(dk.second);
                EXPECT_EQ(wxcaskiInsertDocSearchKeys(d, res, wxhtresGetSurrogateKeySearchKeyByHeader(res),
                                                     wxhtresGetNumberSurrogateKeySearchKeyByHeader(res)),
                          0)
                    << dk.first;
            }
            stored[dk.first] = d;
        }
        Msg m(Viz11(Advanced("URIPREFIX=\"/sk/\" HOST=\"tk\"", r.conditions)));
        ASSERT_EQ(m.version, 2) << r.what << "\n" << Events();
        wxivInvObject *o = m.Obj();
        ASSERT_EQ(Invalidate_MakeKeyPattern(2, o, &o->keyPattern, m.params), 1) << r.what;
        int32_t running = 0;
        // With the largest possible deadline the walk is not cut, so a single call must finish it.
        EXPECT_EQ(wxivcacheInvalidateUnresolved(m.params, o->path, o, 1, 999, 999, UINT64_MAX, &running, nullptr),
                  wxivWalkDone) << r.what;
        EXPECT_EQ(running, static_cast<int32_t>(r.selected.size())) << r.what;
        for (const auto &sd : stored) {
            // The documents that were not selected are checked as well, so a walk that expires the
            // right number of wrong documents fails.
            EXPECT_EQ(Expired(sd.second), r.selected.count(sd.first) != 0) << r.what << ": " << sd.first;
            Remove(sd.second);
        }
    }
    globalCfg.globalCachingRules = saved;
}

// A key carried by more documents than any fixed batch: every one of
// them is selected, and a document without the key is not.
TEST(InvTreeIndex, SearchKeyOfManyDocumentsSelectsThemAll)
{
    XMLCfg_SearchKeyOptionsT opts{1, 20};
    XMLCfg_GlobalCachingRulesT rules{};
    rules.searchKeyOptions = &opts;
    XMLCfg_GlobalCachingRulesT *saved = globalCfg.globalCachingRules;
    globalCfg.globalCachingRules = &rules;
    wxcaskiInit();
    // In one directory, 5000 documents need 162 blocks of 31, so both the key's list of documents
    // and the node's chain of blocks become long.
    const int kMany = 5000;
    std::vector<wxcaDocT *> docs;
    const std::string key = "many";
    // One response serves for all the documents, as it does no more than supply the key. The count
    // of 1 passed below matches its single key.
    wxhtresT *res = KeyedResponse({key});
    for (int i = 0; i < kMany; ++i) {
        wxcaDocT *d = Store("tm:80", "/many/" + std::to_string(i));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(wxcaskiInsertDocSearchKeys(d, res, wxhtresGetSurrogateKeySearchKeyByHeader(res), 1), 0);
        docs.push_back(d);
    }
    // Stands in the same directory as the others, so the missing key is the one thing that can
    // keep it out.
    wxcaDocT *without = Store("tm:80", "/many/without");
    Msg m(Viz11(Advanced("URIPREFIX=\"/many/\" HOST=\"tm\"", "<OTHER NAME=\"SEARCHKEY\" VALUE=\"many\"/>")));
    ASSERT_EQ(m.version, 2) << Events();
    wxivInvObject *o = m.Obj();
    ASSERT_EQ(Invalidate_MakeKeyPattern(2, o, &o->keyPattern, m.params), 1);
    int32_t running = 0;
    EXPECT_EQ(wxivcacheInvalidateUnresolved(m.params, o->path, o, 1, 999, 999, UINT64_MAX, &running, nullptr),
              wxivWalkDone);
    EXPECT_EQ(running, kMany);
    int expired = 0;
    for (wxcaDocT *d : docs) expired += Expired(d) ? 1 : 0;
    EXPECT_EQ(expired, kMany);
    EXPECT_FALSE(Expired(without));
    for (wxcaDocT *d : docs) Remove(d);
    Remove(without);
    globalCfg.globalCachingRules = saved;
}

// Thousands of random inserts, removals and version changes (a document
// taken out and entered again) with walks in between, against a naive
// model: after every step each document's (node, position) resolves to
// itself, its node stands at the levels of its URL, every node is on the
// preorder chain and no empty node stays.
TEST(InvTreeIndex, RandomisedAgainstANaiveModel)
{
    // The fixed seed lets a failing run be repeated with the same steps.
    std::mt19937 rng(53);
    // The check recognises this test's nodes by the first letter r of the host, so a new host here
    // must start with r and one in another test must not.
    const char *hosts[] = {"ra:80", "rb:80", "rc:8080"};
    // The list has names that occur at two levels (c and a/c) and a path whose upper directories
    // hold no documents (d and d/e), so a node can stay alive through its children alone.
    const char *dirs[] = {"", "a/", "a/b/", "c/", "a/c/", "d/e/f/"};
    struct Live {
        wxcaDocT *doc;
        std::string host, uri;
    };
    std::vector<Live> live;
    std::set<std::string> used;
    // Keyed by address. An entry is erased before its document is removed, since a later document
    // may get the same address and would then wrongly count as expired.
    std::set<const wxcaDocT *> expired;
    int serial = 0;
    // A failed assertion leaves just this lambda, so the loop asks HasFatalFailure after each
    // call. The first half goes from the model to the index, the second from the index back to the
    // model.
    auto check = [&]() {
        std::map<const wxivcacheTreeNodeT *, int> count;
        for (const Live &l : live) {
            const wxivcacheTreeNodeT *n = l.doc->pTreeIndexNode;
            ASSERT_NE(n, nullptr) << l.uri;
            int32_t slot = -1;
            wxivcacheDocBlockT *b = wxivcacheBlockOfPosition_x(n, l.doc->nTreeIndexPos, &slot);
            ASSERT_NE(b, nullptr) << l.uri;
            ASSERT_EQ(b->docs[slot], l.doc) << l.uri;
            ASSERT_EQ(PathOf(n), Expected(l.host, l.uri)) << l.uri;
            ++count[n];
        }
        // The preorder chain: every node once, counts agree, nothing empty.
        std::set<const wxivcacheTreeNodeT *> seen;
        const wxivcacheTreeNodeT *prev = nullptr;
        for (const wxivcacheTreeNodeT *n = cache_pTreeIndexRoot; n; prev = n, n = n->preorderNext) {
            // A node met a second time fails here, which also ends the loop if the chain runs in a
            // circle.
            ASSERT_TRUE(seen.insert(n).second);
            ASSERT_EQ(n->preorderPrev, prev);
            if (n == cache_pTreeIndexRoot) continue;
            // A directory without documents of its own may stay as long as it has children; d and
            // d/e live that way below a document in d/e/f.
            ASSERT_TRUE(n->docCount > 0 || n->childCount > 0) << "an emptied node stayed";
            const auto it = count.find(n);
            // A node that the model did not count must hold no documents, as with a directory that
            // is only passed through.
            const int inModel = it == count.end() ? 0 : it->second;
            // Nodes of other tests' sites hold no documents of this one.
            if (PathOf(n).size() >= 2 && std::string(PathOf(n)[1]).rfind("r", 0) == 0) {
                ASSERT_EQ(n->docCount, inModel);
            }
        }
    };
    for (int step = 0; step < 3000; ++step) {
        // Of ten values, five insert, three remove, one enters a document again and one walks. An
        // empty model forces an insert, which also keeps the modulo by live.size() in the other
        // branches from dividing by zero.
        const int op = static_cast<int>(rng() % 10);
        if (op < 5 || live.empty()) {
            std::string uri;
            do {
                // The serial number keeps the file names apart. About a quarter of the URIs carry
                // a query, which must make no difference to the level.
                uri = std::string("/") + dirs[rng() % 6] + "p" + std::to_string(serial++) + (rng() % 4 == 0 ? "?q=1" : "");
            } while (used.count(uri));
            const std::string host = hosts[rng() % 3];
            used.insert(uri);
            wxcaDocT *d = Store(host, uri);
            ASSERT_NE(d, nullptr);
            live.push_back({d, host, uri});
        } else if (op < 8) {
            const size_t i = rng() % live.size();
            expired.erase(live[i].doc);
            Remove(live[i].doc);
            live.erase(live.begin() + static_cast<long>(i));
        } else if (op < 9) {
            // A version change: the document leaves and enters again.
            const Live &l = live[rng() % live.size()];
            // The document is already indexed, so this call has to take it out first. It may come
            // back at another position, which the check verifies through the document's own node
            // and position.
            ASSERT_EQ(wxivcacheInsertTreeIndex_x(&l.doc->key, l.doc), 0);
        } else {
            // A walk of one directory of one host, cut at every block: it
            // expires exactly the documents under the prefix that were not
            // expired yet, and counts each once.
            const std::string dir = std::string("/") + dirs[rng() % 6];
            const std::string host = hosts[rng() % 3];
            Msg m(Viz11(Advanced("URIPREFIX=\"" + dir + "\" HOST=\"" + host.substr(0, host.find(':')) +
                                 host.substr(host.find(':')) + "\"")));
            ASSERT_EQ(m.version, 2);
            // Worked out before the walk. A document expired by an earlier walk is not counted
            // again, although it still lies under the prefix. The empty directory gives the prefix
            // /, which covers the whole host.
            int32_t want = 0;
            for (const Live &l : live)
                if (l.host == host && l.uri.rfind(dir, 0) == 0 && !expired.count(l.doc)) ++want;
            // The guard bounds the loop, so that a walk that keeps reporting its deadline without
            // getting on ends in a failure instead of running forever.
            int32_t running = 0, r, guard = 0;
            do r = wxivcacheInvalidateUnresolved(m.params, m.Obj()->path, m.Obj(), 1, 999, 999, 0, &running, nullptr);
            while (r == wxivWalkDeadline && ++guard < 100000);
            ASSERT_EQ(r, wxivWalkDone);
            ASSERT_EQ(running, want) << dir << " " << host;
            for (const Live &l : live)
                if (l.host == host && l.uri.rfind(dir, 0) == 0) expired.insert(l.doc);
            // Goes over the documents of all three hosts, so a walk that strays to another host or
            // directory is noticed even when its count is right.
            for (const Live &l : live) ASSERT_EQ(Expired(l.doc), expired.count(l.doc) == 1) << l.uri;
        }
        check();
        if (HasFatalFailure()) return;
    }
    for (const Live &l : live) Remove(l.doc);
}

// ---- Answers and the execution queue ------------------------------------------------------

TEST(InvAnswers, EveryAttributeTextIsEscaped)
{
    // The parser decodes the entities, so the objects hold plain characters and the answer has to
    // escape them again. The texts cover all five predefined entities of XML, in selector
    // attributes, a cookie, a condition and a basic URI.
    Msg m(Viz11(Advanced("URIPREFIX=\"/a&amp;b/\" HOST=\"h\" METHOD=\"P&amp;&quot;\"",
                         "<COOKIE NAME=\"&lt;n&gt;\" VALUE=\"v&apos;\"/><OTHER TYPE=\"SUBSTRING\" NAME=\"URI\" VALUE=\"&quot;\"/>") +
                Basic("http://h/x&amp;y&quot;.html")));
    ASSERT_EQ(m.version, 2) << Events();
    wxivTextT entries, doc;
    // Both texts draw on the message's memory context, so they must not be used once m is gone.
    wxivTextInit(&entries, m.params->memCtx);
    wxivTextInit(&doc, m.params->memCtx);
    VIZ_append_body_entry_x(m.params, 2, &entries, m.Obj(0), 1, "SUCCESS", 0);
    VIZ_append_body_entry_x(m.params, 2, &entries, m.Obj(1), 2, "SUCCESS", 0);
    // The entries are collected first and then wrapped into the answer document; the order of
    // these calls matters.
    VIZ_append_body_x(2, 0, &doc, &entries);
    const std::string a(doc.ptr, doc.len);
    for (const char *want : {"URIPREFIX=\"/a&amp;b/\"", "METHOD=\"P&amp;&quot;\"", "NAME=\"&lt;n&gt;\"", "VALUE=\"v&apos;\"",
                             "VALUE=\"&quot;\"", "URI=\"http://h:80/x&amp;y&quot;.html\""})
        EXPECT_NE(a.find(want), std::string::npos) << want << "\n" << a;
    // The answer is itself well formed.
    VezCtx *x = XMLUTL_ParseXMLBuffer(nullptr, doc.ptr, doc.len, XMLUTL_ModeParse);
    // The parse gives null for text it refuses, so a character left unescaped anywhere in the
    // answer shows here, even where none of the expected pieces covers it.
    EXPECT_NE(x, nullptr) << a;
    if (x) XMLUTL_TerminateXMLParser(x);
    // The URL format's EXPR too.
    wxivTextT url;
    wxivTextInit(&url, m.params->memCtx);
    VIZ_append_body_entry_x(m.params, 0, &url, m.Obj(1), 1, "SUCCESS", 1);
    // Unlike the URI in the answer above, EXPR gives the path without scheme and host. The ID and
    // NUMINV come from the two numbers passed in, and the entry ends with a line feed.
    EXPECT_EQ(std::string(url.ptr, url.len), "<URL EXPR=\"/x&amp;y&quot;.html\" ID=\"1\" STATUS=\"SUCCESS\" NUMINV=\"1\"/>\n");
}

TEST(InvQueue, WaiterLimitOfTheSemaphore)
{
    // Most rows allow five waiters per unit of the setting: 1 gives 5, 2 gives 10 and 16 gives 80.
    // The settings 0 and 15 stand apart with a limit of 1000000, and 15 does not give 75.
    struct Row {
        uint32_t setting;
        int32_t limit;
    } rows[] = {{0, 1000000}, {15, 1000000}, {1, 5}, {2, 10}, {16, 80}};
    for (const Row &r : rows) EXPECT_EQ(wxivSemaphoreLimit(r.setting), r.limit) << r.setting;
}
