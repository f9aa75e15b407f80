// What the rest of the kernel reads of kexec: the loaded images, the area reserved for a crash
// kernel, whether an oops must crash, each CPU's crash-note area, and the crash information
// note that parts of the kernel append their lines to.
#include <asm/page_types.h>
#include <quorv/hardirq.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/kexec.h>
#include <quorv/panic.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <stdarg.h>

extern "C" {

kimage *kexec_image;
kimage *kexec_crash_image;
resource crashk_res = {.start = 0, .end = 0, .name = "Crash kernel", .flags = RES_TYPE_MEM | RES_BUSY};
unsigned char vmcoreinfo_data[VMCOREINFO_BYTES];
size_t vmcoreinfo_size;
size_t vmcoreinfo_max_size = sizeof(vmcoreinfo_data);
u32 vmcoreinfo_note[VMCOREINFO_NOTE_SIZE / 4];
u32 *crash_notes[NR_CPUS];

// An oops in interrupt context, of the idle task or of init, or with panic-on-oops, cannot
// end in killing just the task.
int kexec_should_crash(task_struct *p) { return in_interrupt() || !p->pid || p->pid == 1 || panic_on_oops; }

void vmcoreinfo_append_str(const char *fmt, ...)
{
	char buf[0x50];
	va_list args;
	va_start(args, fmt);
	int r = vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	size_t len = r < 0 ? 0 : min((size_t)r, sizeof(buf) - 1);
	len = min(len, vmcoreinfo_max_size - vmcoreinfo_size);
	memcpy(&vmcoreinfo_data[vmcoreinfo_size], buf, len);
	vmcoreinfo_size += len;
}

unsigned long paddr_vmcoreinfo_note(void) { return __pa((unsigned long)vmcoreinfo_note); }

}  // extern "C"
