// Running the self-check a test image links in, chosen by "selftest=NAME".
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/string.h>

namespace {
const char *selftest_name;

int __init selftest_setup(char *str)
{
	selftest_name = str;
	return 1;
}

const boot_selftest *find_selftest(void)
{
	for (const boot_selftest *t = __start_boot_selftests; t < __stop_boot_selftests; t++)
		if (!strcmp(t->name, selftest_name))
			return t;
	return nullptr;
}

void run_selftest(const boot_selftest *t)
{
	printk(KERN_INFO "selftest: running %s\n", t->name);
	t->fn();
}
}  // namespace

__setup("selftest=", selftest_setup);

extern "C" void run_boot_selftests(void)
{
	if (!selftest_name)
		return;
	const boot_selftest *t = find_selftest();
	if (!t) {
		printk(KERN_WARNING "selftest: no check named %s\n", selftest_name);
		return;
	}
	if (!t->late)
		run_selftest(t);
}

// The name was reported already if no check has it.
extern "C" void run_late_boot_selftests(void)
{
	if (!selftest_name)
		return;
	const boot_selftest *t = find_selftest();
	if (t && t->late)
		run_selftest(t);
}
