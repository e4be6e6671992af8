// AVL trees of u32 values over one process-wide pool of nodes addressed by
// index, under one mutex: a tree is the index of its root.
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
// For Tree_Insert a 0 answer fails the insertion, for Tree_Delete a
// non-zero answer removes the node.
typedef int (*Tree_FoundFunc)(uint32_t *value, void *arg);

// The node pool's capacity and the highest index it has handed out (node
// 0 is never handed out); changed under the pool's mutex.
extern uint32_t nTreeSpace;
extern uint32_t nTreeCount;

// Sets up and releases the node pool (2000 nodes, grown by 20, one mutex);
// 1, or 0 when the pool cannot be had.
int  Tree_Init(void);
int  Tree_Cleanup(void);
// Makes the tree empty; 1.
int  Tree_InitTree(Tree *tree);
// Inserts a node with the value where the key leads: 1 when inserted; an
// equal node is kept and told to the duplicate function, whose 0 answer
// gives 0 (without one the result is 1); 0 when no node can be had.
int  Tree_Insert(Tree *tree, Tree_CompareFunc compare, const void *key, uint32_t value, Tree_FoundFunc duplicate,
                 void *arg);
// Finds the node equal to the key and removes it unless found (when
// given) answers 0; whether a node was removed.
int  Tree_Delete(Tree *tree, Tree_CompareFunc compare, const void *key, Tree_FoundFunc found, void *arg);
// The value of the node equal to the key, 0 when none.
uint32_t Tree_Search(Tree root, Tree_CompareFunc compare, const void *key);
// Every value in order; 0 as soon as a visit answers 0, else 1.
int  Tree_Traverse(Tree tree, Tree_VisitFunc visit, void *arg);
// Visits every value (the callback may be null), gives every node back to
// the pool and empties the tree, so that a discarded directory's nodes
// serve the next ones; 1.
int  Tree_Kill(Tree *tree, Tree_VisitFunc visit, void *arg);

}  // namespace marlposta

#endif
