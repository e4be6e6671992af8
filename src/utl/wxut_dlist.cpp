// The doubly linked list: heads and nodes from the default memory context.
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
void *x_Alloc(size_t n) { return wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n), &initValZero_wxmmg, WXMM_COMMENT); }

void *x_Unlink(wxlib_dList *list, wxlib_dListNode *node)
{
    if (node->prev) node->prev->next = node->next;
    else list->first = node->next;
    if (node->next) node->next->prev = node->prev;
    else list->last = node->prev;
    list->count -= 1;
    void *item = node->item;
    wxmmFreeF(node, WXMM_COMMENT);
    return item;
}
}  // namespace

wxlib_dList *wxlib_dListInit_x(void) { return static_cast<wxlib_dList *>(x_Alloc(sizeof(wxlib_dList))); }

wxlib_dListNode *wxlib_dListInsertHead_x(wxlib_dList *list, void *item)
{
    if (!list) return nullptr;
    wxlib_dListNode *node = static_cast<wxlib_dListNode *>(x_Alloc(sizeof(wxlib_dListNode)));
    node->item = item;
    node->prev = nullptr;
    node->next = list->first;
    if (list->first) list->first->prev = node;
    else list->last = node;
    list->first = node;
    list->count += 1;
    return node;
}

void *wxlib_dListRemoveHead_x(wxlib_dList *list) { return list && list->first ? x_Unlink(list, list->first) : nullptr; }
void *wxlib_dListRemoveTail_x(wxlib_dList *list) { return list && list->last ? x_Unlink(list, list->last) : nullptr; }
void *wxlib_dListRemoveElem_x(wxlib_dList *list, wxlib_dListNode *node) { return list && node ? x_Unlink(list, node) : nullptr; }

