// Stored responses in tests: a list's response record (wxhtresT) built
// and read with NUL-terminated texts, through the cache store's own calls.
#ifndef MARLPOST_TEST_STORED_RESP_H
#define MARLPOST_TEST_STORED_RESP_H

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cache/wxca.h"
#include "http/wxht.h"

// Adds a header in the spelling given: 0, or the store's code.
inline int StoredAdd(wxhtresT *r, const char *name, const char *value)
{
    const wxtx n = {static_cast<uint32_t>(strlen(name)), const_cast<char *>(name)};
    const wxtx v = {static_cast<uint32_t>(strlen(value)), const_cast<char *>(value)};
    return wxcaStoredAddHeader(r, &n, &v);
}

inline void StoredRemove(wxhtresT *r, const char *name)
{
    const wxtx n = {static_cast<uint32_t>(strlen(name)), const_cast<char *>(name)};
    wxcaStoredRemoveHeader(r, &n);
}

// A value as a NUL-terminated copy that lives as long as the thread that
// asked (each thread keeps its own); null for none.
inline const char *StoredText(const wxtx *v)
{
    thread_local std::deque<std::string> kept;
    if (!v) return nullptr;
    kept.emplace_back(v->ptr ? v->ptr : "", v->len);
    return kept.back().c_str();
}

// The value of the first header of the name (any case), null when there
// is none.
inline const char *StoredValue(wxhtresT *r, const char *name)
{
    const wxtx n = {static_cast<uint32_t>(strlen(name)), const_cast<char *>(name)};
    return StoredText(wxhtresGetHeaderValue(wxhtresFindFirstHeaderByName(r, &n)));
}

// A Surrogate-Key header that names the keys in order, and the response's
// key list parsed from it: 0, or the store's code.
inline int StoredKeys(wxhtresT *r, const std::vector<std::string> &keys)
{
    std::string v = "Search-Key=(";
    for (size_t i = 0; i < keys.size(); ++i) v += (i ? " \"" : "\"") + keys[i] + "\"";
    v += ")";
    const int rc = StoredAdd(r, "Surrogate-Key", v.c_str());
    if (rc == 0) wxcaStoreSearchKeys(r);
    return rc;
}

inline std::string StoredReason(wxhtresT *r)
{
    char line[wxcaReasonRoom];
    const wxtx t = wxcaStoredReason(r, line, sizeof line);
    return std::string(t.ptr, t.len);
}

// Every active header as "name: value" lines, in order.
inline std::string StoredHead(wxhtresT *r)
{
    std::string out;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(r); it; it = wxhtresGetNextHeader(it)) {
        const wxtx *v = wxhtresGetHeaderValue(it);
        out.append(it->name.ptr, it->name.len).append(": ").append(v->ptr ? v->ptr : "", v->len).append("\n");
    }
    return out;
}

#endif
