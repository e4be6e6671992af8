// Start-up of the cluster.
#include "wxcl.h"

int Cluster_Initialize(void)
{
    // No cluster is configured yet: this cache is its only member.
    return 0;
}
