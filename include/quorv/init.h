// Start-up code: initcall levels, the boot-option table and the start-up entry points.
#pragma once

#include <quorv/compiler.h>

typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);

extern "C" {
// One registered boot option; the linker lays them between __setup_start and __setup_end.
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *rest);
	int early;
};
static_assert(sizeof(obs_kernel_param) == 12);

// The table's bounds: the image's linker script brackets ".init.setup"; the host linker
// brackets a section of its own name.
#ifdef QUORV_IMAGE
#define SETUP_SECTION ".init.setup"
extern obs_kernel_param __setup_start[], __setup_end[];
#define setup_table_begin() (__setup_start)
#define setup_table_end() (__setup_end)
#else
#define SETUP_SECTION "quorv_setup"
extern obs_kernel_param __start_quorv_setup[] __attribute__((weak));
extern obs_kernel_param __stop_quorv_setup[] __attribute__((weak));
#define setup_table_begin() (__start_quorv_setup)
#define setup_table_end() (__stop_quorv_setup)
#endif
extern initcall_t __initcall_start[], __early_initcall_end[], __initcall_end[];
extern initcall_t __con_initcall_start[], __con_initcall_end[];

#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32

extern char boot_command_line[];
extern char *saved_command_line;
extern char *static_command_line;
extern int initcall_debug;
extern unsigned int reset_devices;
extern unsigned int setup_max_cpus;
extern const char *argv_init[MAX_INIT_ARGS + 2];
extern const char *envp_init[MAX_INIT_ENVS + 2];
extern char *execute_command;
extern char *ramdisk_execute_command;
extern const char *panic_later;
extern const char *panic_param;

void start_kernel(void) __noreturn;
void parse_early_param(void);
void parse_early_options(char *cmdline);
int do_early_param(char *param, char *val);
int unknown_bootoption(char *param, char *val);
int do_one_initcall(initcall_t fn);
// Finds and mounts the root file system.
void prepare_namespace(void);
}

#define __define_initcall(level, fn, id) \
	static initcall_t __initcall_##fn##id __used __section(".initcall" level ".init") = fn

#define early_initcall(fn) __define_initcall("early", fn, early)
#define pure_initcall(fn) __define_initcall("0", fn, 0)
#define core_initcall(fn) __define_initcall("1", fn, 1)
#define postcore_initcall(fn) __define_initcall("2", fn, 2)
#define arch_initcall(fn) __define_initcall("3", fn, 3)
#define subsys_initcall(fn) __define_initcall("4", fn, 4)
#define fs_initcall(fn) __define_initcall("5", fn, 5)
#define fs_initcall_sync(fn) __define_initcall("5s", fn, 5s)
#define rootfs_initcall(fn) __define_initcall("rootfs", fn, rootfs)
#define device_initcall(fn) __define_initcall("6", fn, 6)
#define late_initcall(fn) __define_initcall("7", fn, 7)
#define late_initcall_sync(fn) __define_initcall("7s", fn, 7s)
#define __initcall(fn) device_initcall(fn)
#define console_initcall(fn) \
	static initcall_t __initcall_##fn __used __section(".con_initcall.init") = fn

#define __setup_param(str, unique_id, fn, early)                                  \
	static const char __setup_str_##unique_id[] __initconst = str;             \
	static obs_kernel_param __setup_##unique_id __used __section(SETUP_SECTION) \
		__attribute__((aligned(sizeof(long)))) = {__setup_str_##unique_id, fn, early}

#define __setup(str, fn) __setup_param(str, fn, fn, 0)
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

extern "C" {
// The version line start_kernel prints first.
extern const char quorv_banner[];
// The kernel release, the build version ("#1 SMP") and the container edition's release.
extern const char quorv_release[];
extern const char quorv_version[];
extern const char quorv_ve_release[];
}
