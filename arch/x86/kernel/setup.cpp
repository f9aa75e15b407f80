// setup_arch: the PC part of start-up. Only the command-line steps are built so far; the
// memory map, paging and firmware-table steps are not built yet.
#include <asm/bootparam.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <quorv/init.h>
#include <quorv/string.h>

extern "C" {
static char command_line[COMMAND_LINE_SIZE];

void reserve_standard_io_resources(void) {}
void i386_reserve_resources(void) {}

void setup_arch(char **cmdline_p)
{
	boot_cpu_data = new_cpu_data;
	early_cpu_init();
	strlcpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;
	parse_early_param();
}
}
