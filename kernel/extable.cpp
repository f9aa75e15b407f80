// The image's exception table, and which addresses are kernel code.
#include <asm/sections.h>
#include <quorv/extable.h>
#include <quorv/kernel.h>
#include <quorv/kernel_text.h>
#include <quorv/module.h>

namespace {
bool init_kernel_text(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr <= (unsigned long)_einittext;
}
}

extern "C" {

// Runs once at boot, before any fault needs a fix-up.
void sort_main_extable(void)
{
	sort_extable(__start___ex_table, __stop___ex_table);
}

const exception_table_entry *search_exception_tables(unsigned long addr)
{
	size_t n = __stop___ex_table - __start___ex_table;
	const exception_table_entry *e = nullptr;
	// The second bound is the last entry itself, not one past it: 3 entries pass start and start +
	// 2. With n at 0 it would point before the table, so the search is skipped.
	if (n)
		e = search_extable(__start___ex_table, __start___ex_table + (n - 1), addr);
	if (!e)
		e = search_module_extables(addr);
	return e;
}

int core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr <= (unsigned long)_etext)
		return 1;
	// Init text counts only while the system is booting; in any later state this gives 0 for it.
	return system_state == SYSTEM_BOOTING && init_kernel_text(addr);
}

int __kernel_text_address(unsigned long addr)
{
	// The last test accepts init text in every system state, where kernel_text_address depends on
	// booting.
	return core_kernel_text(addr) || is_module_text_address(addr) || init_kernel_text(addr);
}

int kernel_text_address(unsigned long addr)
{
	return core_kernel_text(addr) || is_module_text_address(addr);
}

int func_ptr_is_kernel_text(void *ptr)
{
	return kernel_text_address((unsigned long)ptr);
}
}
