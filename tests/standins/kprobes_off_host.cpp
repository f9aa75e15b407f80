// Host stand-in of the probes' trap side: no probe is ever hit, so no fault is a probe's.
#include <quorv/kprobes.h>

DEFINE_PER_CPU(kprobe *, current_kprobe);

extern "C" int kprobe_fault_handler(pt_regs *, int) { return 0; }
