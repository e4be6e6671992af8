// Cluster membership and document ownership.
// INCOMPLETE: only the start-up step exists; members and ownership grow
// here in place.
#ifndef WXCL_H
#define WXCL_H

// 0 when the cluster was set up, else non-zero.
int Cluster_Initialize(void);

#endif
