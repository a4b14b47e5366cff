/*
 * vorl_list.h - intrusive doubly linked circular lists. A record embeds a
 * vorl_list_t node; a list head is a vorl_list_t whose next/prev point at itself when
 * the list is empty.
 */
#ifndef SOURCE_COMMON_VORL_LIST_H
#define SOURCE_COMMON_VORL_LIST_H

#include <stddef.h>

typedef struct vorl_list {
    struct vorl_list* next;
    struct vorl_list* prev;
} vorl_list_t;

#define VORL_LIST_ENTRY(node, type, member) ((type*)((char*)(node) - offsetof(type, member)))

static inline void vorl_list_init(vorl_list_t* head) {
    head->next = head;
    head->prev = head;
}

static inline int vorl_list_empty(const vorl_list_t* head) { return head->next == head; }

static inline void vorl_list_insert_between(vorl_list_t* node, vorl_list_t* prev, vorl_list_t* next) {
    next->prev = node;
    node->next = next;
    node->prev = prev;
    prev->next = node;
}

static inline void vorl_list_add_head(vorl_list_t* node, vorl_list_t* head) {
    vorl_list_insert_between(node, head, head->next);
}

static inline void vorl_list_add_tail(vorl_list_t* node, vorl_list_t* head) {
    vorl_list_insert_between(node, head->prev, head);
}

/* Unlinks a node and leaves it pointing at itself, so that a second unlink is harmless
 * and vorl_list_linked() tells whether it is on a list. */
static inline void vorl_list_del(vorl_list_t* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node;
    node->prev = node;
}

static inline int vorl_list_linked(const vorl_list_t* node) { return node->next != node && node->next != NULL; }

static inline void vorl_list_move_tail(vorl_list_t* node, vorl_list_t* head) {
    vorl_list_del(node);
    vorl_list_add_tail(node, head);
}

#define vorl_list_for_each(pos, head) for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)
#define vorl_list_for_each_safe(pos, tmp, head) \
    for ((pos) = (head)->next, (tmp) = (pos)->next; (pos) != (head); (pos) = (tmp), (tmp) = (pos)->next)

#endif /* SOURCE_COMMON_VORL_LIST_H */
