// incomplete: the administration server's runtime utilities are not built
// yet.  This is the least of them that the document tree calls: AVL trees
// of u32 values over one process-wide node pool, and growing arrays of
// fixed-size items.
#ifndef ADMTREE_H
#define ADMTREE_H

#include <cstdint>

namespace marlposta {

// A tree: the root node's index in the node pool, 0 when empty.
typedef uint32_t Tree;

// The order: negative when the key sorts before the node's value (the walk
// goes left), positive after it, 0 equal.
typedef int (*Tree_CompareFunc)(uint32_t value, const void *key);
// Visits a value; answering 0 stops a traversal.
typedef int (*Tree_VisitFunc)(uint32_t value, void *arg);
// Told of the node that compares equal; it may change the node's value.
// For Tree_Delete a non-zero answer removes the node.
typedef int (*Tree_FoundFunc)(uint32_t *value, void *arg);

// Sets up and releases the node pool (2000 nodes, grown by 20, one mutex).
int  Tree_Init(void);
void Tree_Cleanup(void);
// Makes the tree empty; 1.
int  Tree_InitTree(Tree *tree);
// Inserts a node with the value where the key leads: non-zero when
// inserted or when an equal node exists (the duplicate function, when
// given, is then called instead); 0 when the pool cannot grow.
int  Tree_Insert(Tree *tree, Tree_CompareFunc compare, const void *key, uint32_t value, Tree_FoundFunc duplicate,
                 void *arg);
// Finds the node equal to the key, calls found once, and removes the node
// when found answers non-zero; whether a node was removed.
int  Tree_Delete(Tree *tree, Tree_CompareFunc compare, const void *key, Tree_FoundFunc found, void *arg);
// The value of the node equal to the key, 0 when none.
uint32_t Tree_Search(Tree root, Tree_CompareFunc compare, const void *key);
// Every value in order; 0 as soon as a visit answers 0, else 1.
int  Tree_Traverse(Tree tree, Tree_VisitFunc visit, void *arg);
// Visits every value (the callback may be null), gives every node back to
// the pool and empties the tree; 1.
int  Tree_Kill(Tree *tree, Tree_VisitFunc visit, void *arg);

// A growing array of items: 1 when an array of items entries was made (or
// none was asked), else 0; the capacity becomes items, the count 0.
int  Pool_Init(void **pointer, uint32_t *capacity, uint32_t *count, uint32_t itemSize, uint32_t items);
// Room for more further items (zero-filled): 1, or 0 with the array unchanged.
int  Pool_Grow(void **pointer, uint32_t *capacity, uint32_t itemSize, uint32_t more);
void Pool_Dispose(void **pointer);

}  // namespace marlposta

#endif
