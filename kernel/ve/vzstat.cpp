// Global statistics of the containers' kernel: allocation latencies and failures by kind.
#include <quorv/kernel_stat.h>
#include <quorv/spinlock.h>

extern "C" {
kernel_stat_glob kstat_glob;
DEFINE_SPINLOCK(kstat_glb_lock);
}
