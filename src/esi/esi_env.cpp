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

int lmdParse(PPC_TreeStore *store, const PPC_Input *in, wxmmCtx *memCtx)
{
    static const char kProlog[] = "?xml version=\"1.0\"?>";
    static const char kRoot[] = "esi-environment esiversion=\"";
    static const char kEnd[] = "/esi-environment>";
    store->bESIEnvParsed = 0;
    if (!lmdHashInit(store, memCtx)) return -1;
    int32_t off = 0;
    int state = 0;
    int32_t nameOff = 0, nameLen = 0;
    for (;;) {
        switch (state) {
        case 0: {   // the prolog
            const int32_t lt = x_NextLt(in, off);
            if (lt < 0) {
                state = 6;
                break;
            }
            off = lt + 1;
            if (x_At(in, off, kProlog, 20)) {
                off += 20;
                state = 1;
            }
            break;
        }
        case 1: {   // the root start tag with a supported version
            const int32_t lt = x_NextLt(in, off);
            if (lt < 0) {
                state = 6;
                break;
            }
            off = lt + 1;
            const int32_t v = off + 28;
            if (x_At(in, off, kRoot, 28) && (x_At(in, v, "ZEVAVE/2.0.2", 12) || x_At(in, v, "ZEVAVE/2.0.4", 12)) &&
                x_At(in, v + 12, "\">", 2)) {
                off = v + 14;
                state = 2;
            }
            break;
        }
        case 2: {   // an entry or the root end tag
            const int32_t lt = x_NextLt(in, off);
            if (lt < 0) {
                state = 6;
                break;
            }
            off = lt + 1;
            if (x_At(in, off, kEnd, 17)) {
                state = 5;
                break;
            }
            nameOff = off;
            state = 3;
            break;
        }
        case 3: {   // the name up to '>'
            int32_t i = nameOff;
            while (i < in->total && PPC_InputByte(in, i) != '>') i++;
            if (i >= in->total) {
                state = 6;
                break;
            }
            nameLen = i - nameOff;
            off = i + 1;
            state = 4;
            break;
        }
        case 4: {   // the value up to </name>
            const int32_t valueOff = off;
            int32_t lt = off;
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
            if (lt < 0) {
                state = 6;
                break;
            }
            const char *name = x_Bytes(in, nameOff, nameLen, memCtx);
            const char *value = x_Bytes(in, valueOff, lt - valueOff, memCtx);
            lmdHashInsert(name, nameLen, value, lt - valueOff, store, memCtx);
            off = lt + 2 + nameLen + 1;
            state = 2;
            break;
        }
        case 5: store->bESIEnvParsed = 1; return 0;
        default: wxlgReport_Inform(11975, wxlgModEsi, wxlgSevError); return -1;
        }
    }
}
