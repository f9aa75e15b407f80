// Self-checks of the system-call gate and the user-memory routines, run in the init thread
// of the test image ("selftest=entry"): int 0x80 from the kernel reaches the handler its
// table slot names and leaves the argument registers as they were; the user-access routines
// refuse ranges past the address limit, turn faults on unmapped user pages into counts (in
// each copy strategy) and offer to reschedule where the caller may sleep.
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>
#include <quorv/vmalloc.h>

namespace {

int failures;

void report(const char *what, bool ok)
{
	if (!ok)
		failures++;
	printk(KERN_INFO "selftest: %s: %s\n", what, ok ? "ok" : "FAILED");
}

long int80(long nr)
{
	long ret;
	__asm__ __volatile__("int $0x80" : "=a"(ret) : "0"(nr) : "memory");
	return ret;
}

// The six argument registers come back unchanged.
bool int80_keeps_registers()
{
	unsigned long in[6] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
	unsigned long out[6];
	long ret;
	__asm__ __volatile__("pushl %%ebp\n\t"
			     "pushl %%ebx\n\t"
			     "pushl %%esi\n\t"  // the block pointers
			     "pushl %%edi\n\t"
			     "movl 20(%%esi), %%ebp\n\t"
			     "movl 16(%%esi), %%edi\n\t"
			     "movl 8(%%esi), %%edx\n\t"
			     "movl 4(%%esi), %%ecx\n\t"
			     "movl (%%esi), %%ebx\n\t"
			     "movl 12(%%esi), %%esi\n\t"
			     "int $0x80\n\t"
			     "xchgl %%edi, (%%esp)\n\t"  // EDI = out, the user EDI on the stack
			     "movl %%ebx, (%%edi)\n\t"
			     "movl %%ecx, 4(%%edi)\n\t"
			     "movl %%edx, 8(%%edi)\n\t"
			     "movl %%esi, 12(%%edi)\n\t"
			     "popl 16(%%edi)\n\t"
			     "movl %%ebp, 20(%%edi)\n\t"
			     "popl %%esi\n\t"
			     "popl %%ebx\n\t"
			     "popl %%ebp"
			     : "=a"(ret)
			     : "0"(20L), "S"(in), "D"(out)
			     : "ecx", "edx", "memory");
	return ret == sys_getpid() && memcmp(in, out, sizeof(in)) == 0;
}

void check_gate()
{
	report("int 0x80 reaches getpid", int80(20) == sys_getpid() && sys_getpid() > 0);
	report("int 0x80 keeps the argument registers", int80_keeps_registers());
	report("int 0x80 with a number never given a call", int80(337) == -ENOSYS && int80(499) == -ENOSYS);
	report("int 0x80 beyond the table", int80(518) == -ENOSYS && int80(-1) == -ENOSYS);
}

// Under the user limit, in a thread without user mappings.
void check_user_access()
{
	thread_info *ti = current_thread_info();
	unsigned long saved = ti->addr_limit;
	ti->addr_limit = USER_ADDR_LIMIT;

	char buf[16];
	unsigned int v = 0xdeadbeef;
	report("get_user past the limit", get_user(v, (unsigned int __user *)0xbffffffd) == -EFAULT && v == 0);
	v = 0xdeadbeef;
	report("get_user of an unmapped page", get_user(v, (unsigned int __user *)0xbffffffc) == -EFAULT && v == 0);
	report("put_user past the limit", put_user(1u, (unsigned int __user *)0xbffffffd) == -EFAULT);
	report("put_user of an unmapped page", put_user(1ull, (unsigned long long __user *)0xbffffff8) == -EFAULT);
	memset(buf, 0x5a, sizeof(buf));
	bool zeroed = copy_from_user(buf, (const void __user *)0xbfffe000, sizeof(buf)) == sizeof(buf);
	for (char c : buf)
		zeroed = zeroed && c == 0;
	report("copy_from_user of an unmapped page zeroes the buffer", zeroed);
	report("copy_to_user past the limit", copy_to_user((void __user *)0xbffffff1, buf, 16) == 16);
	report("copy_to_user of an unmapped page", copy_to_user((void __user *)0xbfffe001, buf, 13) == 13);
	report("clear_user of an unmapped page", clear_user((void __user *)0xbfffe000, 70) == 70);
	report("strncpy_from_user of an unmapped page",
	       strncpy_from_user(buf, (const char __user *)0xbfffe000, 8) == -EFAULT);
	report("strnlen_user of an unmapped page", strnlen_user((const char __user *)0xbfffe000, 8) == 0);
	report("strnlen_user past the limit", strnlen_user((const char __user *)0xc0000000, 8) == 0);

	ti->addr_limit = saved;
	static const char text[] = "entry";
	unsigned int w = 0;
	report("routines on kernel memory under the kernel limit",
	       strnlen_user(text, 10) == 6 && strncpy_from_user(buf, text, 16) == 5 && !strcmp(buf, text) &&
		       get_user(w, (const unsigned int __user *)text) == 0 && w == 0x72746e65);
}

// Each user-memory routine offers to reschedule before its first access, but never with page
// faults disabled or interrupts off.
void check_reschedule_points()
{
	static char kbuf[16] = "resched";
	static char other[16];
	static const struct {
		const char *what;
		void (*call)();
	} routines[] = {
		{"copy_to_user", [] { (void)copy_to_user(other, kbuf, 8); }},
		{"copy_from_user", [] { (void)copy_from_user(other, kbuf, 8); }},
		{"clear_user", [] { (void)clear_user(other, 8); }},
		{"strnlen_user", [] { (void)strnlen_user(kbuf, 16); }},
		{"strncpy_from_user", [] { (void)strncpy_from_user(other, kbuf, 16); }},
		{"__strncpy_from_user", [] { (void)__strncpy_from_user(other, kbuf, 16); }},
	};
	unsigned long *flags = &current_thread_info()->flags;
	bool ok = true;
	for (const auto &r : routines) {
		set_bit(THR_NEED_RESCHED, flags);
		r.call();
		bool yielded = !need_resched();

		set_bit(THR_NEED_RESCHED, flags);
		pagefault_disable();
		r.call();
		pagefault_enable();
		bool kept_atomic = need_resched();

		unsigned long irq;
		local_irq_save(irq);
		r.call();
		bool kept_irqs_off = need_resched();
		local_irq_restore(irq);

		if (!yielded || !kept_atomic || !kept_irqs_off) {
			printk(KERN_ERR "selftest: %s: reschedule point %s\n", r.what,
			       !yielded ? "missing" : "taken where it may not sleep");
			ok = false;
		}
		_cond_resched();
	}
	report("user access routines offer to reschedule", ok);
}

using user_read = unsigned long (*)(void *to, const void __user *from, unsigned long n);

// The 64-byte block copy (taken where the two ends disagree in the movsl_mask bits) and the
// non-temporal one: a fault never claims bytes it did not copy, loses at most the block in
// progress, and the zeroing forms leave no stale bytes behind the part reported copied.
void check_block_copy_faults(char *page)
{
	static const struct {
		const char *what;
		user_read copy;
		bool zeroes;
	} reads[] = {
		{"copy_from_user", copy_from_user, true},
		{"__copy_from_user_ll_nocache", __copy_from_user_ll_nocache, true},
		{"__copy_from_user_ll_nocache_nozero", __copy_from_user_ll_nocache_nozero, false},
	};
	// The fault lands in the dword tail, in a touch-ahead load and inside a block.
	static const struct {
		unsigned long n, mapped;
	} ends[] = {{190, 150}, {190, 100}, {195, 170}};
	alignas(8) char dst[200 + 8];

	for (const auto &r : reads) {
		bool ok = true;
		for (const auto &e : ends) {
			char *src = page + PAGE_SIZE - e.mapped;
			for (unsigned long i = 0; i < e.mapped; i++)
				src[i] = (char)(i + 1);
			for (int shift = 0; shift < 8; shift++) {
				memset(dst, 0x5a, sizeof(dst));
				unsigned long left = r.copy(dst + shift, src, e.n);
				ok = ok && left >= e.n - e.mapped && left < e.n - e.mapped + 64;
				for (unsigned long i = 0; ok && i < e.n - left; i++)
					ok = dst[shift + i] == (char)(i + 1);
				// Without zeroing, the lost block may hold part of its copy.
				for (unsigned long i = e.n - left; ok && i < e.n; i++)
					ok = r.zeroes ? dst[shift + i] == 0
						      : dst[shift + i] == 0x5a || dst[shift + i] == (char)(i + 1);
			}
		}
		printk(KERN_INFO "selftest: %s in blocks up to an unmapped page: %s\n", r.what,
		       ok ? "ok" : "FAILED");
		failures += !ok;
	}

	bool ok = true;
	for (const auto &e : ends)
		for (int shift = 0; shift < 8; shift++) {
			unsigned long room = e.mapped - shift;
			unsigned long left = copy_to_user(page + PAGE_SIZE - room, dst, e.n);
			ok = ok && left >= e.n - room && left < e.n - room + 64;
		}
	report("copy_to_user in blocks up to an unmapped page", ok);
}

// A page whose successor is the unmapped guard page of its vmalloc area: the copies stop
// part-way, report what is left and zero the destination's tail.
void check_partial_faults()
{
	char *page = (char *)vmalloc(PAGE_SIZE);
	if (!page) {
		report("vmalloc for the partial-fault checks", false);
		return;
	}
	// String moves first, whose counts are exact to the dword; then the block copies.
	int mask = movsl_mask.mask;
	movsl_mask.mask = 0;
	char *src = page + PAGE_SIZE - 70;
	for (int i = 0; i < 70; i++)
		src[i] = (char)(i + 1);
	char dst[100];
	memset(dst, 0x5a, sizeof(dst));
	unsigned long left = copy_from_user(dst, src, 100);
	bool ok = left >= 30 && left <= 33;
	for (unsigned long i = 0; ok && i < 100 - left; i++)
		ok = dst[i] == (char)(i + 1);
	for (unsigned long i = 100 - left; ok && i < 100; i++)
		ok = dst[i] == 0;
	report("copy_from_user up to an unmapped page", ok);

	bool tails = true;
	for (int shift = 0; shift < 8; shift++) {
		memset(dst, 0x5a, sizeof(dst));
		left = copy_to_user(page + PAGE_SIZE - 70 + shift, dst, 100);
		tails = tails && left >= (unsigned long)30 + shift && left <= (unsigned long)33 + shift;
		left = __copy_from_user_ll_nozero(dst, page + PAGE_SIZE - 70 + shift, 100);
		tails = tails && left >= (unsigned long)30 + shift && left <= (unsigned long)33 + shift &&
			dst[99] == 0x5a;
		left = clear_user(page + PAGE_SIZE - 70 + shift, 100);
		tails = tails && left >= (unsigned long)30 + shift && left <= (unsigned long)33 + shift;
	}
	report("copies and clearing report what is left at every alignment", tails);

	memset(page + PAGE_SIZE - 8, 'a', 8);
	report("strnlen_user into an unmapped page", strnlen_user(page + PAGE_SIZE - 8, 100) == 0);
	report("strncpy_from_user into an unmapped page",
	       strncpy_from_user(dst, page + PAGE_SIZE - 8, 100) == -EFAULT);

	movsl_mask.mask = 7;
	check_block_copy_faults(page);
	movsl_mask.mask = mask;
	vfree(page);
}

void check_entry()
{
	failures = 0;
	check_gate();
	check_user_access();
	check_partial_faults();
	check_reschedule_points();
	if (failures)
		printk(KERN_ERR "selftest: entry: %d checks failed\n", failures);
	else
		printk(KERN_INFO "selftest: entry: system calls and user access behave\n");
}

}  // namespace

LATE_BOOT_SELFTEST("entry", check_entry);
