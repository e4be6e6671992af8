// The chunked transfer coding (RFC 9112, section 7.1): the one reading of
// chunk-size lines, and the resumable decoder that every reader of a
// chunked body runs (the front end's request bodies, the origin fetch's
// responses, compression's de-chunking).  One rule set for all of them:
//
//   chunk-size  1*HEXDIG, no sign, no blanks before it, at most
//               wxhtchkSizeMax;
//   extensions  after optional blanks and ';', no control byte but HTAB,
//               the whole line with its CR LF under wxhtchkLineMax bytes;
//   line ends   CR LF only, a bare LF or a lone CR is refused;
//   data        followed by CR LF;
//   trailer     field lines read to the empty line, bounded, and dropped:
//               they never join the message's header fields.
#include "wxht_int.h"

#include <cstring>

#include "exchange/wxxc.h"

namespace {
int x_Hex(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool x_Ctl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A complete chunk-size line without its CR LF: wxhtOK with the size, or
// wxhtChunkNotNumber.  Leading zeros do not count against the bound.
int x_SizeLine(const char *p, uint32_t n, int64_t *size)
{
    uint32_t i = 0;
    int64_t v = 0;
    for (; i < n; ++i) {
        const int d = x_Hex(static_cast<unsigned char>(p[i]));
        if (d < 0) break;
        v = v * 16 + d;
        if (v > wxhtchkSizeMax) return wxhtChunkNotNumber;
    }
    if (i == 0) return wxhtChunkNotNumber;
    if (i < n) {
        // Blanks are allowed only before an extension (BWS ";").
        while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
        if (i == n || p[i] != ';') return wxhtChunkNotNumber;
        for (; i < n; ++i)
            if (x_Ctl(static_cast<unsigned char>(p[i]))) return wxhtChunkNotNumber;
    }
    *size = v;
    return wxhtOK;
}

int x_Fail(wxhtchkDecT *dec, int rc)
{
    dec->state = wxhtchkStBad;
    dec->error = rc;
    return rc;
}
}  // namespace

int wxhtresNetParseChunkLength(int64_t *size, const char *bytes, uint32_t len, uint32_t *lineLen, const char *carry,
                               uint32_t carried)
{
    *size = 0;
    *lineLen = 0;
    if (carried >= wxhtchkLineMax || (carried && !carry)) return wxhtChunkTooLong;
    // The line is read from the carried bytes followed by the new ones, as
    // one stream, so that the result never depends on where the bytes were
    // cut.  The line end may already be carried (a last chunk whose blank
    // line had not arrived).
    auto at = [&](uint32_t i) -> char { return i < carried ? carry[i] : bytes[i - carried]; };
    const uint32_t total = carried + len;
    uint32_t lf = total;
    for (uint32_t i = 0; i < total && i < wxhtchkLineMax; ++i)
        if (at(i) == '\n') {
            lf = i;
            break;
        }
    if (lf == total) return total >= wxhtchkLineMax ? wxhtChunkTooLong : wxhtChunkIncomplete;
    const uint32_t n = lf + 1;
    if (n >= wxhtchkLineMax) return wxhtChunkTooLong;
    if (lf == 0 || at(lf - 1) != '\r') return wxhtChunkNotNumber;
    char line[wxhtchkLineMax];
    for (uint32_t i = 0; i + 1 < lf; ++i) line[i] = at(i);
    int64_t v = 0;
    if (x_SizeLine(line, lf - 1, &v) != wxhtOK) return at(0) == '-' ? wxhtChunkTooLong : wxhtChunkNotNumber;
    if (v > 0) {
        *size = v;
        *lineLen = n;
        return wxhtOK;
    }
    // The last chunk counts once the two bytes after its line have come.
    if (total - n >= 2) {
        *lineLen = n;
        return wxhtOK;
    }
    return wxhtChunkIncomplete;
}

void wxhtchkInit(wxhtchkDecT *dec, uint32_t trailerMax)
{
    memset(dec, 0, sizeof *dec);
    dec->state = wxhtchkStSize;
    dec->trailerMax = trailerMax;
}

int wxhtchkDecode(wxhtchkDecT *dec, const char *bytes, uint32_t len, uint32_t *used, uint32_t *dataAt,
                  uint32_t *dataLen)
{
    *dataAt = *dataLen = 0;
    uint32_t in = 0;
    while (in < len) {
        const unsigned char c = static_cast<unsigned char>(bytes[in]);
        switch (dec->state) {
        case wxhtchkStSize:
            ++in;
            if (c != '\n') {
                // The line with this byte and its LF must stay under the
                // bound.
                if (dec->lineLen + 2 >= wxhtchkLineMax) {
                    *used = in;
                    return x_Fail(dec, wxhtChunkTooLong);
                }
                dec->line[dec->lineLen++] = static_cast<char>(c);
                break;
            }
            {
                const uint32_t n = dec->lineLen;
                dec->lineLen = 0;
                int64_t size = 0;
                if (n == 0 || dec->line[n - 1] != '\r' || x_SizeLine(dec->line, n - 1, &size) != wxhtOK) {
                    *used = in;
                    return x_Fail(dec, wxhtChunkNotNumber);
                }
                dec->left = size;
                dec->state = size ? wxhtchkStData : wxhtchkStTrailer;
            }
            // The caller sees each announced size before any of its data.
            *used = in;
            return wxhtChunkIncomplete;
        case wxhtchkStData: {
            uint32_t n = len - in;
            if (static_cast<int64_t>(n) > dec->left) n = static_cast<uint32_t>(dec->left);
            dec->left -= n;
            dec->dataLen += n;
            if (dec->left == 0) dec->state = wxhtchkStDataCR;
            *dataAt = in;
            *dataLen = n;
            *used = in + n;
            return wxhtChunkIncomplete;
        }
        case wxhtchkStDataCR:
        case wxhtchkStDataLF:
            ++in;
            if (c != (dec->state == wxhtchkStDataCR ? '\r' : '\n')) {
                *used = in;
                return x_Fail(dec, wxhtInvalid);
            }
            dec->state = dec->state == wxhtchkStDataCR ? wxhtchkStDataLF : wxhtchkStSize;
            break;
        case wxhtchkStTrailer:        // the start of a trailer line
        case wxhtchkStTrailerName:
        case wxhtchkStTrailerValue:
        case wxhtchkStTrailerLF:
        case wxhtchkStTrailerEnd: {
            ++in;
            if (++dec->trailerLen > dec->trailerMax) {
                *used = in;
                return x_Fail(dec, wxhtTotalTooLong);
            }
            uint32_t next = wxhtchkStBad;
            switch (dec->state) {
            case wxhtchkStTrailer:
                // CR LF ends the body; a line starting with a blank would
                // fold into the one before it.
                if (c == '\r') next = wxhtchkStTrailerEnd;
                else if (wxhtIsTChar(c)) next = wxhtchkStTrailerName;
                break;
            case wxhtchkStTrailerName:
                if (c == ':') next = wxhtchkStTrailerValue;
                else if (wxhtIsTChar(c)) next = wxhtchkStTrailerName;
                break;
            case wxhtchkStTrailerValue:
                if (c == '\r') next = wxhtchkStTrailerLF;
                else if (!x_Ctl(c)) next = wxhtchkStTrailerValue;
                break;
            case wxhtchkStTrailerLF:
                if (c == '\n') next = wxhtchkStTrailer;
                break;
            default:
                if (c == '\n') next = wxhtchkStDone;
                break;
            }
            if (next == wxhtchkStBad) {
                *used = in;
                return x_Fail(dec, wxhtNonParsable);
            }
            dec->state = next;
            if (next == wxhtchkStDone) {
                *used = in;
                return wxhtOK;
            }
            break;
        }
        case wxhtchkStDone:
            *used = 0;
            return wxhtOK;
        default:
            *used = 0;
            return dec->error ? dec->error : wxhtInvalid;
        }
    }
    *used = in;
    if (dec->state == wxhtchkStDone) return wxhtOK;
    if (dec->state == wxhtchkStBad) return dec->error ? dec->error : wxhtInvalid;
    return wxhtChunkIncomplete;
}
