// Placeholder of audit path and tree watches: rules naming a watched path or directory tree
// are refused (-EINVAL), so no rule ever carries a watch or a tree.
#include "audit_watch.h"

#include <quorv/errno.h>

int audit_to_watch(audit_krule *, char *, u32, u32) { return -EINVAL; }
int audit_add_watch(audit_krule *, list_head **) { return -EINVAL; }
void audit_remove_watch_rule(audit_krule *, list_head *) {}
void audit_inotify_unregister(list_head *) {}
void audit_get_watch(audit_watch *) {}
void audit_put_watch(audit_watch *) {}
const char *audit_watch_path(const audit_watch *) { return ""; }
unsigned long audit_watch_inode(const audit_watch *) { return (unsigned long)-1; }
u32 audit_watch_dev(const audit_watch *) { return (u32)-1; }
int audit_make_tree(audit_krule *, char *, u32) { return -EINVAL; }
int audit_add_tree_rule(audit_krule *) { return -EINVAL; }
int audit_remove_tree_rule(audit_krule *) { return 0; }
void audit_put_tree(audit_tree *) {}
const char *audit_tree_path(const audit_tree *) { return ""; }
int audit_tree_match(const audit_chunk *, const audit_tree *) { return 0; }
void audit_kill_trees(list_head *) {}
void audit_trim_trees(void) {}
int audit_tag_tree(char *, char *) { return -EINVAL; }
audit_chunk *audit_tree_lookup(const inode *) { return nullptr; }
void audit_put_chunk(audit_chunk *) {}
