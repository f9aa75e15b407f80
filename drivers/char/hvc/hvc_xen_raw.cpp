// The hypervisor's own console write, which works before any ring or interrupt is set up (and
// in the control domain): the Xen start-up code's output.
#include <asm/xen/hypercall.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/xen/hvc_xen.h>
#include <stdarg.h>

extern "C" {

void xen_raw_console_write(const char *str)
{
	int len = (int)strlen(str);
	while (len > 0) {
		int rc = HYPERVISOR_console_io(CONSOLEIO_write, len, str);
		if (rc <= 0)
			break;
		str += rc;
		len -= rc;
	}
}

void xen_raw_printk(const char *fmt, ...)
{
	static char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	xen_raw_console_write(buf);
}
}
