// Host twin of the VFS's event report points, of the in-kernel watch layer's unmount walk and
// of directory notification, for tests that do not listen: nothing is delivered, and F_NOTIFY
// is refused as with dir-notify-enable at 0.
#include <quorv/dnotify.h>
#include <quorv/errno.h>
#include <quorv/fsnotify.h>
#include <quorv/inotify.h>

extern "C" {

void fsnotify_access(dentry *) {}
void fsnotify_modify(dentry *) {}
void fsnotify_xattr(dentry *) {}
void fsnotify_open(dentry *) {}
void fsnotify_close(file *) {}
void fsnotify_change(dentry *, unsigned int) {}
void fsnotify_create(inode *, dentry *) {}
void fsnotify_mkdir(inode *, dentry *) {}
void fsnotify_link_count(inode *) {}
void fsnotify_link(inode *, inode *, dentry *) {}
void fsnotify_nameremove(dentry *, int) {}
void fsnotify_inoderemove(inode *) {}
void fsnotify_move(inode *, inode *, const char *, const char *, int, inode *, dentry *) {}
void fsnotify_inode_delete(inode *) {}
void fsnotify_d_instantiate(dentry *, inode *) {}
void fsnotify_d_move(dentry *) {}
void fsnotify_unmount_inodes(list_head *) {}
void fsnotify_unmount_mnt(vfsmount *) {}
void inotify_unmount_inodes(list_head *) {}

int dir_notify_enable = 1;

int fcntl_dirnotify(int, file *, unsigned long) { return -EINVAL; }
void dnotify_flush(file *, files_struct *) {}
int dnotify_init(void) { return 0; }

}  // extern "C"
