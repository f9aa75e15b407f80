// Virtual-8086 mode (placeholder: no task can enter vm86 mode until its system calls exist,
// so the return path never finds a vm86 frame).
#include <asm/traps.h>
#include <quorv/panic.h>

extern "C" pt_regs *save_v86_state(pt_regs *)
{
	panic("save_v86_state: vm86 mode is not built yet");
}
