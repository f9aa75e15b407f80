// Helpers fed through a pipe: refused until user-mode helpers can be started at all, so a
// piped core pattern reports its pipe as failed and writes nothing.
#include <quorv/errno.h>
#include <quorv/kmod.h>

extern "C" {
int call_usermodehelper_pipe(char *, char **, char **, file **) { return -ENOSYS; }
}
