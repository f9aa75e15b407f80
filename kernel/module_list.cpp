// The list of loaded modules, how oops and warning reports name them, and the switch that
// ends loading and unloading.
#include <quorv/module.h>
#include <quorv/printk.h>

// Module taint bits that show as letters.

extern "C" {
LIST_HEAD(modules);
int modules_disabled;
char last_unloaded_module[MODULE_NAME_LEN + 1];

char *module_flags(module *mod, char *buf)
{
	int bx = 0;
	if (mod->taints || mod->state == MODULE_STATE_GOING || mod->state == MODULE_STATE_COMING) {
		buf[bx++] = '(';
		if (mod->taints & (1U << MODULE_TAINT_FORCED_MODULE))
			buf[bx++] = 'F';
		if (mod->taints & (1U << MODULE_TAINT_CRAP))
			buf[bx++] = 'C';
		if (mod->state == MODULE_STATE_GOING)
			buf[bx++] = '-';
		if (mod->state == MODULE_STATE_COMING)
			buf[bx++] = '+';
		buf[bx++] = ')';
	}
	buf[bx] = '\0';
	return buf;
}

// Walked without the mutex: an oops may come from under it.
void print_modules(void)
{
	char buf[8];
	printk(KERN_DEFAULT "Modules linked in:");
	for (module *mod : list_entries(&modules, &module::list))
		printk(KERN_CONT " %s%s", mod->name, module_flags(mod, buf));
	if (last_unloaded_module[0])
		printk(KERN_CONT " [last unloaded: %s]", last_unloaded_module);
	printk(KERN_CONT "\n");
}
}
