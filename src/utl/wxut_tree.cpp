// AVL trees of u32 values over one growing pool of nodes addressed by index.
#include "utl/wxut.h"

#include <cstring>

#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

// Keeps any number of balanced search trees in one shared array, where a tree is just the index of
// its root node and 0 is the empty tree. Insertions and deletions descend recursively and hand the
// new subtree root back to each caller, which stores it and rebalances on the way up. One mutex
// guards the whole pool, and callbacks run while it is held. Tree_Init must come before any other
// use, and Tree_Cleanup makes every root index still held by an owner meaningless.
uint32_t nTreeSpace = 0;
// The highest slot handed out so far, not the number of live nodes: freeing a slot does not lower
// it.
uint32_t nTreeCount = 0;

namespace {
struct x_Node {
    uint32_t left;
    uint32_t right;
    int8_t   height;   // of the subtree: its balance is the right's less the left's
    uint8_t  inUse;    // 0: the slot is free
    uint32_t value;
};

enum : uint32_t { kFirstNodes = 2000, kMoreNodes = 20 };

x_Node    *patTreePool = nullptr;   // node 0 is the null node, never handed out
wxtdMutexT mTree;
int        x_TreeReady = 0;

// Holds the mutex for a scope, so every return path of the public functions releases it.
struct x_Lock {
    x_Lock() { wxtdMutex_WaitForLockF(&mTree, WXMM_COMMENT); }
    ~x_Lock() { wxtdMutex_UnlockF(&mTree, WXMM_COMMENT); }
};

int x_Height(uint32_t n) { return n ? patTreePool[n].height : 0; }

// Trusts the heights stored in the children, so after a change the lower node must be fixed before
// the upper one.
void x_Fix(uint32_t n)
{
    const int l = x_Height(patTreePool[n].left), r = x_Height(patTreePool[n].right);
    patTreePool[n].height = (l > r ? l : r) + 1;
}

uint32_t x_RotateRight(uint32_t n)
{
    const uint32_t l = patTreePool[n].left;
    patTreePool[n].left = patTreePool[l].right;
    patTreePool[l].right = n;
    // n is now a child of l, so its height has to be right before l's is computed.
    x_Fix(n);
    x_Fix(l);
    return l;
}

uint32_t x_RotateLeft(uint32_t n)
{
    const uint32_t r = patTreePool[n].right;
    patTreePool[n].right = patTreePool[r].left;
    patTreePool[r].left = n;
    x_Fix(n);
    x_Fix(r);
    return r;
}

// Restores the height and balance of n, whose subtrees must already be balanced, and returns the
// subtree's new root, which the caller has to store.
uint32_t x_Balance(uint32_t n)
{
    x_Fix(n);
    const int b = x_Height(patTreePool[n].left) - x_Height(patTreePool[n].right);
    if (b > 1) {
        // When the inner grandchild is the taller one, a single rotation would only move the
        // excess to the other side, so the child is turned first. Equal heights, possible after a
        // deletion, need just the single rotation.
        if (x_Height(patTreePool[patTreePool[n].left].left) < x_Height(patTreePool[patTreePool[n].left].right))
            patTreePool[n].left = x_RotateLeft(patTreePool[n].left);
        return x_RotateRight(n);
    }
    if (b < -1) {
        if (x_Height(patTreePool[patTreePool[n].right].right) < x_Height(patTreePool[patTreePool[n].right].left))
            patTreePool[n].right = x_RotateRight(patTreePool[n].right);
        return x_RotateLeft(n);
    }
    return n;
}

// A node for an insertion: a slot never used while the pool has one, else
// the lowest freed slot, else a slot of the pool grown by 20; 0 when the
// pool cannot grow.  Taken before the descent, as growing moves the nodes.
uint32_t x_NewNode(uint32_t value)
{
    uint32_t n = 0;
    if (nTreeCount + 1 < nTreeSpace) {
        n = ++nTreeCount;
    } else {
        for (uint32_t i = 1; i < nTreeCount && !n; ++i)
            if (!patTreePool[i].inUse) n = i;
        if (!n) {
            uint32_t space = nTreeSpace;
            if (!Pool_Grow(reinterpret_cast<void **>(&patTreePool), &space, sizeof(x_Node), kMoreNodes)) return 0;
            nTreeSpace = space;
            n = ++nTreeCount;
        }
    }
    patTreePool[n] = x_Node{0, 0, 1, 1, value};
    return n;
}

// Clearing inUse is what lets x_NewNode find the slot again.
void x_FreeNodeSlot(uint32_t n) { patTreePool[n] = x_Node{0, 0, 0, 0, 0}; }

struct x_InsertArg {
    Tree_CompareFunc compare;
    const void      *key;
    uint32_t         fresh;
    Tree_FoundFunc   duplicate;
    void            *arg;
    int              used;
    int              accepted;   // what the duplicate function answered
};

uint32_t x_Insert(uint32_t n, x_InsertArg *a)
{
    if (!n) {
        a->used = 1;
        return a->fresh;
    }
    // A negative answer sends the search left, so compare has to tell how the key stands to the
    // stored value, not the reverse.
    const int c = a->compare(patTreePool[n].value, a->key);
    if (c == 0) {
        // The tree stays unchanged for a key already present; the function only gets the address
        // of the stored value.
        if (a->duplicate) a->accepted = a->duplicate(&patTreePool[n].value, a->arg);
        return n;
    }
    if (c < 0) patTreePool[n].left = x_Insert(patTreePool[n].left, a);
    else patTreePool[n].right = x_Insert(patTreePool[n].right, a);
    return x_Balance(n);
}

// Takes the smallest node out of the subtree into *min.
uint32_t x_TakeMin(uint32_t n, uint32_t *min)
{
    if (!patTreePool[n].left) {
        *min = n;
        return patTreePool[n].right;
    }
    patTreePool[n].left = x_TakeMin(patTreePool[n].left, min);
    return x_Balance(n);
}

struct x_DeleteArg {
    Tree_CompareFunc compare;
    const void      *key;
    Tree_FoundFunc   found;
    void            *arg;
    int              removed;
};

uint32_t x_Delete(uint32_t n, x_DeleteArg *a)
{
    if (!n) return 0;
    const int c = a->compare(patTreePool[n].value, a->key);
    if (c < 0) {
        patTreePool[n].left = x_Delete(patTreePool[n].left, a);
        return x_Balance(n);
    }
    if (c > 0) {
        patTreePool[n].right = x_Delete(patTreePool[n].right, a);
        return x_Balance(n);
    }
    // The found function can refuse the removal by answering 0; the node then stays and removed
    // remains 0.
    if (a->found && !a->found(&patTreePool[n].value, a->arg)) return n;
    a->removed = 1;
    // The links are read before the slot is cleared, as clearing wipes them.
    const uint32_t l = patTreePool[n].left, r = patTreePool[n].right;
    x_FreeNodeSlot(n);
    // Without a right subtree the left one moves up as it is, already balanced.
    if (!r) return l;
    uint32_t min = 0;
    const uint32_t rest = x_TakeMin(r, &min);
    // The smallest node of the right subtree takes the deleted one's place, which keeps the order:
    // it is above everything in l and below everything in rest.
    patTreePool[min].left = l;
    patTreePool[min].right = rest;
    return x_Balance(min);
}

// Visits in key order and stops at the first visit that answers 0, passing that 0 up.
int x_Traverse(uint32_t n, Tree_VisitFunc visit, void *arg)
{
    if (!n) return 1;
    if (!x_Traverse(patTreePool[n].left, visit, arg)) return 0;
    if (!visit(patTreePool[n].value, arg)) return 0;
    return x_Traverse(patTreePool[n].right, visit, arg);
}

// Children go before their parent, since freeing a node wipes its links. The answers of visit are
// ignored.
void x_Kill(uint32_t n, Tree_VisitFunc visit, void *arg)
{
    if (!n) return;
    x_Kill(patTreePool[n].left, visit, arg);
    x_Kill(patTreePool[n].right, visit, arg);
    if (visit) (void)visit(patTreePool[n].value, arg);
    x_FreeNodeSlot(n);
}
}  // namespace

int Tree_Init(void)
{
    if (x_TreeReady) return 1;
    uint32_t count = 0;
    if (!Pool_Init(reinterpret_cast<void **>(&patTreePool), &nTreeSpace, &count, sizeof(x_Node), kFirstNodes)) return 0;
    nTreeCount = 0;
    wxtdMutex_NewF(&mTree, WXMM_COMMENT);
    x_TreeReady = 1;
    return 1;
}

int Tree_Cleanup(void)
{
    if (!x_TreeReady) return 1;
    Pool_Dispose(reinterpret_cast<void **>(&patTreePool));
    nTreeSpace = 0;
    nTreeCount = 0;
    wxtdMutex_DeleteF(&mTree, WXMM_COMMENT);
    x_TreeReady = 0;
    return 1;
}

int Tree_InitTree(Tree *tree)
{
    *tree = 0;
    return 1;
}

int Tree_Insert(Tree *tree, Tree_CompareFunc compare, const void *key, uint32_t value, Tree_FoundFunc duplicate,
                void *arg)
{
    x_Lock lock;
    x_InsertArg a = {compare, key, x_NewNode(value), duplicate, arg, 0, 1};
    if (!a.fresh) return 0;
    *tree = x_Insert(*tree, &a);
    if (a.used) return 1;
    // The key was already there, so the slot taken in advance goes back. Without a duplicate
    // function accepted is still 1 and the call succeeds without storing the value.
    x_FreeNodeSlot(a.fresh);
    return a.accepted ? 1 : 0;
}

int Tree_Delete(Tree *tree, Tree_CompareFunc compare, const void *key, Tree_FoundFunc found, void *arg)
{
    x_Lock lock;
    x_DeleteArg a = {compare, key, found, arg, 0};
    *tree = x_Delete(*tree, &a);
    return a.removed;
}

// Returns 0 when nothing matches, so a stored value of 0 cannot be told from a missing key.
uint32_t Tree_Search(Tree root, Tree_CompareFunc compare, const void *key)
{
    x_Lock lock;
    for (uint32_t n = root; n;) {
        const int c = compare(patTreePool[n].value, key);
        if (c == 0) return patTreePool[n].value;
        n = c < 0 ? patTreePool[n].left : patTreePool[n].right;
    }
    return 0;
}

int Tree_Traverse(Tree tree, Tree_VisitFunc visit, void *arg)
{
    x_Lock lock;
    return x_Traverse(tree, visit, arg);
}

int Tree_Kill(Tree *tree, Tree_VisitFunc visit, void *arg)
{
    x_Lock lock;
    x_Kill(*tree, visit, arg);
    *tree = 0;
    return 1;
}

