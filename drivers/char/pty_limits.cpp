// The pseudo-terminal limit and count on their own, so that devpts and the drivers reach them
// without the settings tree.
#include <quorv/pty.h>

extern "C" {
int pty_limit = 4096;
int pty_count;
}
