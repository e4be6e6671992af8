// ESI environment documents: <esi-environment> bodies read into a hash
// table of name/value entries kept with the document.  Names and values
// that lie inside one bucket point into the body; others are joined.
#include <cstring>

#include "config/xmlcfg.h"
#include "esi_int.h"
#include "logging/wxlg.h"
#include "utl/wxut.h"

namespace {

uint32_t x_TableSize(void)
{
    if (globalCfg.internal && globalCfg.internal->ppc && globalCfg.internal->ppc->environmentHashTableSize)
        return globalCfg.internal->ppc->environmentHashTableSize;
    return 251;
}

// Do the bytes at offset spell the literal?
bool x_At(const PPC_Input *in, int32_t off, const char *lit, int32_t n)
{
    if (off < 0 || n > in->total - off) return false;
    for (int32_t i = 0; i < n; i++)
        if (PPC_InputByte(in, off + i) != static_cast<unsigned char>(lit[i])) return false;
    return true;
}

// The next '<' at or after offset, or -1.
int32_t x_NextLt(const PPC_Input *in, int32_t off)
{
    for (; off < in->total; off++)
        if (PPC_InputByte(in, off) == '<') return off;
    return -1;
}

// The bytes at [off, off+len): a pointer into the body when they lie in one
// chunk, else a joined copy in memCtx.
const char *x_Bytes(const PPC_Input *in, int32_t off, int32_t len, wxmmCtx *memCtx)
{
    if (len <= 0) return "";
    const PPC_Chunk &c = in->chunks[PPC_InputChunkAt(in, off)];
    if (off + len <= c.start + c.len) return c.data + (off - c.start);
    char *j = static_cast<char *>(wxmmMallocF(memCtx, len, nullptr, WXMM_COMMENT));
    for (int32_t i = 0; i < len; i++) j[i] = static_cast<char>(PPC_InputByte(in, off + i));
    return j;
}

void x_ReportDuplicate(const char *name, int32_t len, const lmdEntry *existing)
{
    char buf[128];
    const int32_t n = len < 127 ? len : 127;
    memcpy(buf, name, static_cast<size_t>(n));
    buf[n] = 0;
    wxlgReport_Inform(11976, wxlgModEsi, wxlgSevTrace, buf, existing->valueLen);
}

}  // namespace

void lmdInit(PPC_TreeStore *store)
{
    store->ESIEnvTable = nullptr;
    store->envTableSize = 0;
    store->bESIEnvParsed = 0;
}

lmdEntry **lmdHashInit(PPC_TreeStore *store, wxmmCtx *memCtx)
{
    const uint32_t size = x_TableSize();
    const uint8_t zero = 0;
    store->ESIEnvTable = static_cast<lmdEntry **>(
        wxmmMallocF(memCtx, static_cast<int32_t>(size * sizeof(lmdEntry *)), &zero, WXMM_COMMENT));
    store->envTableSize = size;
    return store->ESIEnvTable;
}

int lmdEqual2Entry(const char *bytes, int32_t len, const lmdEntry *entry)
{
    return len == entry->nameLen && memcmp(bytes, entry->name, static_cast<size_t>(len)) == 0;
}

lmdEntry *lmdFindEntry(const char *name, const PPC_TreeStore *store)
{
    if (!store || !store->ESIEnvTable || !name || store->envTableSize == 0) return nullptr;
    const int32_t len = static_cast<int32_t>(strlen(name));
    for (lmdEntry *e = store->ESIEnvTable[Utl_Hash(len, name, 0) % store->envTableSize]; e; e = e->next)
        if (lmdEqual2Entry(name, len, e)) return e;
    return nullptr;
}

lmdEntry *lmdHashInsert(const char *name, int32_t nameLen, const char *value, int32_t valueLen, PPC_TreeStore *store,
                        wxmmCtx *memCtx)
{
    if (!store->ESIEnvTable || store->envTableSize == 0) return nullptr;
    lmdEntry **head = &store->ESIEnvTable[Utl_Hash(nameLen, name, 0) % store->envTableSize];
    for (lmdEntry *e = *head; e; e = e->next)
        if (lmdEqual2Entry(name, nameLen, e)) {
            x_ReportDuplicate(name, nameLen, e);
            return nullptr;
        }
    auto *e = static_cast<lmdEntry *>(wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(lmdEntry)), nullptr, WXMM_COMMENT));
    *e = lmdEntry{name, nameLen, value, valueLen, *head};
    *head = e;
    return e;
}

namespace {

// The parse's cursor and the current entry's name.
struct lmdParseT {
    const PPC_Input *in;
    int32_t          off;       // the cursor
    int32_t          nameOff, nameLen;
    PPC_TreeStore   *store;
    wxmmCtx         *memCtx;
};

enum : int { lmdStProlog = 0, lmdStRoot = 1, lmdStEntry = 2, lmdStName = 3, lmdStValue = 4, lmdStDone = 5,
             lmdStFailed = 6 };

// 0 with the cursor past the literal when the bytes at the cursor spell
// it; -1 with the cursor unchanged otherwise.
int lmdFindStr_x(lmdParseT *p, const char *lit, int32_t n)
{
    if (!x_At(p->in, p->off, lit, n)) return -1;
    p->off += n;
    return 0;
}

// Moves the cursor past the next '<'; false at the end of the data.
bool x_PastLt(lmdParseT *p)
{
    const int32_t lt = x_NextLt(p->in, p->off);
    if (lt < 0) return false;
    p->off = lt + 1;
    return true;
}

// State 0: the prolog.
int lmdStateStart_x(lmdParseT *p)
{
    if (!x_PastLt(p)) return lmdStFailed;
    return lmdFindStr_x(p, "?xml version=\"1.0\"?>", 20) == 0 ? lmdStRoot : lmdStProlog;
}

// State 1: the root start tag with a supported version; on a mismatch the
// scan goes on from where the comparison began.
int lmdStateStartProcess_x(lmdParseT *p)
{
    if (!x_PastLt(p)) return lmdStFailed;
    const int32_t at = p->off;
    if (lmdFindStr_x(p, "esi-environment esiversion=\"", 28) == 0 &&
        (lmdFindStr_x(p, "ZEVAVE/2.0.2", 12) == 0 || lmdFindStr_x(p, "ZEVAVE/2.0.4", 12) == 0) &&
        lmdFindStr_x(p, "\">", 2) == 0)
        return lmdStEntry;
    p->off = at;
    return lmdStRoot;
}

// State 2: an entry or the root end tag.
int x_StateEntry(lmdParseT *p)
{
    if (!x_PastLt(p)) return lmdStFailed;
    if (lmdFindStr_x(p, "/esi-environment>", 17) == 0) return lmdStDone;
    p->nameOff = p->off;
    return lmdStName;
}

// State 3: the name up to '>'.
int x_StateName(lmdParseT *p)
{
    int32_t i = p->nameOff;
    while (i < p->in->total && PPC_InputByte(p->in, i) != '>') i++;
    if (i >= p->in->total) return lmdStFailed;
    p->nameLen = i - p->nameOff;
    p->off = i + 1;
    return lmdStValue;
}

// State 4: the value up to </name>; every other '<' is part of it.
int lmdValueProcess_x(lmdParseT *p)
{
    const PPC_Input *in = p->in;
    const int32_t valueOff = p->off, nameOff = p->nameOff, nameLen = p->nameLen;
    int32_t lt = p->off;
    for (;;) {
        lt = x_NextLt(in, lt);
        if (lt < 0) break;
        if (PPC_InputByte(in, lt + 1) == '/' && nameLen <= in->total - (lt + 2)) {
            bool same = true;
            for (int32_t k = 0; k < nameLen && same; k++)
                same = PPC_InputByte(in, lt + 2 + k) == PPC_InputByte(in, nameOff + k);
            if (same && PPC_InputByte(in, lt + 2 + nameLen) == '>' && lt + 2 + nameLen < in->total) break;
        }
        lt++;
    }
    if (lt < 0) return lmdStFailed;
    const char *name = x_Bytes(in, nameOff, nameLen, p->memCtx);
    const char *value = x_Bytes(in, valueOff, lt - valueOff, p->memCtx);
    lmdHashInsert(name, nameLen, value, lt - valueOff, p->store, p->memCtx);
    p->off = lt + 2 + nameLen + 1;
    return lmdStEntry;
}

}  // namespace

int lmdParse(PPC_TreeStore *store, const PPC_Input *in, wxmmCtx *memCtx)
{
    store->bESIEnvParsed = 0;
    if (!lmdHashInit(store, memCtx)) return -1;
    lmdParseT p{in, 0, 0, 0, store, memCtx};
    int state = lmdStProlog;
    for (;;) {
        switch (state) {
        case lmdStProlog: state = lmdStateStart_x(&p); break;
        case lmdStRoot: state = lmdStateStartProcess_x(&p); break;
        case lmdStEntry: state = x_StateEntry(&p); break;
        case lmdStName: state = x_StateName(&p); break;
        case lmdStValue: state = lmdValueProcess_x(&p); break;
        case lmdStDone: store->bESIEnvParsed = 1; return 0;
        default: wxlgReport_Inform(11975, wxlgModEsi, wxlgSevError); return -1;
        }
    }
}
