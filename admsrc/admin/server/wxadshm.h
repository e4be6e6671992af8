// The administration shared segment: a private System V segment that the
// server's CGI children inherit, with the status word of a pending
// configuration change and a snapshot of the start-up configuration.
#ifndef WXADSHM_H
#define WXADSHM_H

#include <cstddef>
#include <cstdint>

namespace marlposta {

// The status word: no change pending, a dynamic change applied, a restart
// needed.
enum wxadshmStatus : uint32_t { wxadshmStatusCurrent = 0, wxadshmStatusApplied = 1, wxadshmStatusRestart = 2 };

// The segment's fixed header; the variable part follows at 208.
struct wxadshmSegment {
    uint32_t status;              // 0
    char     passwordHash[44];    // 4
    uint8_t  adminListener[112];  // 48: the first ADMINISTRATION listener's record
    uint8_t  subnetHeader[24];    // 160: {u32 type, pad, rows pointer, u32 count, pad}
    uint32_t subnetRowsOffset;    // 184
    uint32_t logDirOffset;        // 188: always 208
    uint32_t routingOnly;         // 192
    uint32_t userOffset;          // 196
    uint32_t groupOffset;         // 200
    uint32_t unused;              // 204
};
static_assert(sizeof(wxadshmSegment) == 208, "the fixed part of the segment");

// Offsets of the listener record copied at 48.
enum : size_t {
    wxadshmLsnAddress = 0, wxadshmLsnIpAddrText = 32, wxadshmLsnPort = 40, wxadshmLsnPortText = 48,
    wxadshmLsnPortType = 56, wxadshmLsnPortTypeText = 64, wxadshmLsnSslEnabledText = 72, wxadshmLsnSslType = 80,
    wxadshmLsnWallet = 88, wxadshmLsnClientCert = 96, wxadshmLsnStrongCrypto = 100, wxadshmLsnTreatAsSsl = 104
};
// A subnet row is an address and its mask, each in the 24-byte form of
// wxanetAddr.
enum : size_t { wxadshmAddrSize = 24, wxadshmSubnetRowSize = 48, wxadshmFixedSize = 208 };

// The segment built from the loaded configuration, or null (event 11817).
wxadshmSegment *wxadshmCreate(void);
void            wxadshmWriteValue(wxadshmSegment *segment, uint32_t value);
wxadshmSegment *swxadshmCreate(size_t size);
wxadshmSegment *swxadshmGet(void);
// Nothing to do: the segment is marked for removal at its creation and
// goes with the last process that has it attached.
void            swxadshmDel(void);
char           *x_swxadshmOSError(int error);
// The system's id of the segment (tests and diagnostics); -1 before it
// exists.
int             wxadshmId(void);
// The size the segment has for the loaded configuration.
size_t          wxadshmSize(void);

}  // namespace marlposta

#endif
