// Holds a reference on itself until its "release" parameter is written; its "peek" parameter
// reads a word at a user address through the module's own exception table (a bad address
// gives EFAULT), and "request" asks for a module by name.
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/kernel.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>

namespace {
bool held;

int release_set(const char *, kernel_param *)
{
	if (held) {
		held = false;
		module_put(THIS_MODULE);
	}
	return 0;
}

int peek_set(const char *val, kernel_param *)
{
	const unsigned long addr = simple_strtoul(val, nullptr, 0);
	unsigned long word;
	__asm__ goto("1:\tmovl (%0), %%eax\n\tmovl %%eax, (%1)\n" _ASM_EXTABLE(1b, %l[fault])
		     : : "r"(addr), "r"(&word) : "eax", "memory" : fault);
	printk(KERN_INFO "modtest_hold: peek %#lx\n", word);
	return 0;
fault:
	return -EFAULT;
}

// The name as written, without the line's end.
int request_set(const char *val, kernel_param *)
{
	char name[MODULE_NAME_LEN];
	int len = 0;
	while (val[len] && val[len] != '\n' && len < MODULE_NAME_LEN - 1) {
		name[len] = val[len];
		len++;
	}
	name[len] = '\0';
	int ret = request_module("%s", name);
	printk(KERN_INFO "modtest_hold: request %s: %d\n", name, ret);
	return 0;
}

int none_get(char *buffer, kernel_param *) { return sprintf(buffer, "-"); }

int modtest_init()
{
	held = try_module_get(THIS_MODULE);
	return held ? 0 : -EBUSY;
}
void modtest_exit() { printk(KERN_INFO "modtest_hold: exit\n"); }
}  // namespace
module_param_call(release, release_set, none_get, nullptr, 0200);
module_param_call(peek, peek_set, none_get, nullptr, 0200);
module_param_call(request, request_set, none_get, nullptr, 0200);
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
