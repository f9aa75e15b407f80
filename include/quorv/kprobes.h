// Kernel probes: handlers attached to an instruction of the image's or a module's text,
// return probes that see a function come back, and jump probes that see its arguments.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/percpu.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

// The text of the probe machinery itself, which no probe may hit.
#ifdef QUORV_IMAGE
#define __kprobes __section(".kprobes.text")
#else
#define __kprobes __section("kprobes_text")
#endif

extern "C" {
struct pt_regs;
struct task_struct;

typedef u8 kprobe_opcode_t;
#define BREAKPOINT_INSTRUCTION 0xcc
#define MAX_INSN_SIZE 16

// The machine's part of a probe: the copy of the probed instruction and whether it may run
// straight out of its slot (-1 never, 0 not decided yet, 1 yes).
struct arch_specific_insn {
	kprobe_opcode_t *insn;
	int boostable;
};

struct kprobe;
// Non-zero: the handler changed where execution goes; no single step follows.
typedef int (*kprobe_pre_handler_t)(kprobe *p, pt_regs *regs);
typedef void (*kprobe_post_handler_t)(kprobe *p, pt_regs *regs, unsigned long flags);
// Non-zero: the handler dealt with the fault.
typedef int (*kprobe_fault_handler_t)(kprobe *p, pt_regs *regs, int trapnr);
typedef int (*kprobe_break_handler_t)(kprobe *p, pt_regs *regs);

#define KPROBE_FLAG_GONE 1      // the probed text was freed
#define KPROBE_FLAG_DISABLED 2

struct kprobe {
	hlist_node hlist;  // on the address's hash chain
	list_head list;    // the members of an aggregate probe
	unsigned long nmissed;  // hits that came while a probe was already running
	kprobe_opcode_t *addr;
	const char *symbol_name;  // or the address as a symbol and an offset
	unsigned int offset;
	kprobe_pre_handler_t pre_handler;
	kprobe_post_handler_t post_handler;
	kprobe_fault_handler_t fault_handler;
	kprobe_break_handler_t break_handler;
	kprobe_opcode_t opcode;  // the byte the breakpoint replaces
	arch_specific_insn ainsn;
	u32 flags;
};

// Runs entry with the probed function's arguments; entry ends with jprobe_return.
struct jprobe {
	kprobe kp;
	void *entry;
};

struct kretprobe_instance;
typedef int (*kretprobe_handler_t)(kretprobe_instance *ri, pt_regs *regs);

struct kretprobe {
	kprobe kp;
	kretprobe_handler_t handler;        // the function returns
	kretprobe_handler_t entry_handler;  // optional; non-zero on entry: this call is not followed
	int maxactive;                      // instances; below 1 means 32
	int nmissed;                        // calls missed for want of an instance
	size_t data_size;                   // private bytes in each instance
	hlist_head free_instances;
	spinlock_t lock;
};

struct kretprobe_instance {
	hlist_node hlist;
	kretprobe *rp;  // null once its kretprobe is unregistered
	kprobe_opcode_t *ret_addr;  // the return address the trampoline replaced
	task_struct *task;
	char data[];
};

int register_kprobe(kprobe *p);
void unregister_kprobe(kprobe *p);
int register_kprobes(kprobe **kps, int num);
void unregister_kprobes(kprobe **kps, int num);
int register_jprobe(jprobe *jp);
void unregister_jprobe(jprobe *jp);
int register_jprobes(jprobe **jps, int num);
void unregister_jprobes(jprobe **jps, int num);
int register_kretprobe(kretprobe *rp);
void unregister_kretprobe(kretprobe *rp);
int register_kretprobes(kretprobe **rps, int num);
void unregister_kretprobes(kretprobe **rps, int num);
int enable_kprobe(kprobe *kp);
int disable_kprobe(kprobe *kp);
// Ends a jump probe's entry function: back to the probed function with its own frame.
void jprobe_return(void);

// The registered probe at addr (an aggregate when several share it), or null; handlers'
// context, without locks.
kprobe *get_kprobe(void *addr);
void kprobes_inc_nmissed_count(kprobe *p);
// A 16-byte executable slot, or null; a dirty free is of a slot the processor may still run.
kprobe_opcode_t *get_insn_slot(void);
void free_insn_slot(kprobe_opcode_t *slot, int dirty);

// Return instances: the table of running ones by task, with one lock per chain.
void kretprobe_hash_lock(task_struct *tsk, hlist_head **head, unsigned long *flags);
void kretprobe_hash_unlock(task_struct *tsk, unsigned long *flags);
// Back to its kretprobe's free list, or onto head when its kretprobe is gone.
void recycle_rp_inst(kretprobe_instance *ri, hlist_head *head);
void kretprobe_table_init(void);
// Takes out every instance of kretprobe rp (they run on without it).
void kretprobe_forget(kretprobe *rp);
void kretprobe_free_list(hlist_head *head);
void kprobe_flush_task(task_struct *tk);

// The machine's part.
int arch_prepare_kprobe(kprobe *p);
void arch_arm_kprobe(kprobe *p);
void arch_disarm_kprobe(kprobe *p);
void arch_remove_kprobe(kprobe *p);
void arch_prepare_kretprobe(kretprobe_instance *ri, pt_regs *regs);
int arch_trampoline_kprobe(kprobe *p);
int arch_init_kprobes(void);
int setjmp_pre_handler(kprobe *p, pt_regs *regs);
int longjmp_break_handler(kprobe *p, pt_regs *regs);
int pre_handler_kretprobe(kprobe *p, pt_regs *regs);
// 1 when a fault while a probe is active was dealt with.
int kprobe_fault_handler(pt_regs *regs, int trapnr);
int kprobe_exceptions_notify(struct notifier_block *self, unsigned long val, void *data);
extern char kretprobe_trampoline[];

// The probe this CPU is handling, or null.
DECLARE_PER_CPU(kprobe *, current_kprobe);
}

inline kprobe *kprobe_running(void) { return __get_cpu_var(current_kprobe); }
