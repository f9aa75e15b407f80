// Hardware addresses as text: the colon-separated hex pairs of log lines and of the device
// attributes "address" and "broadcast".
#include <quorv/etherdevice.h>
#include <asm/page_types.h>
#include <quorv/export.h>
#include <quorv/sprintf.h>

extern "C" char *print_mac(char *buf, const unsigned char *addr)
{
	snprintf(buf, MAC_BUF_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1], addr[2], addr[3], addr[4],
		 addr[5]);
	return buf;
}
EXPORT_SYMBOL(print_mac);

// An attribute's text never outgrows its one-page buffer, whatever the address length.
extern "C" ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len)
{
	size_t n = 0;
	for (int i = 0; i < len; i++)
		n += (size_t)scnprintf(buf + n, PAGE_SIZE - n, i ? ":%02x" : "%02x", addr[i]);
	n += (size_t)scnprintf(buf + n, PAGE_SIZE - n, "\n");
	return (ssize_t)n;
}
EXPORT_SYMBOL(sysfs_format_mac);
