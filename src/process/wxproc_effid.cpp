// The temporary switch of the effective ids to the configured identity.
//
// A server started as root opens its log files before it gives up root
// for good; the files must still belong to the identity it will run as.
// Only the effective ids change, so the switch back to root is possible;
// every change is an audit record.
#include "wxproc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"

namespace {
constexpr int kAuditPermissions = 4;
// Audit rows of the effective user and group changes.
constexpr int kRowUserOk = 9, kRowUserFailed = 17;
constexpr int kRowGroupOk = 11, kRowGroupFailed = 19;

// A configured text as an id: a name of the system's database, else a
// number; 0 when it is neither.
int x_UserId(const char *text, uint32_t *id)
{
    struct passwd pw, *res = nullptr;
    char buf[16384];
    int rc;
    do {
        errno = 0;
        rc = getpwnam_r(text, &pw, buf, sizeof buf, &res);
    } while (rc == EINTR);
    if (rc == 0 && res) {
        *id = static_cast<uint32_t>(res->pw_uid);
        return 1;
    }
    return wxmnIdFromDigits(text, id);
}

int x_GroupId(const char *text, uint32_t *id)
{
    struct group gr, *res = nullptr;
    char buf[16384];
    int rc;
    do {
        errno = 0;
        rc = getgrnam_r(text, &gr, buf, sizeof buf, &res);
    } while (rc == EINTR);
    if (rc == 0 && res) {
        *id = static_cast<uint32_t>(res->gr_gid);
        return 1;
    }
    return wxmnIdFromDigits(text, id);
}

void x_Audit(int ok, int row, const char *initiator, const char *target)
{
    wxlgAuditDetail d{};
    d.text1 = initiator;
    d.text2 = target;
    wxlgAuditRept(kAuditPermissions, ok, row, &d);
}
}  // namespace

int wxuxSetEffectiveMarlpostIdentity(uint32_t *prevUid, uint32_t *prevGid)
{
    const XMLCfg_IdentityT *ident = globalCfg.identity;
    if (!ident) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return 0;
    }
    const uid_t euid = geteuid();
    const gid_t egid = getegid();
    if (prevUid) *prevUid = static_cast<uint32_t>(euid);
    if (prevGid) *prevGid = static_cast<uint32_t>(egid);
    // A server that was not started as root keeps its identity.
    if (euid != 0) return 1;

    char before[64];
    // The group goes first: once the user has changed, it cannot.
    if (ident->groupId && *ident->groupId) {
        uint32_t gid = 0;
        if (!x_GroupId(ident->groupId, &gid)) {
            wxlgReport_Inform(9522, wxlgModMain, wxlgSevAlert, ident->groupId);
            return 0;
        }
        wxmnGroupName(egid, before, sizeof before);
        if (setegid(static_cast<gid_t>(gid)) != 0) {
            x_Audit(0, kRowGroupFailed, before, ident->groupId);
            return 0;
        }
        x_Audit(1, kRowGroupOk, before, ident->groupId);
    }
    if (ident->userId && *ident->userId) {
        uint32_t uid = 0;
        if (!x_UserId(ident->userId, &uid)) {
            wxlgReport_Inform(9521, wxlgModMain, wxlgSevAlert, ident->userId);
            return 0;
        }
        wxmnUserName(euid, before, sizeof before);
        if (seteuid(static_cast<uid_t>(uid)) != 0) {
            x_Audit(0, kRowUserFailed, before, ident->userId);
            return 0;
        }
        x_Audit(1, kRowUserOk, before, ident->userId);
    }
    return 1;
}

int wxuxSetEffectiveIdentity(uint32_t uid, uint32_t gid)
{
    // Only a switch away from root is undone.
    if (uid != 0) return 1;
    char current[64], target[64];
    wxmnUserName(geteuid(), current, sizeof current);
    wxmnUserName(static_cast<uid_t>(uid), target, sizeof target);
    // The user first: as the configured user the group cannot be restored.
    if (seteuid(static_cast<uid_t>(uid)) != 0) {
        x_Audit(0, kRowUserFailed, current, target);
        return 0;
    }
    x_Audit(1, kRowUserOk, current, target);
    wxmnGroupName(getegid(), current, sizeof current);
    wxmnGroupName(static_cast<gid_t>(gid), target, sizeof target);
    if (setegid(static_cast<gid_t>(gid)) != 0) {
        x_Audit(0, kRowGroupFailed, current, target);
        return 0;
    }
    x_Audit(1, kRowGroupOk, current, target);
    return 1;
}
