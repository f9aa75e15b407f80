// Kernel probes on this module's own instructions, whose bytes are fixed here in assembly.
// Writing a case name to the parameter "run" runs it: 0 when every expectation held, else
// -EIO with "kprobetest: NAME: ..." logged for each that did not. "hold" puts two probes on
// kprobe_target's function by name, one of them disabled, until this module leaves.
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/kprobes.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {
// Each case registers probes on small assembly routines, calls them and checks the results, the
// handler counts and the probe state. A write to "run" reaches run_set, which looks the case up,
// clears the failure count and turns any failure into -EIO. Handlers report through shared
// globals, so a case resets these before it counts, and cases must not overlap. Most probe records
// live on a case's stack and must be unregistered before it returns; the two records of "hold" are
// static and stay until the module leaves.
int kpt_add(int a, int b);
int kpt_ret(void);
// Labels inside the routines, declared as arrays so that the name yields the address of the very
// instruction to probe.
extern char kpt_ret_insn[];
unsigned long kpt_call(void);
extern char kpt_call_insn[], kpt_call_back[];
int kpt_jz(int x);
extern char kpt_jz_insn[];
int kpt_load(const int *p);
extern char kpt_load_insn[];
int kpt_nest(int n);
int kpt_args(int a, int b, int c);
}

// a + b; returns 7 from a lone ret; the return address its callee saw; 1 when x is zero;
// *p or -EFAULT; n after n nested calls of itself; a * b + c.
asm(".text\n"
    ".globl kpt_add\n"
    "kpt_add:\n"
    "	movl 4(%esp), %eax\n"
    "	addl 8(%esp), %eax\n"
    "	ret\n"
    ".globl kpt_ret, kpt_ret_insn\n"
    "kpt_ret:\n"
    "	movl $7, %eax\n"
    "kpt_ret_insn:\n"
    "	ret\n"
    ".globl kpt_call, kpt_call_insn, kpt_call_back\n"
    "kpt_call:\n"
    "kpt_call_insn:\n"
    "	call kpt_whence\n"
    "kpt_call_back:\n"
    "	ret\n"
    "kpt_whence:\n"
    "	movl (%esp), %eax\n"
    "	ret\n"
    ".globl kpt_jz, kpt_jz_insn\n"
    "kpt_jz:\n"
    "	movl 4(%esp), %eax\n"
    "	testl %eax, %eax\n"
    "kpt_jz_insn:\n"
    "	jz 1f\n"
    "	xorl %eax, %eax\n"
    "	ret\n"
    "1:	movl $1, %eax\n"
    "	ret\n"
    ".globl kpt_load, kpt_load_insn\n"
    "kpt_load:\n"
    "	movl 4(%esp), %edx\n"
    "kpt_load_insn:\n"
    "	movl (%edx), %eax\n"
    "	ret\n"
    "2:	movl $-14, %eax\n"
    "	ret\n"
    ".pushsection __ex_table, \"a\"\n"
    "	.long kpt_load_insn, 2b\n"
    ".popsection\n"
    ".globl kpt_nest\n"
    "kpt_nest:\n"
    "	movl 4(%esp), %eax\n"
    "	testl %eax, %eax\n"
    "	jz 3f\n"
    "	decl %eax\n"
    "	pushl %eax\n"
    "	call kpt_nest\n"
    "	addl $4, %esp\n"
    "	incl %eax\n"
    "3:	ret\n"
    ".globl kpt_args\n"
    "kpt_args:\n"
    "	movl 4(%esp), %eax\n"
    "	imull 8(%esp), %eax\n"
    "	addl 12(%esp), %eax\n"
    "	ret\n");

namespace {
const char *current_case;
int failures;

// A failed check is counted and logged but does not stop the case, so later checks and the
// unregistering still run.
void expect(bool ok, const char *what)
{
	if (ok)
		return;
	failures++;
	printk(KERN_ERR "kprobetest: %s: %s\n", current_case, what);
}

// The handlers note which probe ran, in order.
int order[8];
int norder;
int pre_hits, post_hits;

// Returning 0 lets the probed instruction be stepped as usual.
int note_pre(kprobe *, pt_regs *)
{
	pre_hits++;
	return 0;
}
void note_post(kprobe *, pt_regs *, unsigned long) { post_hits++; }
int no_break(kprobe *, pt_regs *) { return 0; }

void reset_notes(void)
{
	norder = 0;
	pre_hits = post_hits = 0;
}

// Returns a copy for the caller to keep: registration links the record by its address, so it must
// not move afterwards.
kprobe probe_at(void *addr)
{
	kprobe p = {};
	p.addr = (kprobe_opcode_t *)addr;
	p.pre_handler = note_pre;
	return p;
}

// Four probes for one address; their handlers note their index.
kprobe tagged[4];

int tagged_pre(kprobe *p, pt_regs *)
{
	pre_hits++;
	// p is the member probe even when several share the address, so its offset in tagged
	// identifies it. The bound keeps the index inside order.
	if (norder < 8)
		order[norder++] = (int)(p - tagged);
	return 0;
}

// volatile forces a fresh read each time, because registering and disabling probes rewrites this
// byte behind the compiler's back.
u8 first_byte(void *addr) { return *(volatile u8 *)addr; }

void case_handlers(void)
{
	kprobe p = probe_at((void *)kpt_add);
	p.post_handler = note_post;
	reset_notes();
	expect(register_kprobe(&p) == 0, "register");
	expect(first_byte((void *)kpt_add) == BREAKPOINT_INSTRUCTION, "breakpoint written");
	expect(kpt_add(2, 3) == 5, "result");
	expect(pre_hits == 1 && post_hits == 1, "pre and post handlers ran once each");
	unregister_kprobe(&p);
	// 0x8b is the first byte of the movl that opens kpt_add, as it reads with no breakpoint in
	// place.
	expect(first_byte((void *)kpt_add) == 0x8b, "original byte back");
	expect(kpt_add(4, 5) == 9 && pre_hits == 1, "no handler after removal");
}

void case_boost(void)
{
	kprobe p = probe_at(kpt_ret_insn);
	reset_notes();
	expect(register_kprobe(&p) == 0, "register");
	// boostable is 0 while undecided, 1 once the copied instruction may run without
	// single-stepping, and -1 when it never may. The first hit settles it for a ret.
	expect(p.ainsn.boostable == 0, "ret undecided before its first hit");
	expect(kpt_ret() == 7, "first call");
	expect(p.ainsn.boostable == 1, "ret boosted after its first hit");
	expect(kpt_ret() == 7 && kpt_ret() == 7, "boosted calls");
	expect(pre_hits == 3, "every hit ran the handler");
	unregister_kprobe(&p);
}

// The call is stepped from a copy, so the address it pushes has to be corrected to the original
// location. kpt_whence returns that pushed address, which makes a missed correction visible.
void case_call(void)
{
	kprobe p = probe_at(kpt_call_insn);
	reset_notes();
	expect(register_kprobe(&p) == 0, "register");
	for (int i = 0; i < 3; i++)
		expect(kpt_call() == (unsigned long)kpt_call_back, "return address of the original call");
	expect(pre_hits == 3, "hits");
	unregister_kprobe(&p);
}

void case_jcc(void)
{
	kprobe p = probe_at(kpt_jz_insn);
	reset_notes();
	expect(register_kprobe(&p) == 0, "register");
	for (int i = 0; i < 2; i++) {
		// Each round goes both ways through the jump, so two rounds give the four hits expected
		// below. A relative jump stepped from a copy must still land in the original routine.
		expect(kpt_jz(0) == 1, "jump taken");
		expect(kpt_jz(5) == 0, "jump not taken");
	}
	expect(p.ainsn.boostable == -1, "a conditional jump is never boosted");
	expect(pre_hits == 4, "hits");
	unregister_kprobe(&p);
}

void case_fault(void)
{
	kprobe p = probe_at(kpt_load_insn);
	int value = 42;
	reset_notes();
	expect(register_kprobe(&p) == 0, "register");
	expect(p.ainsn.boostable == -1, "an instruction with a fix-up is never boosted");
	// Reading address 0 faults in the stepped copy, yet the exception table lists only
	// kpt_load_insn. The probe code must map the fault back for the fix-up to return -14, which is
	// -EFAULT.
	expect(kpt_load(nullptr) == -EFAULT, "the fault fixed up as the original's");
	expect(kpt_load(&value) == 42, "the probe goes on working");
	expect(pre_hits == 2, "hits");
	unregister_kprobe(&p);
}

void case_aggregate(void)
{
	memset(tagged, 0, sizeof(tagged));
	for (int i = 0; i < 4; i++) {
		tagged[i].addr = (kprobe_opcode_t *)kpt_add;
		tagged[i].pre_handler = tagged_pre;
	}
	tagged[2].break_handler = no_break;
	tagged[3].break_handler = no_break;
	reset_notes();
	// Registered as 0, 2, 1. An ordinary probe goes to the front and one with a break handler to
	// the back, so the list grows from 0 to 0, 2 and then 1, 0, 2.
	expect(register_kprobe(&tagged[0]) == 0 && register_kprobe(&tagged[2]) == 0 &&
		       register_kprobe(&tagged[1]) == 0,
	       "register three");
	// One address can have a single break handler, and tagged[2] already supplies it.
	expect(register_kprobe(&tagged[3]) == -EEXIST, "a second break handler refused");
	expect(kpt_add(1, 1) == 2, "result");
	expect(norder == 3 && order[0] == 1 && order[1] == 0 && order[2] == 2,
	       "newest first, the break handler's probe last");
	// The members share one breakpoint, which has to stay until the last enabled member is
	// disabled.
	disable_kprobe(&tagged[0]);
	disable_kprobe(&tagged[1]);
	expect(first_byte((void *)kpt_add) == BREAKPOINT_INSTRUCTION, "armed while one is enabled");
	disable_kprobe(&tagged[2]);
	expect(first_byte((void *)kpt_add) == 0x8b, "all members disabled: disarmed");
	reset_notes();
	kpt_add(1, 1);
	expect(norder == 0, "no handler while disabled");
	expect(enable_kprobe(&tagged[1]) == 0, "enable one");
	expect(first_byte((void *)kpt_add) == BREAKPOINT_INSTRUCTION, "re-armed");
	kpt_add(1, 1);
	// norder is still 0 from the disabled call, so this run's note lands in order[0].
	expect(norder == 1 && order[0] == 1, "only the enabled member runs");
	enable_kprobe(&tagged[0]);
	enable_kprobe(&tagged[2]);
	unregister_kprobe(&tagged[1]);
	reset_notes();
	kpt_add(1, 1);
	expect(norder == 2 && order[0] == 0 && order[1] == 2, "the others go on after one leaves");
	// The record still holds its address, but enabling requires a registered probe.
	expect(enable_kprobe(&tagged[1]) == -EINVAL, "an unregistered probe cannot be enabled");
	unregister_kprobe(&tagged[0]);
	unregister_kprobe(&tagged[2]);
	expect(first_byte((void *)kpt_add) == 0x8b, "the last member takes the aggregate away");
}

// Each refused; one wrongly taken is removed again before its record goes.
void refused(kprobe *p, const char *what)
{
	int ret = register_kprobe(p);
	expect(ret == -EINVAL, what);
	if (!ret)
		unregister_kprobe(p);
}

void case_bad(void)
{
	kprobe p = probe_at((void *)kpt_add);
	// probe_at has already set an address, so the location is now given twice.
	p.symbol_name = "kpt_add";
	refused(&p, "a name and an address");
	kprobe q = {};
	q.symbol_name = "no_such_function_anywhere";
	refused(&q, "an unknown name");
	// current_case is a data variable, not code.
	kprobe r = probe_at((void *)&current_case);
	refused(&r, "an address outside text");
	kprobe s = probe_at((void *)register_kprobe);
	refused(&s, "the probe code itself");
}

// A probe hit inside another probe's handler is stepped without its handlers and counted.
kprobe inner;
int outer_pre(kprobe *, pt_regs *)
{
	pre_hits++;
	// Runs into the breakpoint of inner while the outer probe is still being handled.
	kpt_add(1, 2);
	return 0;
}

void case_reenter(void)
{
	kprobe outer = {};
	outer.addr = (kprobe_opcode_t *)kpt_jz;
	outer.pre_handler = outer_pre;
	inner = probe_at((void *)kpt_add);
	reset_notes();
	expect(register_kprobe(&outer) == 0 && register_kprobe(&inner) == 0, "register");
	expect(kpt_jz(0) == 1, "outer result");
	// note_pre would have raised the count to 2 had the nested hit run its handler.
	expect(pre_hits == 1, "only the outer handler ran");
	expect(inner.nmissed == 1, "the inner hit counted as missed");
	// The same probe hit outside any handler runs note_pre, taking pre_hits from 1 to 2.
	expect(kpt_add(2, 2) == 4 && pre_hits == 2, "inner works on its own");
	unregister_kprobe(&inner);
	unregister_kprobe(&outer);
}

int ret_hits;
int on_return(kretprobe_instance *ri, pt_regs *)
{
	// Counts a return only if the instance was recorded for the task that is now returning.
	if (ri->task == current)
		ret_hits++;
	return 0;
}

void case_kretprobe(void)
{
	kretprobe rp = {};
	rp.kp.addr = (kprobe_opcode_t *)kpt_nest;
	rp.handler = on_return;
	ret_hits = 0;
	expect(register_kretprobe(&rp) == 0, "register");
	expect(rp.maxactive == 32, "maxactive 0 means 32");
	// 33 calls deep: the innermost finds no instance.
	expect(kpt_nest(32) == 32, "result through the trampoline");
	// kpt_nest(32) is entered with 32 down to 0, which is 33 calls. All 32 instances are in use
	// when the innermost is entered, so that one returns unseen.
	expect(rp.nmissed == 1, "the 33rd caller missed");
	expect(ret_hits == 32, "32 returns seen");
	// Four more calls, for 3, 2, 1 and 0, take the count from 32 to 36. That works only if the
	// first run gave its instances back.
	expect(kpt_nest(3) == 3 && ret_hits == 36, "instances recycled");
	unregister_kretprobe(&rp);
	expect(kpt_nest(2) == 2 && ret_hits == 36, "nothing after removal");
}

int seen_a, seen_b, seen_c;
// Takes the same parameters as kpt_args, because it is entered with that function's own arguments
// in place.
extern "C" int args_entry(int a, int b, int c)
{
	seen_a = a;
	seen_b = b;
	seen_c = c;
	// Does not come back: it restores the saved registers and stack and resumes the probed
	// function. The return below it only satisfies the signature.
	jprobe_return();
	return 0;
}

void case_jprobe(void)
{
	jprobe jp = {};
	jp.kp.addr = (kprobe_opcode_t *)kpt_args;
	jp.entry = (void *)args_entry;
	seen_a = seen_b = seen_c = 0;
	expect(register_jprobe(&jp) == 0, "register");
	// 6 * 7 + 8 = 50, so the arguments survived the detour through args_entry.
	expect(kpt_args(6, 7, 8) == 50, "the probed function runs on");
	expect(seen_a == 6 && seen_b == 7 && seen_c == 8, "the entry saw the arguments");
	unregister_jprobe(&jp);
}

struct named_case {
	const char *name;
	void (*run)(void);
} cases[] = {
	{"handlers", case_handlers}, {"boost", case_boost},	{"call", case_call},
	{"jcc", case_jcc},	     {"fault", case_fault},	{"aggregate", case_aggregate},
	{"bad", case_bad},	     {"reenter", case_reenter}, {"kretprobe", case_kretprobe},
	{"jprobe", case_jprobe},
};

// Probes on kprobe_target's function, kept until this module leaves.
kprobe held[2];
bool holding;

int hold(void)
{
	// The records are linked into the probe lists while held, so clearing them for a second hold
	// would corrupt those lists.
	if (holding)
		return -EBUSY;
	memset(held, 0, sizeof(held));
	for (kprobe &p : held) {
		p.symbol_name = "kpt_target_fn";
		p.pre_handler = note_pre;
	}
	// Registered like the first, but its handler does not run.
	held[1].flags = KPROBE_FLAG_DISABLED;
	int ret = register_kprobe(&held[0]);
	if (ret)
		return ret;
	ret = register_kprobe(&held[1]);
	if (ret) {
		// Both probes are held or neither, which lets exit rely on the single flag.
		unregister_kprobe(&held[0]);
		return ret;
	}
	holding = true;
	return 0;
}

int run_set(const char *val, kernel_param *)
{
	char name[32];
	size_t len = strlen(val);
	// The terminating null must fit too, so the longest accepted name has 31 characters.
	if (len >= sizeof(name))
		return -EINVAL;
	memcpy(name, val, len + 1);
	// Drops the newline that echo adds. Testing len first keeps an empty string from indexing
	// before the array.
	if (len && name[len - 1] == '\n')
		name[len - 1] = 0;
	if (!strcmp(name, "hold"))
		return hold();
	for (const named_case &c : cases) {
		if (strcmp(c.name, name))
			continue;
		// Set before the run, since expect uses the name in its messages and the count decides the
		// result.
		current_case = c.name;
		failures = 0;
		c.run();
		return failures ? -EIO : 0;
	}
	return -EINVAL;
}
int none_get(char *buffer, kernel_param *) { return sprintf(buffer, "0"); }

int __init kprobetest_init(void) { return 0; }

void __exit kprobetest_exit(void)
{
	if (!holding)
		return;
	// Reverse order of registration. This is needed even after the target module has gone, since
	// the records lie in this module's memory.
	unregister_kprobe(&held[1]);
	unregister_kprobe(&held[0]);
}
}  // namespace

// Mode 0200 makes it write-only in sysfs, and the argument is null because neither callback uses
// its kernel_param.
module_param_call(run, run_set, none_get, nullptr, 0200);
module_init(kprobetest_init);
module_exit(kprobetest_exit);
MODULE_LICENSE("GPL");
