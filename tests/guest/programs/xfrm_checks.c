// The per-socket IPsec options without a key manager: a policy no manager can compile is
// refused with EINVAL, one longer than a page with EMSGSIZE, for IPv4 and (when the family has
// a socket type) IPv6 sockets.
#define PROGRAM "xfrm_checks"
#include "check.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The options' levels and numbers, as the kernel numbers them.
enum { LEVEL_IP = 0, LEVEL_IPV6 = 41, OPT_IP_XFRM_POLICY = 17, OPT_IPV6_XFRM_POLICY = 35 };

static char policy[4097];

static void refusals(int fd, int level, int opt)
{
	errno = 0;
	CHECK(setsockopt(fd, level, opt, policy, 64) == -1 && errno == EINVAL);
	errno = 0;
	CHECK(setsockopt(fd, level, opt, policy, 4097) == -1 && errno == EMSGSIZE);
}

int main(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	CHECK(fd >= 0);
	refusals(fd, LEVEL_IP, OPT_IP_XFRM_POLICY);
	close(fd);
	const int types[] = {SOCK_DGRAM, SOCK_STREAM};
	int tried = 0;
	for (unsigned i = 0; i < sizeof(types) / sizeof(types[0]); i++) {
		fd = socket(AF_INET6, types[i], 0);
		if (fd < 0)
			continue;
		refusals(fd, LEVEL_IPV6, OPT_IPV6_XFRM_POLICY);
		close(fd);
		tried++;
	}
	printf("xfrm_checks: IPv6 socket types tried: %d\n", tried);
	return check_done();
}
