// The switch to the configured group and user.
//
// Besides the group and user ids, a process started as root keeps root's
// supplementary groups unless they are replaced: the group switch sets
// them to the one target group, the user switch to the user's own groups
// (initgroups), before the ids change.  After the user switch the process
// checks that it cannot become root again.
#include "wxproc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"

namespace {
// Configured names are looked up by their first 20 characters.
constexpr uint32_t kNameMax = 20;
constexpr int kAuditIdentity = 4;

void x_Cut(const char *name, uint32_t len, char out[kNameMax + 1])
{
    uint32_t n = len < kNameMax ? len : kNameMax;
    memcpy(out, name, n);
    out[n] = '\0';
}


// The audit record of a permission change names the acting identity and
// the one switched to.
void x_Detail(wxlgAuditDetail *out, const char *current, const char *target)
{
    *out = wxlgAuditDetail{};
    out->text1 = current;
    out->text2 = target;
}
}  // namespace

// The id a text of decimal digits names; 0 when the text is not one.
int wxmnIdFromDigits(const char *text, uint32_t *id)
{
    if (!*text) return 0;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    errno = 0;
    unsigned long v = strtoul(text, nullptr, 10);
    if (errno != 0 || v > 0xFFFFFFFEul) return 0;
    *id = static_cast<uint32_t>(v);
    return 1;
}

void wxmnUserName(uid_t uid, char *out, size_t size)
{
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
        snprintf(out, size, "%s", res->pw_name);
    else
        snprintf(out, size, "-");
}

void wxmnGroupName(gid_t gid, char *out, size_t size)
{
    struct group gr, *res = nullptr;
    char buf[4096];
    int rc;
    do {
        rc = getgrgid_r(gid, &gr, buf, sizeof buf, &res);
    } while (rc == EINTR);
    if (rc == 0 && res && res->gr_name)
        snprintf(out, size, "%s", res->gr_name);
    else
        snprintf(out, size, "-");
}

int CFG_SetUserID(const char *name, uint32_t len, uint32_t *uidOut)
{
    if (!name || len == 0 || !uidOut) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, len, wxdgasrtEnd);
        return 4;
    }
    char target[kNameMax + 1];
    x_Cut(name, len, target);
    char current[64];
    wxlgAuditDetail detail;
    wxmnUserName(getuid(), current, sizeof current);
    x_Detail(&detail, current, target);

    struct passwd pw, *res = nullptr;
    char buf[16384];
    int rc;
    do {
        rc = getpwnam_r(target, &pw, buf, sizeof buf, &res);
    } while (rc == EINTR);
    uint32_t id = 0;
    bool known = rc == 0 && res != nullptr;
    if (known) {
        id = static_cast<uint32_t>(res->pw_uid);
    } else if (!wxmnIdFromDigits(target, &id)) {
        wxlgAuditRept(kAuditIdentity, 0, 12, &detail);
        wxlgReport_Inform(9521, wxlgModMain, wxlgSevAlert, target);
        return 4;
    }
    *uidOut = id;

    // Root's supplementary groups go before the user id changes.
    if (geteuid() == 0) {
        gid_t own = getgid();
        int g = known ? initgroups(res->pw_name, own) : setgroups(1, &own);
        if (g != 0) {
            wxlgAuditRept(kAuditIdentity, 0, 12, &detail);
            wxlgReport_Inform(9523, wxlgModMain, wxlgSevAlert, target);
            return 4;
        }
    }

    if (setuid(static_cast<uid_t>(id)) != 0) {
        if (errno == EPERM) {
            wxlgAuditRept(kAuditIdentity, 0, 16, &detail);
            wxlgReport_Inform(9525, wxlgModMain, wxlgSevAlert, target);
            return 2;
        }
        wxlgAuditRept(kAuditIdentity, 0, 12, &detail);
        wxlgReport_Inform(9523, wxlgModMain, wxlgSevAlert, target);
        return 4;
    }
    wxlgAuditRept(kAuditIdentity, 1, 8, &detail);
    wxmnUserName(geteuid(), current, sizeof current);
    x_Detail(&detail, current, target);
    if (seteuid(static_cast<uid_t>(id)) != 0) {
        if (errno == EPERM) {
            wxlgAuditRept(kAuditIdentity, 0, 17, &detail);
            wxlgReport_Inform(9525, wxlgModMain, wxlgSevAlert, target);
            return 2;
        }
        wxlgAuditRept(kAuditIdentity, 0, 13, &detail);
        wxlgReport_Inform(9523, wxlgModMain, wxlgSevAlert, target);
        return 4;
    }
    // A switch that could be undone is no switch.
    if (id != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
        wxlgAuditRept(kAuditIdentity, 0, 13, &detail);
        wxlgReport_Inform(9523, wxlgModMain, wxlgSevAlert, target);
        return 4;
    }
    wxlgAuditRept(kAuditIdentity, 1, 9, &detail);
    return 0;
}

int CFG_SetGroupID(const char *name, uint32_t len, uint32_t *gidOut)
{
    if (!name || len == 0 || !gidOut) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, len, wxdgasrtEnd);
        return 3;
    }
    char target[kNameMax + 1];
    x_Cut(name, len, target);
    char current[64];
    wxlgAuditDetail detail;
    wxmnGroupName(getgid(), current, sizeof current);
    x_Detail(&detail, current, target);

    struct group gr, *res = nullptr;
    char buf[16384];
    int rc;
    do {
        rc = getgrnam_r(target, &gr, buf, sizeof buf, &res);
    } while (rc == EINTR);
    uint32_t id = 0;
    if (rc == 0 && res) {
        id = static_cast<uint32_t>(res->gr_gid);
    } else if (!wxmnIdFromDigits(target, &id)) {
        wxlgAuditRept(kAuditIdentity, 0, 14, &detail);
        wxlgReport_Inform(9522, wxlgModMain, wxlgSevAlert, target);
        return 3;
    }
    *gidOut = id;

    // Only the target group remains of root's supplementary groups; the
    // user switch that follows adds the user's own.
    if (geteuid() == 0) {
        gid_t only = static_cast<gid_t>(id);
        if (setgroups(1, &only) != 0) {
            wxlgAuditRept(kAuditIdentity, 0, 14, &detail);
            wxlgReport_Inform(9524, wxlgModMain, wxlgSevAlert, target);
            return 3;
        }
    }

    if (setgid(static_cast<gid_t>(id)) != 0) {
        if (errno == EPERM) {
            wxlgAuditRept(kAuditIdentity, 0, 18, &detail);
            wxlgReport_Inform(9526, wxlgModMain, wxlgSevAlert, target);
            return 2;
        }
        wxlgAuditRept(kAuditIdentity, 0, 14, &detail);
        wxlgReport_Inform(9524, wxlgModMain, wxlgSevAlert, target);
        return 3;
    }
    wxlgAuditRept(kAuditIdentity, 1, 10, &detail);
    wxmnGroupName(getegid(), current, sizeof current);
    x_Detail(&detail, current, target);
    if (setegid(static_cast<gid_t>(id)) != 0) {
        if (errno == EPERM) {
            wxlgAuditRept(kAuditIdentity, 0, 19, &detail);
            wxlgReport_Inform(9526, wxlgModMain, wxlgSevAlert, target);
            return 2;
        }
        wxlgAuditRept(kAuditIdentity, 0, 15, &detail);
        wxlgReport_Inform(9524, wxlgModMain, wxlgSevAlert, target);
        return 3;
    }
    wxlgAuditRept(kAuditIdentity, 1, 11, &detail);
    return 0;
}
