// The compressibility decision, step by step.
#include "co_env.h"

namespace {

// Checks the compressibility decision first as a table of single requests, then over repeated
// calls on one request. Each Facts starts as a page that should be compressed, and a case spoils
// or overrides only what it is about. The decision writes its results through pointers in f that
// lead back to counters in the same Facts object, so they outlive the call and steer the next one.
// Independent cases therefore need a fresh Facts each, and a copied one would still write into the
// original.
struct Facts {
    uint32_t evaluated = 0, accepted = 0, made = 0, value = 0;
    wxcoFactsT f{};
    Facts()
    {
        f.hasRequest = 1;
        f.acceptEvaluated = &evaluated;
        f.acceptResult = &accepted;
        f.acceptsGzip = 1;
        f.hasResponse = 1;
        f.decisionMade = &made;
        f.decisionValue = &value;
        // Stands for a length that is not known. It must differ from 0, because a length of 0 is
        // refused as too small while -1 lets the default case through.
        f.contentLength = -1;
        f.mediaType = "text/html";
    }
};

TEST(Decide, StepsInOrder)
{
    cotest::Start(4);
    // Rows with two conflicting facts show which one wins: surrogateCompress 2 beats a policy
    // value of 1, and surrogateCompress 1 beats an image type. Lengths 22 and 23 sit on either
    // side of the size limit.
    const struct Case {
        const char *name;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no std::function.
        void (*set)(wxcoFactsT &);
        int result;
        int32_t reason;
    } cases[] = {
        {"plain text/html", [](wxcoFactsT &) {}, 1, wxcoReasonDefault},
        {"routing-only mode", [](wxcoFactsT &f) { f.routingOnly = 1; }, 0, wxcoReasonLoadBalancerOnlyMode},
        {"no gzip from the client", [](wxcoFactsT &f) { f.acceptsGzip = 0; }, 0, wxcoReasonNotSupportedByBrowser},
        {"Mozilla 4", [](wxcoFactsT &f) { f.browserCode = 2, f.browserMajor = 4; }, 0, wxcoReasonBuggyBrowser},
        {"Mozilla 5", [](wxcoFactsT &f) { f.browserCode = 2, f.browserMajor = 5; }, 1, wxcoReasonDefault},
        {"Content-Length 22", [](wxcoFactsT &f) { f.contentLength = 22; }, 0, wxcoReasonSizeTooSmall},
        {"Content-Length 23", [](wxcoFactsT &f) { f.contentLength = 23; }, 1, wxcoReasonDefault},
        {"Content-Length 0", [](wxcoFactsT &f) { f.contentLength = 0; }, 0, wxcoReasonSizeTooSmall},
        {"Surrogate-Control refuses over a rule saying YES",
         [](wxcoFactsT &f) { f.surrogateCompress = 2, f.hasPolicy = 1, f.policyCompress = 1; }, 0,
         wxcoReasonSurrogateControl},
        {"Surrogate-Control asks for an image",
         [](wxcoFactsT &f) { f.surrogateCompress = 1, f.mediaType = "image/png"; }, 1, wxcoReasonSurrogateControl},
        {"rule says NO", [](wxcoFactsT &f) { f.hasPolicy = 1, f.policyCompress = 2; }, 0, wxcoReasonCachingRule},
        {"rule says YES for an image", [](wxcoFactsT &f) { f.hasPolicy = 1, f.policyCompress = 1, f.mediaType = "image/gif"; },
         1, wxcoReasonCachingRule},
        {"Content-Encoding present", [](wxcoFactsT &f) { f.hasContentEncoding = 1; }, 0, wxcoReasonBuggyBrowser},
        {"Content-Disposition present", [](wxcoFactsT &f) { f.hasContentDisposition = 1; }, 0, wxcoReasonBuggyBrowser},
        {"buggy client, style sheet", [](wxcoFactsT &f) { f.buggyBrowser = 1, f.mediaType = "text/css"; }, 0,
         wxcoReasonBuggyBrowser},
        {"buggy client, page", [](wxcoFactsT &f) { f.buggyBrowser = 1; }, 1, wxcoReasonDefault},
        {"no type, no extension", [](wxcoFactsT &f) { f.mediaType = nullptr; }, 0, wxcoReasonMimeTypeMissing},
        {"no type, no extension, asked", [](wxcoFactsT &f) { f.mediaType = nullptr, f.hasPolicy = 1; }, 1,
         wxcoReasonMimeTypeMissing},
        {"image by default", [](wxcoFactsT &f) { f.mediaType = "image/jpeg"; }, 0, wxcoReasonDefault},
        {"no response: the rule says NO", [](wxcoFactsT &f) { f.hasResponse = 0, f.hasPolicy = 1, f.policyCompress = 2; },
         0, wxcoReasonCachingRule},
        {"no response, no rule", [](wxcoFactsT &f) { f.hasResponse = 0; }, 1, wxcoReasonCachingRule},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Facts x;
        c.set(x.f);
        // No listed reason is -1, so a call that leaves the reason unwritten fails the comparison
        // below.
        int32_t reason = -1;
        EXPECT_EQ(IsCompressibleByHeadersAndPolicy(&x.f, &reason), c.result);
        // The index falls back to 0 when the reason is out of range; otherwise a leftover -1 would
        // read before the start of the name array while the failure message is built.
        EXPECT_EQ(reason, c.reason) << compressReasonName[reason >= 0 && reason < wxcoReasonCount ? reason : 0];
    }
}

TEST(Decide, ResultsAreKeptInTheRecords)
{
    cotest::Start(4);
    Facts x;
    // Below the limit of 23, so the first decision is a refusal.
    x.f.contentLength = 10;
    int32_t reason = -1;
    EXPECT_EQ(IsCompressibleByHeadersAndPolicy(&x.f, &reason), 0);
    EXPECT_EQ(x.made, 1u);
    EXPECT_EQ(x.evaluated, 1u);
    EXPECT_EQ(x.accepted, 1u);
    // A later caller gets the stored decision, whatever else changed.
    x.f.contentLength = 5000;
    // A length of 5000 would pass if it were judged anew, so the 0 can only come from the stored
    // value. This call also shows that a null reason pointer is accepted.
    EXPECT_EQ(IsCompressibleByHeadersAndPolicy(&x.f, nullptr), 0);
    // A client found not to accept gzip stays refused without a reason.
    Facts y;
    y.f.acceptsGzip = 0;
    EXPECT_EQ(IsCompressibleByHeadersAndPolicy(&y.f, &reason), 0);
    y.f.acceptsGzip = 1;
    reason = -1;
    // The first call stored the client's answer as evaluated and not accepted, so setting
    // acceptsGzip back to 1 has no effect, and the reason keeps its -1.
    EXPECT_EQ(IsCompressibleByHeadersAndPolicy(&y.f, &reason), 0);
    EXPECT_EQ(reason, -1);
    EXPECT_STREQ(compressReasonName[wxcoReasonNeedsMarlpostProcessing], "NEEDS_MARLPOST_PROCESSING");
    EXPECT_STREQ(compressReasonName[wxcoReasonLearning], "LEARNING");
    // The site switch.
    uint32_t on = 1, off = 0;
    EXPECT_EQ(IsCompressionEnabledForSite(&on, &reason), 1);
    // A site without the setting counts as enabled; only an explicit 0 turns compression off.
    EXPECT_EQ(IsCompressionEnabledForSite(nullptr, &reason), 1);
    EXPECT_EQ(IsCompressionEnabledForSite(&off, &reason), 0);
    EXPECT_EQ(reason, wxcoReasonSiteDisabled);
    char buf[8];
    // The return value is the number of characters written, 3 for YES, without the terminating
    // zero.
    EXPECT_EQ(wxcoStatsXCtxInUseDsp(nullptr, buf, sizeof buf, "wxcoCtxInUse", 1), 3);
    EXPECT_STREQ(buf, "YES");
    wxcoStatsXCtxInUseDsp(nullptr, buf, sizeof buf, "wxcoCtxInUse", 0);
    EXPECT_STREQ(buf, "NO");
}

}  // namespace
