// Execution domains: how the kernel presents itself to programs of a personality. Every thread
// points at one domain (a null pointer meaning the built-in one); only the built-in one exists
// at boot, modules may register more.
#pragma once

#include <quorv/types.h>

extern "C" {
struct module;
struct pt_regs;
struct seq_file;

typedef void (*handler_t)(int segment, pt_regs *regs);

struct exec_domain {
	const char *name;  // shown in /proc/execdomains
	handler_t handler;  // entered for foreign system-call entries
	unsigned char pers_low, pers_high;  // the personality numbers served, inclusive
	unsigned long *signal_map;  // 32 entries, kernel to user
	unsigned long *signal_invmap;  // and back
	struct map_segment *err_map, *socktype_map, *sockopt_map, *af_map;
	struct module *module;  // held while a thread uses the domain
	exec_domain *next;  // registry link; null when not registered
};

extern exec_domain default_exec_domain;

int register_exec_domain(exec_domain *ep);
int unregister_exec_domain(exec_domain *ep);
int __set_personality(unsigned int personality);
long sys_personality(unsigned int personality);
void default_handler(int segment, pt_regs *regs);
// /proc/execdomains: a line per registered domain, newest first.
int execdomains_proc_show(seq_file *m, void *v);
}

// The domain-selecting part of a personality word; the high bits are flags.
inline unsigned int personality_domain(unsigned int personality) { return personality & 0xff; }
