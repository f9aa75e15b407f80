// SCSI commands through a disk's pass-through ioctls: SG_IO answers and data against direct
// reads of the node, refused headers, the command filter for an unprivileged opener, an iovec
// longer than the transfer, one the queue cannot take whole (refused without a leak), the old
// send-command ioctl, and the sg-compatible queries.
// With "bsg": the same disk's bsg node, version-4 headers by SG_IO and queued by write and
// collected by read, shared by the node's files.
// Usage: sg_check DISK (a RAM disk loaded with scsi=1, at least 64 KiB), sg_check NODE bsg
#define PROGRAM "sg_check"
#define _GNU_SOURCE
#include "check.h"
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#define SG_IO 0x2285
#define SGIO_IOC_GET_VERSION 0x2282
#define SCSI_IOC_SEND_COMMAND 0x1
#define DXFER_NONE (-1)
#define DXFER_TO_DEV (-2)
#define DXFER_FROM_DEV (-3)

struct sg_iovec {
	void *base;
	size_t len;
};

struct sg_io_hdr {
	int interface_id, dxfer_direction;
	unsigned char cmd_len, mx_sb_len;
	unsigned short iovec_count;
	unsigned int dxfer_len;
	void *dxferp;
	unsigned char *cmdp;
	void *sbp;
	unsigned int timeout, flags;
	int pack_id;
	void *usr_ptr;
	unsigned char status, masked_status, msg_status, sb_len_wr;
	unsigned short host_status, driver_status;
	int resid;
	unsigned int duration, info;
};

static unsigned char sense[32];

static void fill(struct sg_io_hdr *h, const unsigned char *cdb, int cdb_len, int dir, void *buf, unsigned len)
{
	memset(h, 0, sizeof(*h));
	h->interface_id = 'S';
	h->cmd_len = (unsigned char)cdb_len;
	h->cmdp = (unsigned char *)cdb;
	h->dxfer_direction = dir;
	h->dxferp = buf;
	h->dxfer_len = len;
	h->sbp = sense;
	h->mx_sb_len = sizeof(sense);
	h->timeout = 1000;
}

// One SG_IO command; the ioctl's result (errno kept), the header left in *h.
static int sg(int fd, struct sg_io_hdr *h, const unsigned char *cdb, int cdb_len, int dir, void *buf,
	      unsigned len)
{
	fill(h, cdb, cdb_len, dir, buf, len);
	return ioctl(fd, SG_IO, h);
}

// The kernel's object memory, in KiB.
static long slab_kb(void)
{
	FILE *f = fopen("/proc/meminfo", "r");
	char line[128];
	long kb = -1;
	while (f && fgets(line, sizeof(line), f))
		if (sscanf(line, "Slab: %ld kB", &kb) == 1)
			break;
	if (f)
		fclose(f);
	return kb;
}

static void rw10(unsigned char *cdb, unsigned char op, unsigned lba, unsigned blocks)
{
	memset(cdb, 0, 10);
	cdb[0] = op;
	cdb[2] = (unsigned char)(lba >> 24);
	cdb[3] = (unsigned char)(lba >> 16);
	cdb[4] = (unsigned char)(lba >> 8);
	cdb[5] = (unsigned char)lba;
	cdb[8] = (unsigned char)blocks;
}

// In a child that dropped to uid 1000: INQUIRY always goes, WRITE(10) only with a writable
// open. Returns the number of surprises.
static int unprivileged(const char *disk, int flags)
{
	pid_t p = fork();
	if (p == 0) {
		int fd = open(disk, flags);
		if (fd < 0 || setgid(1000) || setuid(1000))
			_exit(99);
		struct sg_io_hdr h;
		unsigned char inq[6] = {0x12, 0, 0, 0, 36, 0}, buf[512], cdb[10];
		CHECK(sg(fd, &h, inq, 6, DXFER_FROM_DEV, buf, 36) == 0 && h.status == 0);
		rw10(cdb, 0x2A, 100, 1);
		memset(buf, 0x5a, sizeof(buf));
		int r = sg(fd, &h, cdb, 10, DXFER_TO_DEV, buf, 512);
		if ((flags & O_ACCMODE) == O_RDONLY)
			CHECK(r == -1 && errno == EPERM);
		else
			CHECK(r == 0 && h.status == 0);
		_exit(check_failures);
	}
	int st = 0;
	waitpid(p, &st, 0);
	return WIFEXITED(st) ? WEXITSTATUS(st) : 98;
}

struct sg_io_v4 {
	int32_t guard;
	uint32_t protocol, subprotocol, request_len;
	uint64_t request, request_tag;
	uint32_t request_attr, request_priority, request_extra, max_response_len;
	uint64_t response;
	uint32_t dout_iovec_count, dout_xfer_len, din_iovec_count, din_xfer_len;
	uint64_t dout_xferp, din_xferp;
	uint32_t timeout, flags;
	uint64_t usr_ptr;
	uint32_t spare_in, driver_status, transport_status, device_status, retry_delay, info, duration,
		response_len;
	int32_t din_resid, dout_resid;
	uint64_t generated_tag;
	uint32_t spare_out, padding;
};

#define SGIO_IOC_GET_QUEUE_DEPTH 0x2270
#define SGIO_IOC_SET_QUEUE_DEPTH 0x2271

static void fill4(struct sg_io_v4 *h, const unsigned char *cdb, unsigned cdb_len, void *in, unsigned in_len)
{
	memset(h, 0, sizeof(*h));
	h->guard = 'Q';
	h->request_len = cdb_len;
	h->request = (uintptr_t)cdb;
	h->din_xferp = (uintptr_t)in;
	h->din_xfer_len = in_len;
	h->response = (uintptr_t)sense;
	h->max_response_len = sizeof(sense);
	h->timeout = 1000;
}

static int bsg_main(const char *node)
{
	int fd = open(node, O_RDWR);
	CHECK(fd >= 0);
	struct sg_io_v4 h[2];
	static unsigned char buf[512];
	unsigned char tur[6] = {0}, inq[6] = {0x12, 0, 0, 0, 36, 0};

	fill4(&h[0], inq, 6, buf, 96);
	CHECK(ioctl(fd, SG_IO, &h[0]) == 0 && h[0].device_status == 0 && h[0].info == 0);
	CHECK(memcmp(buf + 8, "QUORV   ", 8) == 0 && h[0].din_resid == 96 - 36);
	// The version-3 letter, another protocol, or an unknown subprotocol: refused.
	fill4(&h[0], tur, 6, NULL, 0);
	h[0].guard = 'S';
	errno = 0;
	CHECK(ioctl(fd, SG_IO, &h[0]) == -1 && errno == EINVAL);
	fill4(&h[0], tur, 6, NULL, 0);
	h[0].subprotocol = 1;
	errno = 0;
	CHECK(ioctl(fd, SG_IO, &h[0]) == -1 && errno == EINVAL);
	// An unknown command: CHECK CONDITION and the sense.
	unsigned char mode_sense[6] = {0x1A, 0, 0x3F, 0, 64, 0};
	fill4(&h[0], mode_sense, 6, buf, 64);
	CHECK(ioctl(fd, SG_IO, &h[0]) == 0 && h[0].device_status == 2 && h[0].info == 1);
	CHECK(h[0].response_len == 18 && (sense[2] & 0xf) == 5);

	// Queued: with room for one command a write of two queues the first and says so.
	int depth = 0;
	CHECK(ioctl(fd, SGIO_IOC_GET_QUEUE_DEPTH, &depth) == 0 && depth == 64);
	depth = 0;
	errno = 0;
	CHECK(ioctl(fd, SGIO_IOC_SET_QUEUE_DEPTH, &depth) == -1 && errno == EINVAL);
	depth = 1;
	CHECK(ioctl(fd, SGIO_IOC_SET_QUEUE_DEPTH, &depth) == 0);
	fill4(&h[0], tur, 6, NULL, 0);
	fill4(&h[1], tur, 6, NULL, 0);
	CHECK(write(fd, h, sizeof(h)) == (ssize_t)sizeof(h[0]));
	errno = 0;
	CHECK(write(fd, h, sizeof(h[0]) + 1) == -1 && errno == EINVAL);
	// A second file of the node shares the queue: it reads the first file's completion.
	int other = open(node, O_RDWR | O_NONBLOCK);
	CHECK(other >= 0);
	struct pollfd pfd = {other, POLLIN, 0};
	CHECK(poll(&pfd, 1, 5000) == 1 && (pfd.revents & POLLIN));
	memset(h, 0, sizeof(h));
	CHECK(read(other, h, sizeof(h[0])) == (ssize_t)sizeof(h[0]) && h[0].guard == 'Q');
	errno = 0;
	CHECK(read(other, h, sizeof(h[0])) == -1 && errno == EAGAIN);
	depth = 2;
	CHECK(ioctl(fd, SGIO_IOC_SET_QUEUE_DEPTH, &depth) == 0);
	fill4(&h[0], tur, 6, NULL, 0);
	fill4(&h[1], inq, 6, buf, 36);
	memset(buf, 0, sizeof(buf));
	CHECK(write(fd, h, sizeof(h)) == (ssize_t)sizeof(h));
	memset(h, 0, sizeof(h));
	CHECK(read(fd, h, sizeof(h)) == (ssize_t)sizeof(h));
	CHECK(h[0].device_status == 0 && h[1].device_status == 0 && memcmp(buf + 8, "QUORV", 5) == 0);
	close(other);
	close(fd);
	return check_done();
}

int main(int argc, char **argv)
{
	if (argc == 3 && strcmp(argv[2], "bsg") == 0)
		return bsg_main(argv[1]);
	if (argc != 2)
		return 2;
	int fd = open(argv[1], O_RDWR);
	CHECK(fd >= 0);
	struct sg_io_hdr h;
	static unsigned char buf[8192] __attribute__((aligned(4096)));
	static unsigned char back[8192] __attribute__((aligned(4096)));

	int version = 0;
	CHECK(ioctl(fd, SGIO_IOC_GET_VERSION, &version) == 0 && version == 30527);

	unsigned char tur[6] = {0};
	CHECK(sg(fd, &h, tur, 6, DXFER_NONE, NULL, 0) == 0 && h.status == 0 && h.info == 0);

	unsigned char inq[6] = {0x12, 0, 0, 0, 36, 0};
	memset(buf, 0, sizeof(buf));
	CHECK(sg(fd, &h, inq, 6, DXFER_FROM_DEV, buf, 96) == 0 && h.status == 0);
	CHECK(memcmp(buf + 8, "QUORV   ", 8) == 0 && (buf[0] & 0x1f) == 0);
	CHECK(h.resid == 96 - 36);

	unsigned char cap[10] = {0x25};
	CHECK(sg(fd, &h, cap, 10, DXFER_FROM_DEV, buf, 8) == 0 && h.status == 0);
	off_t size = lseek(fd, 0, SEEK_END);
	unsigned last = (unsigned)buf[0] << 24 | buf[1] << 16 | buf[2] << 8 | buf[3];
	unsigned block = (unsigned)buf[4] << 24 | buf[5] << 16 | buf[6] << 8 | buf[7];
	CHECK(block == 512 && (off_t)(last + 1) * 512 == size);

	// WRITE(10) of 16 blocks at 32, read back by READ(10) and by a direct read of the node.
	unsigned char cdb[10];
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (unsigned char)(i * 13 + 7);
	rw10(cdb, 0x2A, 32, 16);
	CHECK(sg(fd, &h, cdb, 10, DXFER_TO_DEV, buf, 8192) == 0 && h.status == 0 && h.resid == 0);
	rw10(cdb, 0x28, 32, 16);
	memset(back, 0, sizeof(back));
	CHECK(sg(fd, &h, cdb, 10, DXFER_FROM_DEV, back, 8192) == 0 && h.status == 0);
	CHECK(memcmp(buf, back, sizeof(buf)) == 0);
	int direct = open(argv[1], O_RDONLY | O_DIRECT);
	memset(back, 0, sizeof(back));
	CHECK(direct >= 0 && pread(direct, back, 8192, 32 * 512) == 8192 && memcmp(buf, back, 8192) == 0);
	close(direct);

	// An unaligned buffer is copied rather than pinned: the same data.
	rw10(cdb, 0x28, 32, 1);
	CHECK(sg(fd, &h, cdb, 10, DXFER_FROM_DEV, back + 3, 512) == 0 && memcmp(back + 3, buf, 512) == 0);

	// A vector longer than the transfer moves only dxfer_len bytes.
	memset(back, 0xee, sizeof(back));
	struct sg_iovec iov[2] = {{back, 512}, {back + 4096, 1024}};
	rw10(cdb, 0x28, 32, 2);
	fill(&h, cdb, 10, DXFER_FROM_DEV, iov, 1024);
	h.iovec_count = 2;
	CHECK(ioctl(fd, SG_IO, &h) == 0 && h.status == 0);
	CHECK(memcmp(back, buf, 512) == 0 && memcmp(back + 4096, buf + 512, 512) == 0);
	CHECK(back[4096 + 512] == 0xee);

	// A vector of more pieces on pages apart than the queue's 128 segments is refused, and each
	// refusal gives back what it mapped (a kept bio would be 2 KiB per call).
	enum { PIECES = 129, REFUSALS = 1000 };
	static unsigned char spread[PIECES * 4096] __attribute__((aligned(4096)));
	static struct sg_iovec pieces[PIECES];
	memset(spread, 0x5a, sizeof(spread));
	for (int i = 0; i < PIECES; i++)
		pieces[i] = (struct sg_iovec){spread + i * 4096, 512};
	rw10(cdb, 0x2A, 0, PIECES);
	long slab_before = slab_kb();
	int refused = 0;
	for (int i = 0; i < REFUSALS; i++) {
		fill(&h, cdb, 10, DXFER_TO_DEV, pieces, PIECES * 512);
		h.iovec_count = PIECES;
		refused += ioctl(fd, SG_IO, &h) == -1 && errno == EINVAL;
	}
	CHECK(refused == REFUSALS);
	CHECK(slab_before > 0 && slab_kb() - slab_before < REFUSALS);

	// A command the disk does not know: CHECK CONDITION with ILLEGAL REQUEST sense.
	unsigned char mode_sense[6] = {0x1A, 0, 0x3F, 0, 64, 0};
	memset(sense, 0, sizeof(sense));
	CHECK(sg(fd, &h, mode_sense, 6, DXFER_FROM_DEV, buf, 64) == 0);
	CHECK(h.status == 2 && h.masked_status == 1 && (h.info & 1) && h.sb_len_wr == 18);
	CHECK((sense[2] & 0xf) == 5 && sense[12] == 0x20);

	// Headers refused before anything is sent.
	unsigned char long_cdb[17] = {0x12};
	errno = 0;
	CHECK(sg(fd, &h, long_cdb, 17, DXFER_NONE, NULL, 0) == -1 && errno == EINVAL);
	sg(fd, &h, tur, 6, DXFER_NONE, NULL, 0);
	h.interface_id = 'Q';
	errno = 0;
	CHECK(ioctl(fd, SG_IO, &h) == -1 && errno == EINVAL);
	CHECK(sg(fd, &h, inq, 6, 7, buf, 36) == -1 && errno == EINVAL);

	CHECK(unprivileged(argv[1], O_RDONLY) == 0);
	CHECK(unprivileged(argv[1], O_RDWR) == 0);

	// The old send-command ioctl: INQUIRY's answer comes back over the command bytes.
	struct {
		unsigned inlen, outlen;
		unsigned char data[64];
	} sic = {0, 36, {0x12, 0, 0, 0, 36, 0}};
	CHECK(ioctl(fd, SCSI_IOC_SEND_COMMAND, &sic) == 0 && memcmp(sic.data + 8, "QUORV", 5) == 0);
	sic.inlen = 4097;
	errno = 0;
	CHECK(ioctl(fd, SCSI_IOC_SEND_COMMAND, &sic) == -1 && errno == EINVAL);
	close(fd);
	return check_done();
}
