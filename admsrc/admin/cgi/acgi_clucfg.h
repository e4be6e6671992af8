// The configuration screens of the cluster and its members: the cluster
// settings and the member list, each member's listen and operations
// ports, its process identity and resource limits, its network
// time-outs, and the cluster-wide security settings.  Part of the
// interface header acgi.h, which includes it.
#ifndef ACGI_CLUCFG_H
#define ACGI_CLUCFG_H

#include <cstddef>
#include <cstdint>

struct VezCtx;
struct VezNode;

namespace marlposta {

struct ACGI_SB;
struct ACGI_NVPair;

// A GET of path on a member that the configuration does not list yet (the
// host and port the administrator typed): the administrator's
// credentials go there once, over verified TLS when sslType is not null,
// and without it only to this host's loopback address (else nothing is
// sent and the result is HTTPReq_InClear).  The results of
// MakeHttpRequest.
int ACGI_MakeHttpRequestToNewMember(const char *host, int port, const char *path, ACGI_SB *response,
                                    const char *sslType);

// The raw value of the password field, not trimmed; hash receives the
// 40-hexadecimal hash of it (41 bytes).  With check the value must follow
// the password rule.  Null after the getter's page.
const char *ACGI_GetParamPassword(const char *name, ACGI_NVPair *pairs, int count, const char *label, char *hash,
                                  int check);
// The address list of the field split at blanks, commas and tabs into at
// most maximum tokens (later ones ignored) that point into work (size
// bytes); each token must be an address or address/mask.  The cleaned
// value, or null after the getter's page.
const char *ACGI_GetParamIPAddressList(const char *name, ACGI_NVPair *pairs, int count, const char *label,
                                       int *found, char **tokens, int maximum, char *work, size_t size);

// Cluster settings and member list
int GetMemberRows_x(VezNode *root, ACGI_SB *sb);
int CGA_Cluster_General_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_General_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_General_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_MemberList_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_MemberList_Add(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_MemberList_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_MemberList_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_MemberList_Add_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_MemberList_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

// Listen and operations ports
int CGA_Ports_Listen_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Ports_Operations_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Ports_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Ports_Create(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Ports_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Ports_Move(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Ports_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

// Process identity, resource limits, largest cached object
int CGA_ProcessIdentity_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ProcessIdentity_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ProcessIdentity_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ResourceLimits_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ResourceLimits_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ResourceLimits_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_MaxCacheableSize_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_MaxCacheableSize_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

// Network time-outs: one row per type {attribute, label, description},
// ended by an empty row; a type's number is its row from 1.
struct ACGI_TimeoutType {
    const char *attribute;
    const char *label;
    const char *description;
};
extern const ACGI_TimeoutType g_timeoutTypes[];
int CGA_NetworkTimeout_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_NetworkTimeout_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_NetworkTimeout_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_NetworkTimeout_RestoreDefaults(VezCtx *doc, ACGI_NVPair *pairs, int count);

// Security settings
int CGA_Security_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_AdminChangePassword_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_AdminChangePassword_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_InvalidationChangePassword_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_InvalidationChangePassword_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_ChangeTrustedSubnet_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_ChangeTrustedSubnet_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_Header_Limit_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_Header_Limit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_Header_Accept_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_Header_Accept_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_Cluster_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_Cluster_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_ServerTokens_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Security_ServerTokens_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

}  // namespace marlposta

#endif
