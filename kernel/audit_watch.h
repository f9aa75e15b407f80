// What the rules ask of path watches and tree watches.
#pragma once

#include "audit_internal.h"

extern "C" {
// Path watches.
int audit_to_watch(audit_krule *krule, char *path, u32 len, u32 op);
// Called with audit_filter_mutex held, which it drops and retakes; *list becomes the bucket.
int audit_add_watch(audit_krule *krule, list_head **list);
void audit_remove_watch_rule(audit_krule *krule, list_head *list);
void audit_inotify_unregister(list_head *in_list);
void audit_get_watch(audit_watch *watch);
void audit_put_watch(audit_watch *watch);
const char *audit_watch_path(const audit_watch *watch);
unsigned long audit_watch_inode(const audit_watch *watch);
u32 audit_watch_dev(const audit_watch *watch);
// The rules that name the watch.
list_head *audit_watch_rules(audit_watch *watch);

// Tree watches.
int audit_make_tree(audit_krule *rule, char *pathname, u32 op);
int audit_add_tree_rule(audit_krule *rule);
int audit_remove_tree_rule(audit_krule *rule);
void audit_put_tree(audit_tree *tree);
const char *audit_tree_path(const audit_tree *tree);
// Whether a chunk the call referenced belongs to the tree.
int audit_tree_match(const audit_chunk *chunk, const audit_tree *tree);
void audit_kill_trees(list_head *list);
}

extern "C" {
// The tagged chunk of an inode with a reference, or none; and its release.
audit_chunk *audit_tree_lookup(const inode *in);
void audit_put_chunk(audit_chunk *chunk);
}
