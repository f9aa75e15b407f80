// Directory notification: a signal to the requester when entries of a watched directory
// change, asked for with fcntl's F_NOTIFY.
#pragma once

#define DN_ACCESS 0x00000001
#define DN_MODIFY 0x00000002
#define DN_CREATE 0x00000004
#define DN_DELETE 0x00000008
#define DN_RENAME 0x00000010
#define DN_ATTRIB 0x00000020
#define DN_MULTISHOT 0x80000000

extern "C" {
struct file;
struct files_struct;

// fs.dir-notify-enable: 0 refuses new requests.
extern int dir_notify_enable;

int fcntl_dirnotify(int fd, file *filp, unsigned long arg);
// Drops the request the table made on the file; every close of a file calls it.
void dnotify_flush(file *filp, files_struct *id);
// The caches and the one group; the host tests call it too.
int dnotify_init(void);
}
