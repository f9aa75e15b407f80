// Loaded modules: the module record as far as the built subsystems use it, and the lookups
// that span the image and every module.
#pragma once

#include <quorv/bug.h>
#include <quorv/extable.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/moduleparam.h>
#include <quorv/mutex.h>
#include <quorv/types.h>
#include <stddef.h>

#define MODULE_NAME_LEN 60

extern "C" {
struct module;
struct module_param_attrs;
struct notifier_block;
struct blocking_notifier_head;
struct tracepoint;
struct tracepoint_iter;
struct ftrace_event_call;

// /sys/module: one directory per module (built-in code gets pseudo-modules named by the
// prefix of its parameters) and the attribute files in it.
struct module_attribute {
	attribute attr;
	ssize_t (*show)(module_attribute *mattr, module *mod, char *buf);
	ssize_t (*store)(module_attribute *mattr, module *mod, const char *buf, size_t count);
	void (*setup)(module *mod, const char *value);
	int (*test)(module *mod);
	void (*free)(module *mod);
};

// A parameter's file in a module's "parameters" group.
struct param_attribute {
	module_attribute mattr;
	kernel_param *param;
};

struct module_param_attrs {
	unsigned int num;
	attribute_group grp;  // "parameters", its attribute array null-terminated
	param_attribute attrs[];
};

struct module_kobject {
	kobject kobj;
	module *mod;  // null for built-in code
	kobject *drivers_dir;
	module_param_attrs *mp;
};

extern kset *module_kset;
extern kobj_type module_ktype;
// Set once /sys/module exists.
extern int module_sysfs_initialized;
ssize_t module_attr_show(kobject *kobj, attribute *attr, char *buf);
ssize_t module_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t len);

enum module_state {
	MODULE_STATE_LIVE = 0,
	MODULE_STATE_COMING = 1,
	MODULE_STATE_GOING = 2,
};

// One per module that links against another, on the used module's list.
struct module_use {
	list_head list;
	module *module_which_uses;
};

struct kernel_symbol {
	unsigned long value;
	const char *name;
};
static_assert(sizeof(kernel_symbol) == 8);

// The version checksum a module was built against, one per imported symbol.
struct modversion_info {
	u32 crc;
	char name[MODULE_NAME_LEN];
};
static_assert(sizeof(modversion_info) == 64);

struct Elf32_Sym;
struct module_sect_attrs;
struct module_notes_attrs;
struct task_struct;
struct tracepoint;
struct ftrace_event_call;

// The loaded-module record. A module file carries an image of it in
// ".gnu.linkonce.this_module" with only name, init and exit filled in.
// The bits of a module's taints.
#define MODULE_TAINT_FORCED_MODULE 1
#define MODULE_TAINT_CRAP 10

struct module {
	module_state state;
	list_head list;  // on modules, newest first
	char name[MODULE_NAME_LEN];
	module_kobject mkobj;  // its /sys/module directory
	module_attribute *modinfo_attrs;
	char *version, *srcversion;
	kobject *holders_dir;
	const kernel_symbol *syms;  // exports and their checksums
	const unsigned long *crcs;
	unsigned int num_syms;
	kernel_param *kp;
	unsigned int num_kp;
	const kernel_symbol *unused_syms;
	const unsigned long *unused_crcs;
	unsigned int num_unused_syms;
	unsigned int num_exentries;
	const exception_table_entry *extable;  // sorted at load
	void *module_init, *module_core;
	unsigned int init_size, core_size;
	unsigned int init_text_size, core_text_size;  // code at the start of each area
	unsigned int taints;  // 1 << MODULE_TAINT_*
	unsigned int num_bugs;
	void *percpu;
	int (*init)(void);
	list_head bug_list;  // on module_bug_list while the module has a BUG table
	bug_entry *bug_table;
	Elf32_Sym *symtab, *core_symtab;  // the full table until init is freed, and the kept one
	unsigned int num_symtab, core_num_syms;
	char *strtab, *core_strtab;
	module_sect_attrs *sect_attrs;
	module_notes_attrs *notes_attrs;
	char *args;  // the parameter string given at load
	tracepoint *tracepoints;
	unsigned int num_tracepoints;
	const char **trace_bprintk_fmt_start;
	unsigned int num_trace_bprintk_fmt;
	ftrace_event_call **trace_events;
	unsigned int num_trace_events;
	list_head modules_which_use_me;  // module_use records of the modules using this one
	task_struct *waiter;  // woken when the count drops while going
	unsigned long reserved[9];
	void (*exit)(void);
	unsigned int *refptr;  // per-CPU reference counters
	void (**ctors)(void);
	unsigned int num_ctors;
};
// The module build fills these three; the rest belongs to the loader.
static_assert(sizeof(module) == 352);
static_assert(offsetof(module, name) == 12);
static_assert(offsetof(module, init) == 212);
static_assert(offsetof(module, exit) == 336);

// Loaded modules, newest first; changed under module_mutex.
extern list_head modules;
extern mutex module_mutex;
// The sum of the module's reference counts.
unsigned int module_refcount(module *mod);
// Nonzero: init_module and delete_module fail with -EPERM (set through sysctl, never cleared).
extern int modules_disabled;
// The name of the module unloaded last, for oops reports; empty until one is.
extern char last_unloaded_module[MODULE_NAME_LEN + 1];
// "Modules linked in:" and each module with its flags, for oops and warning reports.
void print_modules(void);
// The module's taint and state letters in parentheses, or "" for a clean live module.
char *module_flags(module *mod, char *buf);

// Modules with a BUG table, newest first; walked without a lock.
extern list_head module_bug_list;

const exception_table_entry *search_module_extables(unsigned long addr);
module *__module_text_address(unsigned long addr);
bool is_module_text_address(unsigned long addr);
struct Elf32_Ehdr;
struct Elf32_Shdr;
// Takes the module's "__bug_table" section as its BUG table and lists the module; 0.
int module_bug_finalize(const Elf32_Ehdr *hdr, const Elf32_Shdr *sechdrs, module *mod);
void module_bug_cleanup(module *mod);

// The architecture's part of loading: areas, relocations and the finishing step that hands
// the module's patch sites and BUG table to their owners.
void *module_alloc(unsigned long size);
void module_free(module *mod, void *region);
int module_frob_arch_sections(Elf32_Ehdr *hdr, Elf32_Shdr *sechdrs, char *secstrings, module *mod);
int apply_relocate(Elf32_Shdr *sechdrs, const char *strtab, unsigned int symindex,
		   unsigned int relsec, module *mod);
int apply_relocate_add(Elf32_Shdr *sechdrs, const char *strtab, unsigned int symindex,
		       unsigned int relsec, module *mod);
// Applies the module's alternatives, lock table and paravirt sites, then its BUG table:
// 0, or -ENOEXEC for a record that does not describe the module's own code.
int module_finalize(const Elf32_Ehdr *hdr, const Elf32_Shdr *sechdrs, module *mod);
// Forgets the module's lock table and BUG table.
void module_arch_cleanup(module *mod);

// 0 when every offset, size and index in a module file lies where the loader will follow it,
// else -ENOEXEC.
int module_check_image(const void *image, unsigned long len);
// The chain the loader calls with MODULE_STATE_COMING, MODULE_STATE_LIVE and
// MODULE_STATE_GOING and the module.
extern blocking_notifier_head module_notify_list;
int register_module_notifier(notifier_block *nb);
int unregister_module_notifier(notifier_block *nb);
// Brings the tracepoints of every untainted module in line with the registry.
void module_update_tracepoints(void);
// Moves the cursor to the first module at or after its own that has a point; 0 when none.
int module_get_iter_tracepoints(tracepoint_iter *iter);

// Holds mod while it is not going away (null is the image itself): false when it is.
bool try_module_get(module *mod);
void module_put(module *mod);
// Holds mod whatever its state.
void __module_get(module *mod);
// 0 when mod (or the image, null) is held; -EBUSY while it runs its init, -ENOENT going.
int strong_try_module_get(module *mod);
void __module_put_and_exit(module *mod, long code) __attribute__((noreturn));

// The module whose areas (or only code) hold addr, or null; callers keep preemption off.
module *__module_address(unsigned long addr);
bool is_module_address(unsigned long addr);

// The export called name in the image's tables, then each module's: its owner (null for the
// image) and the address of its checksum (null when its table has none); null if none.
const kernel_symbol *find_symbol(const char *name, module **owner, const unsigned long **crc, bool warn);
// The address of an export with its owner held, or 0; __symbol_put drops the hold.
unsigned long __symbol_get(const char *symbol);
void __symbol_put(const char *symbol);
// Drops the hold __symbol_get took, by an address in the owner's text (none for the image's).
void symbol_put_addr(void *addr);
// Its checksum stands for the layout of the records a module file carries.
struct modversion_info;
void module_layout(module *mod, modversion_info *ver, kernel_param *kp, kernel_symbol *ks, tracepoint *tp);

// The image's export tables and their checksums (one word per export, in the same order).
extern const kernel_symbol __start___ksymtab[], __stop___ksymtab[];
extern const kernel_symbol __start___ksymtab_unused[], __stop___ksymtab_unused[];
extern const unsigned long __start___kcrctab[], __stop___kcrctab[];
extern const unsigned long __start___kcrctab_unused[], __stop___kcrctab_unused[];

long sys_init_module(void __user *umod, unsigned long len, const char __user *uargs);
long sys_delete_module(const char __user *name_user, unsigned int flags);
}

// The record of the module being compiled, or null in the image.
#ifdef MODULE
extern "C" module __this_module;
#define THIS_MODULE (&__this_module)
#else
#define THIS_MODULE ((module *)0)
#endif

// A module's "tag=value" strings in ".modinfo", read by the loader and by modinfo.
#define __QUORV_MODINFO_ID2(n) __modinfo_##n
#define __QUORV_MODINFO_ID(n) __QUORV_MODINFO_ID2(n)
#define QUORV_MODINFO(tag, value)                                                              \
	[[gnu::section(".modinfo"), gnu::used, gnu::aligned(1)]] static const char                  \
		__QUORV_MODINFO_ID(__COUNTER__)[] = #tag "=" value
#define MODULE_LICENSE(text) QUORV_MODINFO(license, text)
#define MODULE_AUTHOR(text) QUORV_MODINFO(author, text)
#define MODULE_DESCRIPTION(text) QUORV_MODINFO(description, text)
#define MODULE_ALIAS(text) QUORV_MODINFO(alias, text)
#define MODULE_PARM_DESC(name, text) QUORV_MODINFO(parm, #name ":" text)

// A module's entry points: the loader finds them through the record the build adds.
#define module_init(fn)                                                                        \
	extern "C" int init_module(void);                                                      \
	extern "C" int init_module(void) { return fn(); }
#define module_exit(fn)                                                                        \
	extern "C" void cleanup_module(void);                                                  \
	extern "C" void cleanup_module(void) { fn(); }

// The record of the module file, made by the build: the name, init and exit are all it fills.
#define QUORV_MODULE_RECORD(modname)                                                           \
	extern "C" {                                                                           \
	int init_module(void) __attribute__((weak));                                           \
	void cleanup_module(void) __attribute__((weak));                                       \
	[[gnu::section(".gnu.linkonce.this_module")]] module __this_module = {                 \
		.name = modname, .init = init_module, .exit = cleanup_module};                 \
	}
