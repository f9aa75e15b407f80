// Directory notification (placeholder until the notification groups exist): requests are
// refused as with the setting dir-notify-enable at 0.
#include <quorv/dnotify.h>
#include <quorv/errno.h>

extern "C" int fcntl_dirnotify(int, file *, unsigned long) { return -EINVAL; }

// No request can be made yet, so a close has none to drop.
extern "C" void dnotify_flush(file *, files_struct *) {}
