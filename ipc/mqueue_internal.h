// What the queue file system and the queue calls share.
#pragma once

#include <quorv/fs_file.h>
#include <quorv/kernel.h>
#include <quorv/mqueue.h>

inline mqueue_inode_info *MQUEUE_I(inode *ino) { return container_of(ino, mqueue_inode_info, vfs_inode); }

extern "C" {
extern const file_operations mqueue_file_operations;
// Drops the registration, telling a thread notifier's socket it went; the queue's lock is held.
void remove_notification(mqueue_inode_info *info);
void mq_set_defaults(ipc_namespace *ns);
int mq_register_sysctl(void);
void mq_unregister_sysctl(void);
}
