// Splitting the boot command line: early options, registered boot options, and what is
// left over becomes the first program's arguments and environment.
#include <asm/bootparam.h>
#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {
// Boot options are taken in two passes. parse_early_param runs the early handlers on a private
// copy of the command line. unknown_bootoption gets single words, offers them to the handlers
// registered with __setup, and files what nobody takes in argv_init or envp_init. Both lists hold
// pointers to the words, not copies, so the parsed line must outlive them. A handler's return
// value differs between the passes: 1 says taken for __setup, 0 says success for early_param.
char boot_command_line[COMMAND_LINE_SIZE];
char *saved_command_line;
char *static_command_line;
const char *argv_init[MAX_INIT_ARGS + 2] = {"init", nullptr};
const char *envp_init[MAX_INIT_ENVS + 2] = {"HOME=/", "TERM=quorv", nullptr};
char *execute_command;
char *ramdisk_execute_command;
const char *panic_later;
const char *panic_param;
unsigned int reset_devices;
unsigned int setup_max_cpus = 32;

void arch_disable_smp_support(void);
}

namespace {

// Options this file owns.

int set_reset_devices(char *)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

// Slot 0 keeps its name. Words collected before init= or rdinit= are dropped and later ones kept:
// "a init=/x b" leaves "init b".
void clear_init_args()
{
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
}

int init_setup(char *str)
{
	execute_command = str;
	clear_init_args();
	return 1;
}
__setup("init=", init_setup);

int rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	clear_init_args();
	return 1;
}
__setup("rdinit=", rdinit_setup);

int debug_kernel(char *)
{
	console_loglevel = 10;
	return 0;
}
early_param("debug", debug_kernel);

int quiet_kernel(char *)
{
	console_loglevel = 4;
	return 0;
}
early_param("quiet", quiet_kernel);

int loglevel(char *str)
{
	get_option(&str, &console_loglevel);
	return 0;
}
early_param("loglevel", loglevel);

int maxcpus(char *str)
{
	int n = (int)setup_max_cpus;
	get_option(&str, &n);
	setup_max_cpus = (unsigned)n;
	if (setup_max_cpus == 0)
		arch_disable_smp_support();
	return 0;
}
early_param("maxcpus", maxcpus);

int nosmp(char *)
{
	setup_max_cpus = 0;
	arch_disable_smp_support();
	return 0;
}
early_param("nosmp", nosmp);

// parse_args split "name=value" (or name="value") by writing terminators: put it back.
void rejoin_word(char *param, char *val)
{
	if (!val)
		return;
	size_t len = strlen(param);
	if (val == param + len + 1) {
		val[-1] = '=';
	} else if (val == param + len + 2) {
		// The opening quote still sits between the '=' and the value, so the value moves left over
		// it: a="b c" ends as a=b c.
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	} else {
		BUG();
	}
}

// Returns true when a registered boot option took the word (or the early pass did).
bool obsolete_checksetup(char *line)
{
	bool had_early_param = false;
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++) {
		size_t n = strlen(p->str);
		if (strncmp(line, p->str, n) != 0)
			continue;
		if (p->early) {
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			printk(KERN_WARNING "Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			// Handlers are matched by prefix and may decline by returning 0, which lets the scan
			// go on to a longer name.
			return true;
		}
	}
	return had_early_param;
}

void store_env_word(char *word, size_t name_len)
{
	unsigned i;
	for (i = 0; envp_init[i]; i++) {
		if (i == MAX_INIT_ENVS) {
			panic_later = "Too many boot env vars at `%s'";
			panic_param = word;
		}
		// The '=' is compared too, so TERM=vt100 replaces TERM=quorv, while TERMX=1 gets a slot of
		// its own.
		if (!strncmp(word, envp_init[i], name_len + 1))
			break;
	}
	envp_init[i] = word;
}

void store_arg_word(char *word)
{
	unsigned i;
	for (i = 0; argv_init[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			panic_later = "Too many boot init vars at `%s'";
			panic_param = word;
		}
	}
	// Passing index MAX_INIT_ARGS sets panic_later. A store in the last slot, which leaves no null
	// end, is therefore the final one: unknown_bootoption stores nothing after it.
	argv_init[i] = word;
}

}  // namespace

extern "C" int do_early_param(char *param, char *val)
{
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++) {
		if ((p->early && strcmp(param, p->str) == 0) ||
		    (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				printk(KERN_WARNING "Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

extern "C" void parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, do_early_param);
}

extern "C" void parse_early_param(void)
{
	static __initdata bool done;
	static __initdata char tmp_cmdline[COMMAND_LINE_SIZE];

	if (done)
		return;
	// parse_args writes terminators into its input, so it works on a copy and boot_command_line
	// stays whole.
	strlcpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	done = true;
}

extern "C" int unknown_bootoption(char *param, char *val)
{
	rejoin_word(param, val);
	if (obsolete_checksetup(param))
		return 0;

	// A parameter of a module that is not built in: nobody here wants it.
	const char *dot = strchr(param, '.');
	// Only a dot in the name counts: foo.bar=1 is dropped, path=a.b is kept.
	if (dot && (!val || dot < val))
		return 0;
	if (panic_later)
		return 0;

	if (val)
		store_env_word(param, (size_t)(strchr(param, '=') - param));
	else
		store_arg_word(param);
	return 0;
}
