// Drives the test stand-in acquisition framework through /dev/vantro0 (made from /proc/devices
// when missing): vantro_ctl attach DRIVER BASE... | detach | info | config SUB CHAN VALUE |
// bits SUB MASK BITS. Prints one line a call: its result, or "error N" with the errno.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "../../../substitutes/vantro/vantro_ioctl.h"

static int open_device(void)
{
	int fd = open("/dev/vantro0", O_RDWR);
	if (fd >= 0)
		return fd;
	FILE *f = fopen("/proc/devices", "r");
	char line[128];
	int major = -1;
	while (f && fgets(line, sizeof(line), f)) {
		int m;
		char name[64];
		if (sscanf(line, "%d %63s", &m, name) == 2 && !strcmp(name, "vantro"))
			major = m;
	}
	if (f)
		fclose(f);
	if (major < 0 || mknod("/dev/vantro0", S_IFCHR | 0600, makedev(major, 0)))
		return -1;
	return open("/dev/vantro0", O_RDWR);
}

static int report(const char *what, int ret)
{
	if (ret)
		printf("%s: error %d\n", what, errno);
	return ret ? 1 : 0;
}

int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	int fd = open_device();
	if (fd < 0) {
		printf("vantro_ctl: no device\n");
		return 1;
	}
	const char *cmd = argv[1];
	if (!strcmp(cmd, "attach") && argc >= 3) {
		struct vantro_attach_req req;
		memset(&req, 0, sizeof(req));
		snprintf(req.driver, sizeof(req.driver), "%s", argv[2]);
		for (int i = 3; i < argc && i - 3 < 32; i++)
			req.options[i - 3] = (int)strtol(argv[i], NULL, 0);
		if (report("attach", ioctl(fd, VANTRO_IOC_ATTACH, &req)))
			return 1;
		printf("attach: ok\n");
	} else if (!strcmp(cmd, "detach")) {
		if (report("detach", ioctl(fd, VANTRO_IOC_DETACH, 0)))
			return 1;
		printf("detach: ok\n");
	} else if (!strcmp(cmd, "info")) {
		struct vantro_info_req req;
		if (report("info", ioctl(fd, VANTRO_IOC_INFO, &req)))
			return 1;
		printf("subdevices: %d", req.n_subdevices);
		for (int i = 0; i < req.n_subdevices && i < VANTRO_INFO_MAX; i++)
			printf(" %d/%d", req.type[i], req.n_chan[i]);
		printf("\n");
	} else if ((!strcmp(cmd, "config") || !strcmp(cmd, "bits")) && argc == 5) {
		struct vantro_insn_req req;
		memset(&req, 0, sizeof(req));
		int bits = !strcmp(cmd, "bits");
		req.subdev = (unsigned)strtoul(argv[2], NULL, 0);
		req.insn = bits ? VANTRO_REQ_BITS : VANTRO_REQ_CONFIG;
		if (bits) {
			req.data[0] = (unsigned)strtoul(argv[3], NULL, 0);
			req.data[1] = (unsigned)strtoul(argv[4], NULL, 0);
		} else {
			req.chanspec = (unsigned)strtoul(argv[3], NULL, 0);
			req.data[0] = (unsigned)strtoul(argv[4], NULL, 0);
		}
		if (report(cmd, ioctl(fd, VANTRO_IOC_INSN, &req)))
			return 1;
		printf("%s: %d 0x%06x\n", cmd, req.result, req.data[1]);
	} else {
		return 2;
	}
	return 0;
}
