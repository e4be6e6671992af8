// The server's built-in DTDs are served by access callbacks with an HTTP
// response head in front: a document naming one by an http URL is read
// against it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "logging/wxlg.h"
#include "main/wxmn.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vekparse.h"

namespace {

TEST(VekFixBuiltin, HttpNamedDtdComesFromTheBuiltinTable)
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    wxmmInit();
    wxstrInit();
    ASSERT_EQ(wxlgelLoadMsgFile(), 0);
    g_ServerDynamics.pLogFile = nullptr;
    const char doc[] =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"http://host/mqstats.dtd\">\n"
        "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"CONFIG_CHECKSUM\"/></GROUP></MQSTATS>";
    VezCtx *ctx = XMLUTL_ParseXMLBuffer(nullptr, doc, sizeof doc - 1, 1);
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(VxpmFindElement(ctx, "GROUP"), nullptr) << "the DTD's declarations were read";
    XMLUTL_TerminateXMLParser(ctx);
    // The DTD fixes the version: another one is refused.
    const char wrong[] =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"http://host/mqstats.dtd\">\n<MQSTATS DTD_VERSION=\"2.0\"/>";
    EXPECT_EQ(XMLUTL_ParseXMLBuffer(nullptr, wrong, sizeof wrong - 1, 1), nullptr);
}

}  // namespace
