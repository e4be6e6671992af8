// Selectors read from SELECTORS elements and matched against requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rules_env.h"

namespace {

// doc is a member and is built before the constructor body runs, so the parsed document lives as
// long as the selectors read from it.
struct Sel {
    Doc doc;
    XMLCfg_SelectorsT *sel = nullptr;
    explicit Sel(const std::string &inner) : doc("<SELECTORS>" + inner + "</SELECTORS>")
    {
        Raised r = CatchCfg([&](pdehCtx *ex) { sel = XMLCfg_Process_Selectors(ex, doc.Root(), TestCtx()); });
        // gtest's ASSERT macros cannot be used in a constructor, so a raised error is recorded as
        // a failure and sel stays null.
        EXPECT_FALSE(r.raised) << r.key;
    }
    int Match(const char *uri, uint32_t methods = XMLCfg_MethGet, const char *body = nullptr,
              const char *ctype = nullptr) const
    {
        // A null body or ctype is passed on as a null pointer, while "" becomes a text of length
        // 0. PostBodies depends on being able to pass the empty text.
        wxtx b{body ? static_cast<uint32_t>(strlen(body)) : 0, const_cast<char *>(body)};
        wxtx c{ctype ? static_cast<uint32_t>(strlen(ctype)) : 0, const_cast<char *>(ctype)};
        return wxcfMatchSelectors(sel, uri, methods, body ? &b : nullptr, ctype ? &c : nullptr);
    }
};

// A GET with a query carries both flags, so the plain GET flag alone does not identify a GET
// without one.
const uint32_t kGetQ = XMLCfg_MethGet | XMLCfg_MethGetQuery;

TEST(Selectors, FileExtension)
{
    // The extension may be followed by the end of the path, "?" or ";". In "/a.gifs" an "s"
    // follows, so it does not match.
    Sel s("<URLEXP TYPE=\"FILEEXT\" EXP=\".gif\"/>");
    ASSERT_EQ(s.sel->urlExp->type, XMLCfg_UrlExpFileExt);
    EXPECT_EQ(s.Match("/a.gif"), 1);
    EXPECT_EQ(s.Match("/a.gif?x=1", kGetQ), 1);
    EXPECT_EQ(s.Match("/a.gif;jsessionid=1"), 1);
    EXPECT_EQ(s.Match("/a.gifs"), 0);
    // Only the first occurrence counts.
    EXPECT_EQ(s.Match("/b.gif.html/c.gif"), 0);
    EXPECT_EQ(s.Match("/a.GIF"), 0);
    Sel ci("<URLEXP TYPE=\"FILEEXT\" EXP=\".gif\" ISCASEINSEN=\"YES\"/>");
    EXPECT_EQ(ci.Match("/a.GIF"), 1);
}

TEST(Selectors, PrefixAndRegex)
{
    Sel p("<URLEXP TYPE=\"PREFIX\" EXP=\"/static/\"/>");
    EXPECT_EQ(p.Match("/static/a.css"), 1);
    EXPECT_EQ(p.Match("/Static/a.css"), 0);
    EXPECT_EQ(p.Match("/stat"), 0);
    // Without a TYPE the expression is a regular expression.
    Sel r("<URLEXP EXP=\"^/app/[0-9]+$\"/>");
    ASSERT_EQ(r.sel->urlExp->type, XMLCfg_UrlExpRegex);
    EXPECT_EQ(r.Match("/app/12"), 1);
    EXPECT_EQ(r.Match("/app/x"), 0);
    // The override makes the URL expression pass whatever the URI is, even though "^/never$" could
    // not match "/anything".
    Sel all("<URLEXP EXP=\"^/never$\" MATCHALL_OVERRIDE=\"YES\"/>");
    EXPECT_EQ(all.Match("/anything"), 1);
}

TEST(Selectors, BadRegexIsAConfigurationError)
{
    Doc d("<SELECTORS><URLEXP EXP=\"/a(\"/></SELECTORS>");
    // The unclosed parenthesis is found when the selectors are read, not at the first request.
    Raised r = CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_Selectors(ex, d.Root(), TestCtx()); });
    EXPECT_EQ(r.key, "marlpost:cfg:urlregex_syntaxerror");
    EXPECT_EQ(r.attribute, "EXP");
    EXPECT_EQ(r.value, "/a(");
}

// A request parameter must be a whole parameter of the query or the form
// body: "xid=1" does not hold the parameter id=1.
TEST(Selectors, RequestParameterIsAWholeParameter)
{
    Sel s("<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/><REQUESTPARAMETER NAME=\"id\" VALUE=\"1\"/>");
    ASSERT_EQ(s.sel->urlExp->numRequestParams, 1);
    // A parameter starts after "?" or "&" in the query, or at the start or after "&" in the body,
    // and ends at "&", "#" or the end of the text. In "/p?xid=1&id=1" the false hit inside xid
    // must not stop the search before the real id. In the last row the query lacks id=1 and the
    // body supplies it.
    struct C { const char *uri; const char *body; int want; } cases[] = {
        {"/p?x=2&id=1", nullptr, 1},
        {"/p?id=1", nullptr, 1},
        {"/p?id=1&x=2", nullptr, 1},
        {"/p?id=1#frag", nullptr, 1},
        {"/p?id=12", nullptr, 0},
        {"/p?xid=1", nullptr, 0},
        {"/p?x=2&xid=1", nullptr, 0},
        {"/p?xid=1&id=1", nullptr, 1},
        {"/p", nullptr, 0},
        {"/p?flag", nullptr, 0},
        {"/p", "a=b&id=1", 1},
        {"/p", "a=b&xid=1", 0},
        {"/p?x=2", "id=1", 1},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " " + (c.body ? c.body : "-"));
        // The flags follow the URI, as they would for a real GET. Rows with a body keep the GET
        // flag too, and the body is still searched.
        uint32_t m = strchr(c.uri, '?') ? kGetQ : XMLCfg_MethGet;
        EXPECT_EQ(s.Match(c.uri, m, c.body), c.want);
    }
    Sel several("<URLEXP TYPE=\"FILEEXT\" EXP=\".jsp\"/><REQUESTPARAMETER NAME=\"a\" VALUE=\"1\"/>"
                "<REQUESTPARAMETER NAME=\"b\"/>");
    // All the listed parameters are required, in any order. b has no VALUE in the selector and is
    // met by the empty "b=", but not by its absence.
    EXPECT_EQ(several.Match("/x.jsp?b=&a=1", kGetQ), 1);
    EXPECT_EQ(several.Match("/x.jsp?a=1", kGetQ), 0);
}

// SIMPLEGET stands for GET without a query and HEAD only.
TEST(Selectors, Methods)
{
    Sel s("<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/><HTTPMETHODS SIMPLEGET=\"YES\" GETWITHQUERYSTRING=\"NO\" POST=\"NO\"/>");
    struct C { uint32_t flags; int want; } cases[] = {
        {XMLCfg_MethGet, 1}, {XMLCfg_MethHead, 1}, {kGetQ, 0}, {XMLCfg_MethPost, 0},
        {XMLCfg_MethPut, 0}, {XMLCfg_MethTrace, 0}, {XMLCfg_MethPropfind, 0}, {XMLCfg_MethNone, 0}, {0, 0},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(s.Match("/x", c.flags), c.want);
    }
    Sel none("<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/>");
    EXPECT_EQ(none.Match("/x", XMLCfg_MethPut), 1);   // no HTTPMETHODS: every request passes
    // The reverse setting: a query is now required, and a plain GET is turned away.
    Sel q("<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/><HTTPMETHODS SIMPLEGET=\"NO\" GETWITHQUERYSTRING=\"YES\" POST=\"NO\"/>");
    EXPECT_EQ(q.Match("/x?a=1", kGetQ), 1);
    EXPECT_EQ(q.Match("/x", XMLCfg_MethGet), 0);
}

TEST(Selectors, PostBodies)
{
    // With POST allowed and no POSTEXP given, the reader supplies ".*", which accepts every body.
    Sel any("<URLEXP EXP=\"^/f\"/><HTTPMETHODS SIMPLEGET=\"NO\" GETWITHQUERYSTRING=\"NO\" POST=\"YES\"/>");
    ASSERT_NE(any.sel->postExp, nullptr);
    EXPECT_STREQ(any.sel->postExp->exp, ".*");
    EXPECT_EQ(any.Match("/f", XMLCfg_MethPost, "anything at all"), 1);
    Sel exp("<URLEXP EXP=\"^/f\"/><HTTPMETHODS SIMPLEGET=\"NO\" GETWITHQUERYSTRING=\"NO\" POST=\"YES\"/>"
            "<POSTEXP EXP=\"^op=read\"/>");
    EXPECT_EQ(exp.Match("/f", XMLCfg_MethPost, "op=read&x=1"), 1);
    EXPECT_EQ(exp.Match("/f", XMLCfg_MethPost, "op=write"), 0);
    EXPECT_EQ(exp.Match("/f", XMLCfg_MethPost, ""), 1);   // no body: not tested
    Sel withParam("<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/><REQUESTPARAMETER NAME=\"a\" VALUE=\"1\"/>"
                  "<HTTPMETHODS SIMPLEGET=\"NO\" GETWITHQUERYSTRING=\"NO\" POST=\"YES\"/>");
    // Once a request parameter is given, the ".*" expression is not supplied.
    EXPECT_EQ(withParam.sel->postExp, nullptr);
}

TEST(Selectors, MimeTypes)
{
    Sel s("<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/><MIMEEXP TYPE=\"CONTAINS\" MATCHALL_OVERRIDE=\"NO\" "
          "EXP=\"Text/HTML, image/* \"/>");
    ASSERT_NE(s.sel->mimeExp, nullptr);
    ASSERT_NE(s.sel->mimeExp->next, nullptr);
    EXPECT_EQ(std::string(s.sel->mimeExp->value.ptr, s.sel->mimeExp->value.len), "text/html");
    EXPECT_EQ(std::string(s.sel->mimeExp->next->value.ptr, s.sel->mimeExp->next->value.len), "image/*");
    EXPECT_EQ(s.Match("/", XMLCfg_MethGet, nullptr, "TEXT/HTML; charset=utf-8"), 1);
    EXPECT_EQ(s.Match("/", XMLCfg_MethGet, nullptr, "image/png"), 0);
    EXPECT_EQ(s.Match("/", XMLCfg_MethGet, nullptr, nullptr), 0);
    // The match begins at offset 700, so the whole content type has to be searched, however long
    // it is.
    std::string longType(700, 'x');
    longType += "text/html";
    EXPECT_EQ(s.Match("/", XMLCfg_MethGet, nullptr, longType.c_str()), 1);
    Sel eq("<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/><MIMEEXP TYPE=\"EQUALS\" MATCHALL_OVERRIDE=\"NO\" EXP=\"text/html\"/>");
    EXPECT_EQ(eq.Match("/", XMLCfg_MethGet, nullptr, "text/html"), 1);
    EXPECT_EQ(eq.Match("/", XMLCfg_MethGet, nullptr, "text/htmlx"), 0);
    Sel skip("<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/><MIMEEXP EXP=\"text/html\"/>");
    EXPECT_EQ(skip.Match("/", XMLCfg_MethGet, nullptr, nullptr), 1);   // override YES by default
}

}  // namespace
