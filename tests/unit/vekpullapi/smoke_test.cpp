// Every accessor at every event of truncated and whole documents, with
// and without attribute events: nothing may crash or read out of bounds,
// and each parse ends with 27 or -1.
#include "../vek/vektest.h"

#include <string>

namespace {

void AskEverything(XmlEvCtx *ev)
{
    uint32_t len = 0;
    for (uint32_t id = 1; id <= XMLEV_SLOT_COUNT; ++id) {
        (void)XmlEvDispatch1(ev, id);
        (void)XmlEvDispatch3_0(ev, id);
        (void)XmlEvDispatch3(ev, id, &len);
        (void)XmlEvDispatch5(ev, id);
        (void)XmlEvDispatch6(ev, id);
        (void)XmlEvDispatch17(ev, id);
        for (uint32_t i = 0; i < 4; ++i) {
            (void)XmlEvDispatch4_0(ev, id, i);
            (void)XmlEvDispatch4(ev, id, i, &len);
            (void)XmlEvDispatch7(ev, id, i);
            (void)XmlEvDispatch13(ev, id, i);
            (void)XmlEvDispatch18(ev, id, i);
        }
    }
    int32_t line;
    const char *name;
    const char *msg;
    (void)XmlEvDispatch10(ev, XMLEV_SLOT_GetLocation + 1, &line, &name);
    (void)XmlEvDispatch12(ev, XMLEV_SLOT_GetError + 1, &msg);
}

uint32_t Ids(void *, uint32_t kind, const void *, uint32_t, uint32_t uriId, uint32_t) { return kind + uriId + 1; }

} // namespace

TEST(PullSmoke, EveryAccessorAtEveryEvent)
{
    UseShippedMessages();
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<!DOCTYPE r [\n"
        "<!ELEMENT r (#PCDATA|s|t)*>\n<!ELEMENT s EMPTY>\n<!ELEMENT t ANY>\n"
        "<!ATTLIST r a CDATA #IMPLIED p:b (x|y) \"x\" xmlns:p CDATA #FIXED \"urn:p\">\n"
        "<!ENTITY e \"ent&#38;text\">\n<!NOTATION n SYSTEM \"n.exe\">\n"
        "<!ENTITY u SYSTEM \"u.bin\" NDATA n>\n"
        "]>\n"
        "<!--c--><?pi data?>\n"
        "<r a=\"1&amp;2\" xmlns:p=\"urn:p\" p:b=\"y\">text &e; more<s/><t><![CDATA[cd<>]]></t>"
        "<p:q xmlns=\"urn:d\">deep</p:q>&#65;</r>\n<!--tail-->";
    const char *encs[] = {"UTF8", "US7ASCII"};
    for (const char *enc : encs) {
        for (int attrEvents = 0; attrEvents < 2; ++attrEvents) {
            for (size_t cut = 0; cut <= doc.size(); cut += (cut < doc.size() && cut + 7 > doc.size()) ? 1 : 7) {
                XmlCtx *x = MakeCtx(enc);
                ASSERT_NE(x, nullptr);
                uint32_t err = 0;
                static char buf[16];
                XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, "attr_events", attrEvents, "get_id_callback",
                                                reinterpret_cast<void *>(&Ids), "use_buffer", cut % 3 ? static_cast<void *>(buf) : nullptr,
                                                "use_buffer_len", static_cast<unsigned>(sizeof buf),
                                                nullptr);
                ASSERT_NE(ev, nullptr);
                std::string part = doc.substr(0, cut);
                if (XmlEvLoadPPDoc(x, ev, "buffer", part.data(), part.size(), nullptr) == 0) {
                    int32_t e = 0;
                    for (int i = 0; i < 400; ++i) {
                        e = XmlEvDispatch2(ev, XMLEV_SLOT_Next + 1);
                        AskEverything(ev);
                        if (e == 27 || e == -1) break;
                    }
                    EXPECT_TRUE(e == 27 || e == -1) << enc << " cut " << cut << " event " << e;
                }
                XmlEvDestroyPPCtx(x, ev);
                XmlDestroyCtx(x);
            }
        }
    }
}
