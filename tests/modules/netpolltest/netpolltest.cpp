// The test client "netpolltest": a netpoll client set up from its option string (parameter
// "config"), that sends "lines" numbered lines to its remote end when loaded and prints what its
// receive hook is given. The remote address is broadcast unless the string names one.
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/netpoll.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

char default_config[] = "6665@/eth0,6666@10.0.2.2/";
char *config = default_config;
int lines = 3;
netpoll np;

void hook(netpoll *, int port, char *msg, int len)
{
	printk(KERN_INFO "netpolltest: received %d bytes from port %d: %.*s\n", len, port, len, msg);
}

}  // namespace

module_param(config, charp, 0);
module_param(lines, int, 0);

extern "C" {

int netpolltest_init(void)
{
	np.name = "netpolltest";
	np.rx_hook = hook;
	memset(np.remote_mac, 0xff, sizeof(np.remote_mac));
	// Parsing writes terminators into the string: a copy of our own.
	char opt[256];
	size_t n = 0;
	for (; config[n] && n < sizeof(opt) - 1; n++)
		opt[n] = config[n];
	opt[n] = 0;
	if (netpoll_parse_options(&np, opt))
		return -EINVAL;
	if (int err = netpoll_setup(&np))
		return err;
	for (int i = 1; i <= lines; i++) {
		char line[64];
		int len = snprintf(line, sizeof(line), "netpolltest line %d\n", i);
		netpoll_send_udp(&np, line, len);
	}
	printk(KERN_INFO "netpolltest: sent %d lines\n", lines);
	return 0;
}

void netpolltest_exit(void) { netpoll_cleanup(&np); }

}  // extern "C"

module_init(netpolltest_init);
module_exit(netpolltest_exit);
MODULE_LICENSE("GPL");
