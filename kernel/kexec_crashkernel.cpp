// "crashkernel=": how much memory to set aside for a crash kernel, and where. Either a size
// with an optional "@base", or a list of "start-[end]:size" items chosen by the machine's RAM.
#include <quorv/bug.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/kexec.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

int parse_crashkernel_mem(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
			  unsigned long long *crash_base)
{
	char *cur = cmdline;
	do {
		char *tmp;
		unsigned long long start = memparse(cur, &tmp);
		if (cur == tmp) {
			printk(KERN_WARNING "crashkernel: Memory value expected\n");
			return -EINVAL;
		}
		cur = tmp;
		if (*cur != '-') {
			printk(KERN_WARNING "crashkernel: '-' expected\n");
			return -EINVAL;
		}
		cur++;
		unsigned long long end = 0;
		bool bounded = *cur != ':';
		if (bounded) {
			end = memparse(cur, &tmp);
			if (cur == tmp) {
				printk(KERN_WARNING "crashkernel: Memory value expected\n");
				return -EINVAL;
			}
			cur = tmp;
			if (end <= start) {
				printk(KERN_WARNING "crashkernel: end <= start\n");
				return -EINVAL;
			}
		}
		if (*cur != ':') {
			printk(KERN_WARNING "crashkernel: ':' expected\n");
			return -EINVAL;
		}
		cur++;
		unsigned long long size = memparse(cur, &tmp);
		if (cur == tmp) {
			printk(KERN_WARNING "Memory value expected\n");
			return -EINVAL;
		}
		cur = tmp;
		if (size >= system_ram) {
			printk(KERN_WARNING "crashkernel: invalid size\n");
			return -EINVAL;
		}
		if (system_ram >= start && (!bounded || system_ram < end)) {
			*crash_size = size;
			break;
		}
	} while (*cur++ == ',');

	if (*crash_size > 0) {
		while (*cur && *cur != ' ' && *cur != '@')
			cur++;
		if (*cur == '@') {
			cur++;
			char *tmp;
			*crash_base = memparse(cur, &tmp);
			if (cur == tmp) {
				printk(KERN_WARNING "Memory value expected after '@'\n");
				return -EINVAL;
			}
		}
	}
	return 0;
}

int parse_crashkernel_simple(char *cmdline, unsigned long long *crash_size, unsigned long long *crash_base)
{
	char *cur = cmdline;
	*crash_size = memparse(cmdline, &cur);
	if (cmdline == cur) {
		printk(KERN_WARNING "crashkernel: memory value expected\n");
		return -EINVAL;
	}
	if (*cur == '@')
		*crash_base = memparse(cur + 1, &cur);
	return 0;
}

}  // namespace

extern "C" int parse_crashkernel(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
				 unsigned long long *crash_base)
{
	BUG_ON(!crash_size || !crash_base);
	*crash_size = 0;
	*crash_base = 0;
	// The last one on the line counts.
	char *ck_cmdline = nullptr;
	for (char *p = strstr(cmdline, "crashkernel="); p; p = strstr(p + 1, "crashkernel="))
		if (p == cmdline || p[-1] == ' ')
			ck_cmdline = p;
	if (!ck_cmdline)
		return -EINVAL;
	ck_cmdline += 12;
	// A ':' before the first blank makes it the list form.
	for (char *c = ck_cmdline; *c && *c != ' '; c++)
		if (*c == ':')
			return parse_crashkernel_mem(ck_cmdline, system_ram, crash_size, crash_base);
	return parse_crashkernel_simple(ck_cmdline, crash_size, crash_base);
}
