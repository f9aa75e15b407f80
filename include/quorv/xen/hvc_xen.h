// The Xen console: the shared page's rings, the hvc back end's life cycle and the raw
// hypervisor console write of the start-up code.
#pragma once

#include <quorv/types.h>
#include <stddef.h>

extern "C" {

struct xencons_interface {
	char in[1024];
	char out[2048];
	u32 in_cons, in_prod;
	u32 out_cons, out_prod;
};
static_assert(offsetof(xencons_interface, in_cons) == 3072 && offsetof(xencons_interface, out_prod) == 3084);

// The console page, signalling its daemon, writing all of data into its output ring
// (yielding to the daemon while the ring is full) and reading its input ring. Indices that
// claim more than a ring holds reset that ring to empty, with an error in the log.
xencons_interface *xencons(void);
void xencons_notify(void);
int write_console(u32 vtermno, const char *data, int len);
// Up to len bytes of the input ring.
int read_console(u32 vtermno, char *buf, int len);

// The early console "xenboot" ("earlyprintk=xen"): the hypervisor's console, then the ring.
struct console;
extern console xenboot_console;
int xen_cons_init(void);
int xen_init(void);
void xen_fini(void);
void xen_console_resume(void);
void xen_raw_console_write(const char *str);
void xen_raw_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
}
