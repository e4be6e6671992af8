// National-language support: the character-set registry, language and
// territory names, language handles and NLS areas.
#include "pandro.h"
#include "pdnlint.h"

#include <cstdlib>
#include <cstring>

namespace {

const pdnlCs kSets[] = {
#define CS(id, name, iana, conv, flags, maxb, aliases) {id, name, iana, conv, aliases, flags, maxb},
#include "pdnlcs.tbl"
#undef CS
};
constexpr uint32_t kSetCount = sizeof kSets / sizeof kSets[0];

// NLS language names with their ISO 639 code and their default territory.
struct LangRow { const char *name; const char *iso; const char *terr; };
const LangRow kLangs[] = {
    {"AMERICAN", "", "AMERICA"},
    {"ENGLISH", "en", "UNITED KINGDOM"},
    {"FRENCH", "fr", "FRANCE"},
    {"GERMAN", "de", "GERMANY"},
    {"ITALIAN", "it", "ITALY"},
    {"SPANISH", "es", "SPAIN"},
    {"PORTUGUESE", "pt", "PORTUGAL"},
    {"BRAZILIAN PORTUGUESE", "", "BRAZIL"},
    {"DUTCH", "nl", "THE NETHERLANDS"},
    {"SWEDISH", "sv", "SWEDEN"},
    {"DANISH", "da", "DENMARK"},
    {"NORWEGIAN", "no", "NORWAY"},
    {"FINNISH", "fi", "FINLAND"},
    {"ICELANDIC", "is", "ICELAND"},
    {"JAPANESE", "ja", "JAPAN"},
    {"KOREAN", "ko", "KOREA"},
    {"SIMPLIFIED CHINESE", "zh", "CHINA"},
    {"TRADITIONAL CHINESE", "", "TAIWAN"},
    {"RUSSIAN", "ru", "RUSSIA"},
    {"POLISH", "pl", "POLAND"},
    {"CZECH", "cs", "CZECH REPUBLIC"},
    {"SLOVAK", "sk", "SLOVAKIA"},
    {"HUNGARIAN", "hu", "HUNGARY"},
    {"ROMANIAN", "ro", "ROMANIA"},
    {"GREEK", "el", "GREECE"},
    {"TURKISH", "tr", "TURKEY"},
    {"HEBREW", "he", "ISRAEL"},
    {"ARABIC", "ar", "EGYPT"},
    {"THAI", "th", "THAILAND"},
    {"CATALAN", "ca", "CATALONIA"},
    {"UKRAINIAN", "uk", "UKRAINE"},
};
constexpr uint32_t kLangCount = sizeof kLangs / sizeof kLangs[0];

struct TerrRow { const char *name; const char *iso; };
const TerrRow kTerrs[] = {
    {"AMERICA", "US"}, {"UNITED KINGDOM", "GB"}, {"FRANCE", "FR"}, {"GERMANY", "DE"},
    {"ITALY", "IT"}, {"SPAIN", "ES"}, {"PORTUGAL", "PT"}, {"BRAZIL", "BR"},
    {"THE NETHERLANDS", "NL"}, {"SWEDEN", "SE"}, {"DENMARK", "DK"}, {"NORWAY", "NO"},
    {"FINLAND", "FI"}, {"ICELAND", "IS"}, {"JAPAN", "JP"}, {"KOREA", "KR"},
    {"CHINA", "CN"}, {"TAIWAN", "TW"}, {"HONG KONG", "HK"}, {"RUSSIA", "RU"},
    {"POLAND", "PL"}, {"CZECH REPUBLIC", "CZ"}, {"SLOVAKIA", "SK"}, {"HUNGARY", "HU"},
    {"ROMANIA", "RO"}, {"GREECE", "GR"}, {"TURKEY", "TR"}, {"ISRAEL", "IL"},
    {"EGYPT", "EG"}, {"SAUDI ARABIA", "SA"}, {"THAILAND", "TH"}, {"CATALONIA", ""},
    {"UKRAINE", "UA"}, {"CANADA", "CA"}, {"AUSTRALIA", "AU"}, {"NEW ZEALAND", "NZ"},
    {"IRELAND", "IE"}, {"SWITZERLAND", "CH"}, {"AUSTRIA", "AT"}, {"BELGIUM", "BE"},
    {"LUXEMBOURG", "LU"}, {"MEXICO", "MX"}, {"ARGENTINA", "AR"}, {"INDIA", "IN"},
    {"SINGAPORE", "SG"}, {"SOUTH AFRICA", "ZA"},
};
constexpr uint32_t kTerrCount = sizeof kTerrs / sizeof kTerrs[0];

int x_ieq(const char *a, size_t alen, const char *b)
{
    size_t blen = strlen(b);
    if (alen != blen) return 0;
    for (size_t i = 0; i < alen; ++i) {
        unsigned ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'a' && ca <= 'z') ca -= 32;
        if (cb >= 'a' && cb <= 'z') cb -= 32;
        if (ca != cb) return 0;
    }
    return 1;
}

// True when name (len bytes) is one of the '|'-separated names of list.
int x_inList(const char *name, size_t len, const char *list)
{
    while (list && *list) {
        const char *bar = strchr(list, '|');
        size_t n = bar ? static_cast<size_t>(bar - list) : strlen(list);
        if (n == len) {
            char tmp[64];
            if (n < sizeof tmp) {
                memcpy(tmp, list, n);
                tmp[n] = '\0';
                if (x_ieq(name, len, tmp)) return 1;
            }
        }
        if (!bar) break;
        list = bar + 1;
    }
    return 0;
}

const pdnlCs *x_byNlsName(const char *name, size_t len)
{
    for (uint32_t i = 0; i < kSetCount; ++i)
        if (x_ieq(name, len, kSets[i].name)) return &kSets[i];
    return nullptr;
}

int x_langByName(const char *name, size_t len)
{
    for (uint32_t i = 0; i < kLangCount; ++i)
        if (x_ieq(name, len, kLangs[i].name)) return static_cast<int>(i) + 1;
    return 0;
}

int x_terrByName(const char *name, size_t len)
{
    for (uint32_t i = 0; i < kTerrCount; ++i)
        if (x_ieq(name, len, kTerrs[i].name)) return static_cast<int>(i) + 1;
    return 0;
}

}  // namespace

const pdnlCs *pdnlCsById(uint32_t id)
{
    for (uint32_t i = 0; i < kSetCount; ++i)
        if (kSets[i].id == id) return &kSets[i];
    return nullptr;
}

uint32_t pdnlCsIndex(const pdnlCs *cs) { return static_cast<uint32_t>(cs - kSets); }
uint32_t pdnlCsCount(void) { return kSetCount; }
const pdnlCs *pdnlCsAt(uint32_t index) { return index < kSetCount ? &kSets[index] : nullptr; }

extern "C" {

const pdnlCs *pdnlhci2h(uint32_t id, const pdnlGlobal *) { return pdnlCsById(id); }

uint32_t pdnlhchtoid(const char *name, size_t len, const pdnlGlobal *)
{
    if (!name) return 0;
    const pdnlCs *cs = x_byNlsName(name, len);
    return cs ? cs->id : 0;
}

const char *pdnlhid2name(uint32_t id, const pdnlGlobal *)
{
    const pdnlCs *cs = pdnlCsById(id);
    return cs ? cs->name : nullptr;
}

const char *pdnlhnamemap(const char *name, int kind, const pdnlGlobal *)
{
    if (!name) return nullptr;
    size_t len = strlen(name);
    switch (kind) {
    case PDNL_MAP_IANA2NLS:
        // UTF-16 in machine order is the toolkit's own form, not an
        // external name's: "UTF-16" from outside is the big-endian set.
        for (uint32_t i = 0; i < kSetCount; ++i)
            if (kSets[i].id != PDNL_CSID_UTF16 && x_ieq(name, len, kSets[i].iana)) return kSets[i].name;
        for (uint32_t i = 0; i < kSetCount; ++i)
            if (x_inList(name, len, kSets[i].aliases)) return kSets[i].name;
        return nullptr;
    case PDNL_MAP_NLS2IANA: {
        const pdnlCs *cs = x_byNlsName(name, len);
        return cs ? cs->iana : nullptr;
    }
    case PDNL_MAP_ISOLANG:
        for (uint32_t i = 0; i < kLangCount; ++i)
            if (kLangs[i].iso[0] && x_ieq(name, len, kLangs[i].iso)) return kLangs[i].name;
        return nullptr;
    case PDNL_MAP_ISOTERR:
        for (uint32_t i = 0; i < kTerrCount; ++i)
            if (kTerrs[i].iso[0] && x_ieq(name, len, kTerrs[i].iso)) return kTerrs[i].name;
        return nullptr;
    default:
        return nullptr;
    }
}

pdnlLid *pdnlhLaToId(const char *lang, size_t len, pdnlLid *room, int, const pdnlGlobal *)
{
    if (!lang || !room) return nullptr;
    size_t n = strnlen(lang, len);
    const char *dot = static_cast<const char *>(memchr(lang, '.', n));
    size_t head = dot ? static_cast<size_t>(dot - lang) : n;
    const char *us = static_cast<const char *>(memchr(lang, '_', head));
    size_t langLen = us ? static_cast<size_t>(us - lang) : head;

    int li = langLen ? x_langByName(lang, langLen) : 1;
    if (!li) return nullptr;
    int ti;
    if (us) {
        size_t tl = head - langLen - 1;
        ti = tl ? x_terrByName(us + 1, tl) : x_terrByName(kLangs[li - 1].terr, strlen(kLangs[li - 1].terr));
    } else {
        ti = x_terrByName(kLangs[li - 1].terr, strlen(kLangs[li - 1].terr));
    }
    if (!ti) return nullptr;
    const pdnlCs *cs;
    if (dot && n > head + 1) {
        cs = x_byNlsName(dot + 1, n - head - 1);
        if (!cs) return nullptr;
    } else {
        cs = pdnlCsById(PDNL_CSID_US7ASCII);
    }
    room->magic = PDNL_LID_MAGIC;
    room->lang = static_cast<uint16_t>(li);
    room->terr = static_cast<uint16_t>(ti);
    room->csid = cs->id;
    return room;
}

uint32_t pdnlhcsn(const pdnlLid *lid, const pdnlGlobal *)
{
    return lid && lid->magic == PDNL_LID_MAGIC ? lid->csid : 0;
}

int pdnlhasc(const pdnlLid *lid, const pdnlGlobal *)
{
    const pdnlCs *cs = lid ? pdnlCsById(lid->csid) : nullptr;
    return cs && (cs->flags & PDNL_CS_ASCII) ? 1 : 0;
}

int pdnlhebc(const pdnlLid *lid, const pdnlGlobal *)
{
    const pdnlCs *cs = lid ? pdnlCsById(lid->csid) : nullptr;
    return cs && (cs->flags & PDNL_CS_EBCDIC) ? 1 : 0;
}

int pdnlhnmod(const pdnlLid *lid, const pdnlGlobal *)
{
    const pdnlCs *cs = lid ? pdnlCsById(lid->csid) : nullptr;
    if (!cs) return 0;
    if (cs->flags & PDNL_CS_UTF16) return 3;
    return (cs->flags & PDNL_CS_SINGLE) ? 1 : 2;
}

const char *pdnlhlang(const pdnlLid *lid)
{
    return lid && lid->lang >= 1 && lid->lang <= kLangCount ? kLangs[lid->lang - 1].name : nullptr;
}

const char *pdnlhterr(const pdnlLid *lid)
{
    return lid && lid->terr >= 1 && lid->terr <= kTerrCount ? kTerrs[lid->terr - 1].name : nullptr;
}

int pdnlldini(const pdnlMemCb *cb)
{
    if (!cb) return 0;
    // Both functions or neither.
    return (cb->alloc == nullptr) == (cb->free == nullptr) ? 0 : 1;
}

void *pdnllinit(void *area, size_t size, const pdnlMemCb *cb, int *err)
{
    if (err) *err = 0;
    static_assert(sizeof(pdnlGlobal) <= PDNL_GLOBAL_SIZE, "NLS global area too large");
    if (!area || size < PDNL_GLOBAL_SIZE || (cb && pdnlldini(cb) != 0)) {
        if (err) *err = 1;
        return nullptr;
    }
    pdnlGlobal *g = static_cast<pdnlGlobal *>(area);
    memset(g, 0, size);
    g->magic = PDNL_GLOBAL_MAGIC;
    if (cb) g->mem = *cb;
    // The registry is process-wide and read-only; the handle names it.
    return const_cast<pdnlCs *>(kSets);
}

int pdnlinitc(void *area, void *)
{
    pdnlGlobal *g = static_cast<pdnlGlobal *>(area);
    if (!g || g->magic != PDNL_GLOBAL_MAGIC) return 1;
    g->status = 0;
    pdnlgcvp_init(g);
    return 0;
}

void pdnllfterm(void *area)
{
    pdnlGlobal *g = static_cast<pdnlGlobal *>(area);
    if (g) g->magic = 0;
}

}  // extern "C"
