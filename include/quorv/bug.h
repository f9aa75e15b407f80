// BUG and WARN sites: a ud2 with a bug-table record; warnings go through the slow path.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

#define BUGFLAG_WARNING (1 << 0)

extern "C" {
struct bug_entry {
	u32 bug_addr;
	const char *file;
	u16 line;
	u16 flags;
};
static_assert(sizeof(bug_entry) == 12);

void warn_slowpath_null(const char *file, int line);
void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...) __printf(3, 4);

struct pt_regs;

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,  // not a BUG site
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

// The BUG-table entry of a trapping address in the image or a module, or null.
const bug_entry *find_bug(unsigned long bugaddr);
// Reports the BUG or WARN site a ud2 at bugaddr belongs to.
bug_trap_type report_bug(unsigned long bugaddr, pt_regs *regs);
// Whether the bytes at addr are the ud2 instruction of a BUG site.
int is_valid_bugaddr(unsigned long addr);
void show_regs(pt_regs *regs);
}

#ifdef QUORV_IMAGE
#define BUG()                                                                      \
	do {                                                                       \
		__asm__ __volatile__("1:\tud2\n"                                   \
				     ".pushsection __bug_table,\"a\"\n"            \
				     "2:\t.long 1b, %c0\n"                         \
				     "\t.word %c1, 0\n"                            \
				     "\t.org 2b+%c2\n"                             \
				     ".popsection"                                 \
				     : : "i"(__FILE__), "i"(__LINE__), "i"(sizeof(bug_entry))); \
		__builtin_unreachable();                                           \
	} while (0)
#else
// Host tests see a BUG as a death: the test's process aborts with the site on stderr.
extern "C" __noreturn void host_bug(const char *file, int line);
#define BUG() host_bug(__FILE__, __LINE__)
#endif

#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)

#define WARN_ON(cond) ({                                        \
	int __ret_warn_on = !!(cond);                           \
	if (unlikely(__ret_warn_on))                            \
		warn_slowpath_null(__FILE__, __LINE__);         \
	unlikely(__ret_warn_on);                                \
})
#define WARN(cond, fmt...) ({                                   \
	int __ret_warn_on = !!(cond);                           \
	if (unlikely(__ret_warn_on))                            \
		warn_slowpath_fmt(__FILE__, __LINE__, fmt);     \
	unlikely(__ret_warn_on);                                \
})
#define WARN_ON_ONCE(cond) ({                                   \
	static bool __warned;                                   \
	int __ret_warn_once = !!(cond);                         \
	if (unlikely(__ret_warn_once) && !__warned) {           \
		__warned = true;                                \
		WARN_ON(1);                                     \
	}                                                       \
	unlikely(__ret_warn_once);                              \
})
#define WARN_ONCE(cond, fmt...) ({                              \
	static bool __warned;                                   \
	int __ret_warn_once = !!(cond);                         \
	if (unlikely(__ret_warn_once) && !__warned) {           \
		__warned = true;                                \
		WARN(1, fmt);                                   \
	}                                                       \
	unlikely(__ret_warn_once);                              \
})
