// VODE inline extraction: a response marked vode_inline carries its
// fragment inside an <esi:inline> element; the body becomes that element's
// content, matched against its own end tag with nested inline elements
// counted.
#include <cstring>

#include "config/xmlcfg.h"
#include "esi_int.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"

namespace {

bool x_Word(int c) { return c != 0 && g_isalnum_or_dash_wxstr[c] != 0; }

// Reads a word and tells whether it is w; the byte after it is read again.
bool x_WordIs(ppcScanT *s, const char *w)
{
    char buf[128];
    int32_t n = 0;
    for (;;) {
        const int c = ppcRead(s);
        if (n < 127 && x_Word(c)) {
            buf[n++] = static_cast<char>(c);
            continue;
        }
        ppcBack(s);
        break;
    }
    return static_cast<size_t>(n) == strlen(w) && memcmp(buf, w, static_cast<size_t>(n)) == 0;
}

// Reads the byte and tells whether it is c; a different byte is read again.
bool x_Expect(ppcScanT *s, int c)
{
    if (ppcRead(s) == c) return true;
    ppcBack(s);
    return false;
}

}  // namespace

int yyFindVodeInline(const PPC_Input *body, int32_t *outStart, int32_t *outLen)
{
    ppcScanT s;
    yyinit(&s, body);
    // The outer start tag, written exactly <esi:inline>.
    for (;;) {
        const int c = ppcRead(&s);
        if (c == 0) return -1;
        if (c != '<') continue;
        if (x_WordIs(&s, "esi") && x_Expect(&s, ':') && x_WordIs(&s, "inline") && x_Expect(&s, '>')) break;
    }
    const int32_t first = s.bufPos + 1;
    if (first >= body->total) return -1;
    int32_t depth = 1;
    for (;;) {
        int c = ppcRead(&s);
        if (c == 0) return -1;
        if (c != '<') continue;
        const int32_t cand = s.bufPos - 1;
        c = ppcRead(&s);
        if (c != '/') ppcBack(&s);
        if (x_Expect(&s, 'e') && x_WordIs(&s, "si") && x_Expect(&s, ':') && x_WordIs(&s, "inline")) {
            c = ppcRead(&s);
            if (c == '>') depth--;
            else if (c != 0 && g_isspace_wxstr[c]) depth++;
            else ppcBack(&s);
        }
        if (depth < 1) {
            *outStart = first;
            *outLen = cand - first + 1;
            return 0;
        }
    }
}

int32_t yyExtractVodeInline(PPC_FetchView *fetch)
{
    PPC_Input body;
    PPC_InputInit(&body, fetch->memCtx);
    if (PPC_InputFromBrigade(&body, fetch->body) != 0) return -1;
    int32_t start = 0, len = 0;
    const int found = yyFindVodeInline(&body, &start, &len);
    if (found != 0) {
        if (body.chunks) wxmmFreeF(body.chunks, WXMM_COMMENT);
        return -1;
    }
    uint32_t docSize = 8192, smallSize = 1024;
    if (globalCfg.internal && globalCfg.internal->cacheTuning) {
        docSize = globalCfg.internal->cacheTuning->docBufferSize;
        smallSize = globalCfg.internal->cacheTuning->smallDocBufferSize;
    }
    if (smallSize == 0 || smallSize > docSize) smallSize = docSize;
    // The content as one run, then in buffers of the cache's sizes: full
    // document buffers while at least a small buffer's worth remains.
    char *copy = static_cast<char *>(wxmmMallocF(fetch->bodyCtx, len > 0 ? len : 1, nullptr, WXMM_COMMENT));
    for (int32_t i = 0; i < len; i++) copy[i] = static_cast<char>(PPC_InputByte(&body, start + i));
    wxbrBrigadeT *out = wxbrCreateBrigadeF(globalBrigadeCtx, fetch->bodyCtx, 4, 0, WXMM_COMMENT);
    int32_t done = 0;
    while (done < len) {
        const int32_t left = len - done;
        const uint32_t size = static_cast<uint32_t>(left) < smallSize ? smallSize : docSize;
        const int32_t n = static_cast<uint32_t>(left) < size ? left : static_cast<int32_t>(size);
        wxbrAppendStringToBrigadeF(globalBrigadeCtx, fetch->bodyCtx, out, copy + done, static_cast<uint32_t>(n), size, 0);
        done += n;
    }
    wxmmFreeF(copy, WXMM_COMMENT);
    if (body.chunks) wxmmFreeF(body.chunks, WXMM_COMMENT);
    // The extracted content replaces the fetched body, whose buffers go.
    if (fetch->body) wxbrDestroyBrigadeF(globalBrigadeCtx, fetch->body, 0, WXMM_COMMENT);
    fetch->body = out;
    fetch->bodyLength = len;
    return len;
}
