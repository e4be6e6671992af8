// The administration shared segment.
#include "admin/server/wxadshm.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace marlposta {

namespace {
// Creates the segment and copies the start-up configuration into it: a fixed header, then log
// directory, subnet rows, user and group, reached through offsets in the header. wxadshmCreate
// measures the configuration, lets swxadshmCreate obtain and attach the memory, fills it and
// publishes the pointer that swxadshmGet returns. Size and contents come from the same small
// accessors and must stay in step, or the copying would run past the end. After that,
// wxadshmWriteValue changes the status word alone.
wxadshmSegment *swxadshmSeg = nullptr;
int             x_Id = -1;

// Rounds up to a multiple of 8, keeping the parts behind the header aligned: 8 stays 8, 9 becomes
// 16.
size_t x_Round8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// The snapshot is taken from the server's own reading of its
// configuration, the reader the restart decision reads the live file with
// again: both give addresses, kinds and texts in the same form.
const char *x_LogDir(void)
{
    // Like the user and group accessors below, this never returns null, so callers can pass the
    // result straight to strlen and memcpy.
    const XMLCfg_EventLogDirT *d = ::globalCfg.eventLogDirSettings;
    return d && d->logDir ? d->logDir : "";
}
const XMLCfg_IdentityT *x_Identity(void) { return ::globalCfg.identity; }
const char *x_User(void) { return x_Identity() && x_Identity()->userId ? x_Identity()->userId : ""; }
const char *x_Group(void) { return x_Identity() && x_Identity()->groupId ? x_Identity()->groupId : ""; }

const XMLCfg_SecureSubnetT *x_Subnets(void) { return XMLCfg_AdminSubnets(); }

// Rows are stored for a list of addresses only; under any other allow setting, or with no subnet
// settings, the segment has none.
uint32_t x_RowCount(void)
{
    const XMLCfg_SecureSubnetT *s = x_Subnets();
    return s && s->allow == XMLCfg_AllowListOfIps ? s->count : 0;
}

// Copies bytes because the records are plain byte arrays addressed by offset. T sets the width
// written, so callers name it explicitly to fit the field.
template <class T> void x_Put(uint8_t *base, size_t off, T v) { memcpy(base + off, &v, sizeof v); }

// An address as the administration server keeps it: family, 16 address
// bytes, scope id; 24 bytes.
static_assert(sizeof(wxanetAddr) == wxadshmAddrSize, "the segment's address form");
void x_PutAddr(uint8_t *to, const wxanetAddr &a) { memcpy(to, &a, sizeof a); }

// Text fields and the wallet are stored as this process's pointer values, not as characters; a
// program with another address space cannot follow them.
void x_PutListener(uint8_t *rec, const XMLCfg_ListenerT *l)
{
    wxanetAddr address;
    wxanetAddrFromBin(&l->address, &address);
    x_PutAddr(rec + wxadshmLsnAddress, address);
    x_Put<const void *>(rec, wxadshmLsnIpAddrText, l->ipAddrText);
    x_Put<uint16_t>(rec, wxadshmLsnPort, static_cast<uint16_t>(l->port));
    x_Put<const void *>(rec, wxadshmLsnPortText, l->portText);
    x_Put<uint32_t>(rec, wxadshmLsnPortType, static_cast<uint32_t>(l->portType));
    x_Put<const void *>(rec, wxadshmLsnPortTypeText, l->portTypeText);
    x_Put<const void *>(rec, wxadshmLsnSslEnabledText, l->sslEnabledText);
    x_Put<uint32_t>(rec, wxadshmLsnSslType, static_cast<uint32_t>(l->sslType));
    x_Put<const void *>(rec, wxadshmLsnWallet, l->wallet);
    x_Put<uint32_t>(rec, wxadshmLsnClientCert, l->clientCert);
    x_Put<uint32_t>(rec, wxadshmLsnStrongCrypto, l->strongCryptoOnly);
    x_Put<uint32_t>(rec, wxadshmLsnTreatAsSsl, l->treatAsSsl);
}

// Takes the error number as an argument, so a caller can save errno before a clean-up call changes
// it.
void x_Fail(size_t size, const char *call, int error)
{
    char *text = x_swxadshmOSError(error);
    wxlgReport_Inform(11817, wxlgModAdmin, wxlgSevAlert, static_cast<unsigned>(size), call, text);
    wxmmFreeF(text, WXMM_COMMENT);
}
}  // namespace

// Example: a log directory of 8 characters takes 16 bytes with its terminator, two subnet rows
// take 96, and a user and a group of 3 characters take 8 each, so the size is 208 + 16 + 96 + 8 +
// 8 = 336.
size_t wxadshmSize(void)
{
    return wxadshmFixedSize + x_Round8(strlen(x_LogDir()) + 1) + wxadshmSubnetRowSize * x_RowCount() +
           x_Round8(strlen(x_User()) + 1) + x_Round8(strlen(x_Group()) + 1);
}

// Returns a copy that the caller must free with wxmmFreeF. strerrordesc_np gives null for a number
// it does not know, hence the fallback text.
char *x_swxadshmOSError(int error)
{
    const char *m = strerrordesc_np(error);
    if (!m) m = "Unknown error";
    const size_t n = strlen(m) + 1;
    char *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
    memcpy(p, m, n);
    return p;
}

wxadshmSegment *swxadshmCreate(size_t size)
{
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        x_Fail(size, "shmget", errno);
        return nullptr;
    }
    void *at = shmat(id, nullptr, 0);
    // shmat reports failure as -1 cast to a pointer, not as null.
    if (at == reinterpret_cast<void *>(-1)) {
        const int e = errno;
        // Never attached: nothing would remove it.
        (void)shmctl(id, IPC_RMID, nullptr);
        x_Fail(size, "shmat", e);
        return nullptr;
    }
    // Marked at once: it lives while the server or a child keeps it.
    if (shmctl(id, IPC_RMID, nullptr) != 0) x_Fail(size, "shmctl", errno);
    // Reached even if the removal mark could not be set: that failure is logged and the segment is
    // used all the same.
    x_Id = id;
    return static_cast<wxadshmSegment *>(at);
}

// Lays the parts out in the order that wxadshmSize adds them up. With the sizes of the example
// there, the log directory is at 208, the rows at 224, the user at 320 and the group at 328. On
// failure it returns null and leaves swxadshmSeg unchanged.
wxadshmSegment *wxadshmCreate(void)
{
    const size_t a = x_Round8(strlen(x_LogDir()) + 1);
    const size_t b = x_Round8(strlen(x_User()) + 1);
    const uint32_t n = x_RowCount();
    const size_t size = wxadshmSize();
    swxadshmDel();
    wxadshmSegment *seg = swxadshmCreate(size);
    if (!seg) return nullptr;
    uint8_t *base = reinterpret_cast<uint8_t *>(seg);
    // Whatever is not filled in below reads as zero, such as the listener record when there is no
    // ADMINISTRATION listener.
    memset(base, 0, size);

    seg->status = wxadshmStatusCurrent;
    // The first administrator's hash; one too long for the field is not
    // recorded (an empty field compares with nothing).
    const XMLCfg_UserT *admin = ::globalCfg.security ? ::globalCfg.security->monitoringUsers : nullptr;
    // The field holds 44 bytes with the terminator, so a hash of up to 43 characters fits.
    if (admin && admin->passwordHash && strlen(admin->passwordHash) < sizeof seg->passwordHash)
        memcpy(seg->passwordHash, admin->passwordHash, strlen(admin->passwordHash) + 1);
    if (::globalCfg.listenerList && ::globalCfg.listenerList->firstAdministration)
        x_PutListener(seg->adminListener, ::globalCfg.listenerList->firstAdministration);
    const XMLCfg_SecureSubnetT *s = x_Subnets();
    if (s) {
        // The header is written for every allow setting, its count included, while rows are copied
        // for an address list only. A subnetRowsOffset of 0 is what shows that no rows follow.
        x_Put<uint32_t>(seg->subnetHeader, 0, s->allow);
        x_Put<const void *>(seg->subnetHeader, 8, s->entries);
        x_Put<uint32_t>(seg->subnetHeader, 16, s->count);
    }
    seg->logDirOffset = wxadshmFixedSize;
    memcpy(base + wxadshmFixedSize, x_LogDir(), strlen(x_LogDir()) + 1);
    size_t at = wxadshmFixedSize + a;
    if (n) {
        seg->subnetRowsOffset = static_cast<uint32_t>(at);
        for (uint32_t i = 0; i < n; ++i) {
            x_PutAddr(base + at, s->entries[i].address);
            x_PutAddr(base + at + wxadshmAddrSize, s->entries[i].mask);
            at += wxadshmSubnetRowSize;
        }
    }
    seg->userOffset = static_cast<uint32_t>(at);
    memcpy(base + at, x_User(), strlen(x_User()) + 1);
    at += b;
    seg->groupOffset = static_cast<uint32_t>(at);
    memcpy(base + at, x_Group(), strlen(x_Group()) + 1);
    seg->routingOnly = ::globalCfg.routingOnly ? 1 : 0;
    // Published last, so swxadshmGet cannot hand out a half-filled segment.
    swxadshmSeg = seg;
    return seg;
}

void wxadshmWriteValue(wxadshmSegment *segment, uint32_t value)
{
    // The atomic store keeps a reader in another process from seeing a torn value. Relaxed order
    // is enough for a word that announces no other data in the segment.
    if (segment) __atomic_store_n(&segment->status, value, __ATOMIC_RELAXED);
}

wxadshmSegment *swxadshmGet(void)
{
    // Expects wxadshmCreate to have succeeded. Should the assertion return, the caller gets null,
    // which wxadshmWriteValue ignores.
    if (!swxadshmSeg) wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
    return swxadshmSeg;
}

void swxadshmDel(void) {}

int wxadshmId(void) { return x_Id; }

}  // namespace marlposta
