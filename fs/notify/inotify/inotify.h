// What the descriptor code and its notification operations share.
#pragma once

#include <quorv/fsnotify_backend.h>
#include <quorv/path.h>

extern "C" {
struct kmem_cache;

struct inotify_event_private_data {
	fsnotify_event_private_data fsnotify_event_priv_data;
	int wd;
};

struct inotify_inode_mark_entry {
	fsnotify_mark_entry fsn_entry;  // first: the core hands this back
	int wd;                         // -1 when not in the group's table
	path path;                      // a container's watch pins what it watched
};

extern const fsnotify_ops inotify_fsnotify_ops;
extern kmem_cache *inotify_inode_mark_cachep;
extern kmem_cache *event_priv_cachep;

// Releases the path a container's watch holds, if any.
void inotify_release_watch_path(inotify_inode_mark_entry *ientry);
// Takes the mark out of the group's descriptor table (if the table still maps it).
void inotify_remove_from_idr(fsnotify_group *group, inotify_inode_mark_entry *ientry);
}
