// The layout of a new address space: top-down below a gap for the stack, moved by a random
// number of pages, or the legacy bottom-up layout from 0x40000000.
#include <quorv/mm.h>
#include <quorv/random.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {
constexpr unsigned long min_gap = 128UL * 1024 * 1024;
constexpr unsigned long max_gap = TASK_SIZE / 6 * 5;
static_assert(max_gap == 0xA0000000UL);

bool randomizing(void) { return current->flags & TASKF_RANDOMIZE; }

// The stack's own random offset (at most 0x7ff pages) must fit in the gap too.
unsigned long stack_maxrandom_size(void)
{
	if (randomizing() && !(current->personality & ADDR_NO_RANDOMIZE))
		return 0x7ffUL << PAGE_SHIFT;
	return 0;
}

bool mmap_is_legacy(void)
{
	if (current->personality & ADDR_COMPAT_LAYOUT)
		return true;
	if (task_rlimit(current, RLIMIT_STACK) == RLIM_INFINITY)
		return true;
	return sysctl_legacy_va_layout;
}

unsigned long mmap_base(void)
{
	unsigned long gap = task_rlimit(current, RLIMIT_STACK);
	unsigned long lowest = min_gap + stack_maxrandom_size();
	if (gap < lowest)
		gap = lowest;
	else if (gap > max_gap)
		gap = max_gap;
	// The remainder keeps the sign of the random number: the base moves either way.
	long rnd = randomizing() ? (long)(int)get_random_int() % 256 : 0;
	long base = (long)(TASK_SIZE - gap) - rnd * (long)PAGE_SIZE;
	return PAGE_ALIGN((unsigned long)base);
}
}  // namespace

extern "C" {
void arch_pick_mmap_layout(mm_struct *mm)
{
	if (mmap_is_legacy()) {
		mm->mmap_base = TASK_UNMAPPED_BASE;
		mm->get_unmapped_area = arch_get_unmapped_area;
		mm->unmap_area = arch_unmap_area;
	} else {
		mm->mmap_base = mmap_base();
		mm->get_unmapped_area = arch_get_unmapped_area_topdown;
		mm->unmap_area = arch_unmap_area_topdown;
	}
}
}
