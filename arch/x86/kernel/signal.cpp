// Work on the way back to user mode (placeholder until signals exist: no task runs in user
// mode, so only the flags that need no signal code are handled).
#include <asm/thread_info.h>
#include <asm/sigframe.h>
#include <asm/traps.h>
#include <quorv/signal.h>
#include <quorv/bitops.h>
#include <quorv/panic.h>

extern "C" void do_notify_resume(pt_regs *, void *, u32 thread_info_flags)
{
	thread_info *ti = current_thread_info();
	if (thread_info_flags & (1u << THR_SIGPENDING))
		panic("do_notify_resume: signal delivery is not built yet");
	clear_bit(THR_NOTIFY_RESUME, &ti->flags);
	clear_bit(THR_IRET, &ti->flags);
}
