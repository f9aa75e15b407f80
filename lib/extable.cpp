// Exception tables: sorting by faulting address, binary search, and dropping the entries of
// a module's freed init area.
#include <quorv/extable.h>
#include <quorv/module.h>
#include <quorv/sort.h>

namespace {
int cmp_ex(const void *a, const void *b)
{
	const exception_table_entry *x = (const exception_table_entry *)a;
	const exception_table_entry *y = (const exception_table_entry *)b;
	if (x->insn > y->insn)
		return 1;
	if (x->insn < y->insn)
		return -1;
	return 0;
}

bool within_module_init(unsigned long addr, const module *m)
{
	unsigned long start = (unsigned long)m->module_init;
	return addr >= start && addr - start < m->init_size;
}
}

extern "C" {

void sort_extable(exception_table_entry *start, exception_table_entry *finish)
{
	sort(start, finish - start, sizeof(exception_table_entry), cmp_ex, nullptr);
}

// Binary search over the inclusive range [first, last] of a sorted table.
const exception_table_entry *search_extable(const exception_table_entry *first,
					    const exception_table_entry *last, unsigned long value)
{
	ptrdiff_t lo = 0, hi = last - first;
	while (lo <= hi) {
		ptrdiff_t mid = lo + (hi - lo) / 2;
		if (first[mid].insn < value)
			lo = mid + 1;
		else if (first[mid].insn > value)
			hi = mid - 1;
		else
			return &first[mid];
	}
	return nullptr;
}

// The table is sorted, so init entries that sort before or after every core entry sit at
// its ends; those in the middle stay (they can no longer match anything that runs).
void trim_init_extable(module *m)
{
	while (m->num_exentries && within_module_init(m->extable[0].insn, m)) {
		m->extable++;
		m->num_exentries--;
	}
	while (m->num_exentries && within_module_init(m->extable[m->num_exentries - 1].insn, m))
		m->num_exentries--;
}
}
