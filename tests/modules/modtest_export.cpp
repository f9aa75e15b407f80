// Exports a function and a variable, and takes one parameter of each kind.
#include <quorv/export.h>
#include <quorv/ftrace.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>

namespace {
int count = 1;
char *label = (char *)"none";
bool verbose;
int values[4];
unsigned int nvalues;
}  // namespace
module_param(count, int, 0644);
module_param(label, charp, 0444);
module_param(verbose, bool, 0644);
module_param_array(values, int, &nvalues, 0444);

extern "C" {
int modtest_counter;
int modtest_add(int a, int b);
int modtest_add(int a, int b)
{
	modtest_counter++;
	return a + b;
}
}
EXPORT_SYMBOL(modtest_add);
EXPORT_SYMBOL(modtest_counter);

// A note, which /sys/module/modtest_export/notes shows byte for byte: name "modtest", type 1,
// 12 bytes of description.
__asm__(".pushsection .note.modtest,\"a\",@note\n"
	".balign 4\n"
	".long 8, 12, 1\n"
	".asciz \"modtest\"\n"
	".asciz \"quorv-notes\"\n"
	".popsection\n");

namespace {
int modtest_init()
{
	int sum = 0;
	for (unsigned int i = 0; i < nvalues; i++)
		sum += values[i];
	printk(KERN_INFO "modtest_export: count=%d label=%s verbose=%d values=%u sum=%d\n", count, label,
	       verbose, nvalues, sum);
	// Its format is copied when the module comes: the record prints after the module has gone.
	trace_printk("modtest_export: traced count=%d\n", count);
	return 0;
}
void modtest_exit() { printk(KERN_INFO "modtest_export: exit after %d calls\n", modtest_counter); }
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("exports a function and data");
MODULE_PARM_DESC(count, "an int");
