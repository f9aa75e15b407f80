// The scheduler's pending services (kernel/pending_sched.cpp) for host programs that run the
// real scheduler: the same code, which touches no hardware.
#include "../../kernel/pending_sched.cpp"
