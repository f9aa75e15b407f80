// The pseudo-terminal limit and count without the drivers: devpts hands out indexes under the
// limit, which a test may lower; no pair is ever installed here.
#include <quorv/pty.h>

extern "C" {
int pty_limit = 4096;
int pty_count;
}
