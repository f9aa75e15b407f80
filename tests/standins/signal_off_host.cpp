// Host twin of signal sending for tests of the file code, which have no signal delivery: a
// signal sent (the file-size limit's) goes nowhere.
#include <quorv/signal.h>

extern "C" {
int send_sig(int, task_struct *, int) { return 0; }
}
