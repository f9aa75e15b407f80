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
}  // namespace

__setup("selftest=", selftest_setup);

extern "C" void run_boot_selftests(void)
{
	if (!selftest_name)
		return;
	for (const boot_selftest *t = __start_boot_selftests; t < __stop_boot_selftests; t++) {
		if (strcmp(t->name, selftest_name))
			continue;
		printk(KERN_INFO "selftest: running %s\n", t->name);
		t->fn();
		return;
	}
	printk(KERN_WARNING "selftest: no check named %s\n", selftest_name);
}
