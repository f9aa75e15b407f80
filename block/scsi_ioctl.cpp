// SCSI commands from user programs through a disk's queue: SG_IO, the old send-command ioctl,
// the packet command and the sg-compatible queries, each command checked against a filter of
// what an opener without raw I/O rights may send.
#include <asm/page_types.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs_types.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sg.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Takes SCSI commands from user space, builds a block request for each, runs it on the disk's
// queue, waits, and copies status, sense bytes and data back. scsi_cmd_ioctl holds a queue
// reference while it picks a handler; SG_IO and the packet command both go through sg_io, the
// older command ioctl through sg_scsi_ioctl. Commands from the user pass blk_verify_command, which
// consults two maps with one bit per opcode, filled at start-up by blk_scsi_ioctl_init.
struct blk_cmd_filter {
	unsigned long read_ok[256 / BITS_PER_LONG];
	unsigned long write_ok[256 / BITS_PER_LONG];
};

blk_cmd_filter blk_default_cmd_filter;

constexpr int SG_VERSION_NUM = 30527;
constexpr unsigned char scsi_command_size_tbl[8] = {6, 10, 10, 12, 16, 12, 10, 10};

constexpr unsigned char read_safe[] = {
	0x00, 0x03, 0x08, 0x12, 0x1A, 0x1B, 0x1C, 0x23, 0x25, 0x28, 0x2B, 0x2F, 0x37, 0x3C, 0x3E,
	0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4D, 0x4E, 0x51, 0x52, 0x5A, 0x5C,
	0x88, 0x8F, 0x9E, 0xA0, 0xA3, 0xA4, 0xA8, 0xAC, 0xAD, 0xB9, 0xBA, 0xBC, 0xBE,
};
constexpr unsigned char write_safe[] = {
	0x04, 0x0A, 0x15, 0x19, 0x1E, 0x2A, 0x2E, 0x35, 0x3F, 0x4C, 0x53, 0x54, 0x55, 0x58,
	0x5B, 0x5D, 0x8A, 0xA1, 0xA2, 0xA3, 0xA6, 0xA7, 0xAA, 0xAE, 0xB6, 0xBB, 0xBF, 0xEA,
};
static_assert(sizeof(read_safe) == 43 && sizeof(write_safe) == 28);

constexpr unsigned char FORMAT_UNIT = 0x04;
constexpr unsigned char SEND_DIAGNOSTIC = 0x1D;
constexpr unsigned char READ_DEFECT_DATA = 0x37;
constexpr unsigned char MOVE_MEDIUM = 0xA5;
constexpr unsigned char READ_ELEMENT_STATUS = 0xB8;
constexpr unsigned char START_STOP = 0x1B;
constexpr unsigned int OMAX_SB_LEN = 16;  // sense bytes the send-command ioctl returns

// With 32-bit longs, opcode 0x2A (42) is bit 10 of word 1.
bool bit_set(const unsigned long *map, unsigned char op) { return (map[op / BITS_PER_LONG] >> (op % BITS_PER_LONG)) & 1; }
void set_bit_in(unsigned long *map, unsigned char op) { map[op / BITS_PER_LONG] |= 1UL << (op % BITS_PER_LONG); }

// The top three bits of an opcode name its group, and the group fixes the command's length: 0x28
// >> 5 is 1, so 10 bytes.
unsigned int command_size(unsigned char opcode) { return scsi_command_size_tbl[opcode >> 5]; }

int put_int(void __user *p, int v) { return copy_to_user(p, &v, sizeof(v)) ? -EFAULT : 0; }

int get_int(const void __user *p, int *v) { return copy_from_user(v, p, sizeof(*v)) ? -EFAULT : 0; }

// Sectors of 512 bytes to bytes: 1024 sectors give 524288.
unsigned int max_bytes(request_queue *q) { return q->limits.max_sectors << 9; }

// Header checks; the request's direction on success.
int sg_io_direction(request_queue *q, const sg_io_hdr *hdr, int *writing)
{
	// The length limit matters beyond this check: fill_sg_io_command copies cmd_len bytes into the
	// request's command array.
	if (hdr->interface_id != SG_INTERFACE_ID || hdr->cmd_len > BLK_MAX_CDB)
		return -EINVAL;
	if (hdr->dxfer_len > (q->limits.max_hw_sectors << 9))
		return -EIO;
	*writing = 0;
	// Without data the direction field is not looked at, so no value of it is refused, and the
	// request counts as a read.
	if (!hdr->dxfer_len)
		return 0;
	switch (hdr->dxfer_direction) {
	case SG_DXFER_TO_DEV:
		*writing = 1;
		return 0;
	case SG_DXFER_FROM_DEV:
	case SG_DXFER_TO_FROM_DEV:
		return 0;
	default:
		return -EINVAL;
	}
}

int fill_sg_io_command(request_queue *q, request *rq, const sg_io_hdr *hdr, unsigned int mode)
{
	if (copy_from_user(rq->cmd, hdr->cmdp, hdr->cmd_len))
		return -EFAULT;
	// Checked on the request's own copy, after the copy from user memory, so the bytes that were
	// checked are the bytes sent.
	if (blk_verify_command(rq->cmd, mode & FMODE_WRITE))
		return -EPERM;
	rq->cmd_len = hdr->cmd_len;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	// The header's timeout is in milliseconds, the request's in jiffies.
	rq->timeout = sg_io_timeout(q, hdr->timeout);
	return 0;
}

// The user's vector, cut to dxfer_len; mapped into the request.
int map_sg_io_vector(request_queue *q, request *rq, sg_io_hdr *hdr)
{
	unsigned int n = hdr->iovec_count;
	sg_iovec *iov = (sg_iovec *)kmalloc(n * sizeof(sg_iovec), GFP_KERNEL);
	if (!iov)
		return -ENOMEM;
	int ret = -EFAULT;
	if (copy_from_user(iov, hdr->dxferp, n * sizeof(sg_iovec)))
		goto out;
	{
		unsigned long total = 0;
		ret = -EINVAL;
		for (unsigned int i = 0; i < n; i++) {
			// Tests for wrap-around before adding; a wrapped total would look small and slip past
			// the comparison with dxfer_len.
			if (iov[i].iov_len > ~0UL - total)
				goto out;
			total += iov[i].iov_len;
		}
		if (hdr->dxfer_len < total) {
			// Keep the entries that hold dxfer_len bytes, the last one shortened.
			unsigned long left = hdr->dxfer_len;
			unsigned int i = 0;
			// With dxfer_len 5000 and two entries of 4096 bytes, the first stays whole, the second
			// is cut to 904 and n is 2. Entries after the one that uses up the length are dropped.
			for (; i < n && left; i++) {
				if (iov[i].iov_len > left)
					iov[i].iov_len = left;
				left -= iov[i].iov_len;
			}
			n = i;
			hdr->iovec_count = (unsigned short)n;
		}
		ret = blk_rq_map_user_iov(q, rq, nullptr, iov, (int)n, hdr->dxfer_len, GFP_KERNEL);
	}
out:
	// The kernel copy of the vector is needed only while mapping, so success and failure both free
	// it here.
	kfree(iov);
	return ret;
}

int finish_sg_io(request *rq, sg_io_hdr *hdr, bio *b)
{
	// The result word holds four bytes, from the lowest: status, message, host, driver. 0x08000002
	// gives status 2, masked status 1 (2 >> 1), host 0 and driver 8, and so sets SG_INFO_CHECK.
	hdr->status = (unsigned char)(rq->errors & 0xff);
	hdr->masked_status = (unsigned char)((rq->errors >> 1) & 0x7f);
	hdr->msg_status = (unsigned char)((rq->errors >> 8) & 0xff);
	hdr->host_status = (unsigned short)((rq->errors >> 16) & 0xff);
	hdr->driver_status = (unsigned short)((rq->errors >> 24) & 0xff);
	hdr->info = (hdr->masked_status || hdr->host_status || hdr->driver_status) ? SG_INFO_CHECK : 0;
	hdr->resid = (int)rq->resid_len;
	hdr->sb_len_wr = 0;
	int ret = 0;
	if (rq->sense_len && hdr->sbp) {
		// Copies no more than the user's buffer holds or the device supplied, and sb_len_wr
		// reports the bytes that really arrived.
		unsigned int len = hdr->mx_sb_len < rq->sense_len ? hdr->mx_sb_len : rq->sense_len;
		if (copy_to_user(hdr->sbp, rq->sense, len))
			ret = -EFAULT;
		else
			hdr->sb_len_wr = (unsigned char)len;
	}
	// Done even if the sense copy failed, as the user pages must be released either way; the sense
	// error takes precedence in the result.
	int r = blk_rq_unmap_user(b);
	return ret ? ret : r;
}

int sg_io(request_queue *q, gendisk *disk, sg_io_hdr *hdr, unsigned int mode)
{
	int writing;
	int ret = sg_io_direction(q, hdr, &writing);
	if (ret)
		return ret;
	// The direction is fixed when the request is allocated, which is why the header is examined
	// first.
	request *rq = blk_get_request(q, writing ? WRITE : READ, GFP_KERNEL);
	if (!rq)
		return -ENOMEM;
	ret = fill_sg_io_command(q, rq, hdr, mode);
	if (ret) {
		blk_put_request(rq);
		return ret;
	}
	if (hdr->iovec_count)
		ret = map_sg_io_vector(q, rq, hdr);
	else if (hdr->dxfer_len)
		ret = blk_rq_map_user(q, rq, nullptr, hdr->dxferp, hdr->dxfer_len, GFP_KERNEL);
	if (ret) {
		blk_put_request(rq);
		return ret;
	}
	// Remembered now, because completing the request moves rq->bio along, and the unmapping needs
	// the original head.
	bio *b = rq->bio;
	unsigned char sense[SCSI_SENSE_BUFFERSIZE];
	memset(sense, 0, sizeof(sense));
	// The sense buffer lives on this stack frame. That works because blk_execute_rq waits for
	// completion, and the request is put before the function returns.
	rq->sense = sense;
	rq->sense_len = 0;
	rq->retries = 0;
	unsigned long start = jiffies;
	blk_execute_rq(q, disk, rq, 0);
	hdr->duration = jiffies_to_msecs(jiffies - start);
	ret = finish_sg_io(rq, hdr, b);
	blk_put_request(rq);
	return ret;
}

int sg_io_ioctl(request_queue *q, gendisk *disk, unsigned int mode, void __user *arg)
{
	sg_io_hdr hdr;
	if (copy_from_user(&hdr, arg, sizeof(hdr)))
		return -EFAULT;
	int err = sg_io(q, disk, &hdr, mode);
	// After a bad copy the header is not written back. Other errors still return it, so the user
	// gets the fields filled so far together with the error code.
	if (err == -EFAULT)
		return err;
	if (copy_to_user(arg, &hdr, sizeof(hdr)))
		return -EFAULT;
	return err;
}

int packet_direction(unsigned char dir, int *out)
{
	// Indexed by the packet interface's direction value: 1 is to the device, 2 from it. 4 and
	// above are refused before the table is read.
	static const int map[] = {SG_DXFER_UNKNOWN, SG_DXFER_TO_DEV, SG_DXFER_FROM_DEV, SG_DXFER_NONE};
	if (dir >= sizeof(map) / sizeof(map[0]))
		return -EINVAL;
	*out = map[dir];
	return 0;
}

int packet_command(request_queue *q, gendisk *disk, unsigned int mode, void __user *arg)
{
	cdrom_generic_command cgc;
	if (copy_from_user(&cgc, arg, sizeof(cgc)))
		return -EFAULT;
	// The packet interface counts in clock ticks and the sg header in milliseconds, so the value
	// goes through jiffies.
	unsigned long timeout = clock_t_to_jiffies((unsigned long)cgc.timeout);
	sg_io_hdr hdr;
	memset(&hdr, 0, sizeof(hdr));
	// The packet command is recast as an sg header so that sg_io does the work, including the
	// command filter.
	hdr.interface_id = SG_INTERFACE_ID;
	hdr.cmd_len = 12;
	hdr.dxfer_len = cgc.buflen;
	if (packet_direction(cgc.data_direction, &hdr.dxfer_direction))
		return -EINVAL;
	hdr.dxferp = cgc.buffer;
	if (cgc.sense) {
		// Sense bytes are requested only if the caller gave a buffer; otherwise sbp stays null and
		// finish_sg_io skips the copy.
		hdr.sbp = cgc.sense;
		hdr.mx_sb_len = 64;
	}
	hdr.timeout = jiffies_to_msecs(timeout);
	// The command bytes open the user's record, so the record's own address serves as the command
	// pointer and sg_io fetches 12 bytes from there.
	hdr.cmdp = (unsigned char __user *)arg;
	int err = sg_io(q, disk, &hdr, mode);
	if (err == -EFAULT)
		return err;
	// A SCSI status is not an errno, so a non-zero one is reported as -EIO, both in stat and as
	// the result.
	if (hdr.status)
		err = -EIO;
	cgc.stat = err;
	// On return buflen holds the bytes not transferred: 0 after a full transfer, 512 if 2048 were
	// asked for and 1536 moved.
	cgc.buflen = (unsigned int)hdr.resid;
	if (copy_to_user(arg, &cgc, sizeof(cgc)))
		return -EFAULT;
	return err;
}

void send_command_limits(request *rq, unsigned char opcode)
{
	// Defaults for opcodes not listed below. The cases override them, and the last pair changes
	// the timeout but keeps the five retries.
	rq->retries = 5;
	rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
	switch (opcode) {
	case SEND_DIAGNOSTIC:
	case FORMAT_UNIT:
		rq->timeout = 1800000;
		rq->retries = 1;
		break;
	case READ_DEFECT_DATA:
		rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
		rq->retries = 1;
		break;
	case MOVE_MEDIUM:
	case READ_ELEMENT_STATUS:
		rq->timeout = 75000;
		break;
	}
}

int blk_send_start_stop(request_queue *q, gendisk *disk, int data)
{
	request *rq = blk_get_request(q, WRITE, GFP_KERNEL | GFP_WAIT);
	if (!rq)
		return -ENOMEM;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
	rq->cmd[0] = START_STOP;
	// In START STOP UNIT, bit 0 of byte 4 is start and bit 1 is load/eject: 0x03 closes the tray
	// and starts the unit, 0x02 stops it and ejects.
	rq->cmd[4] = (unsigned char)data;
	rq->cmd_len = 6;
	int err = blk_execute_rq(q, disk, rq, 0);
	blk_put_request(rq);
	return err;
}

int deprecated_send_command(request_queue *q, gendisk *disk, unsigned int mode, void __user *arg)
{
	printk(KERN_WARNING "program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n",
	       current->comm);
	if (!arg)
		return -EINVAL;
	return sg_scsi_ioctl(q, disk, mode, (scsi_ioctl_command __user *)arg);
}

}  // namespace

extern "C" {

// Falls back in steps: the caller's milliseconds, then the queue's own setting, then the default,
// each used if the one before is 0. The result is in jiffies and is raised to BLK_MIN_SG_TIMEOUT
// if it is shorter.
unsigned int sg_io_timeout(request_queue *q, unsigned int timeout_ms)
{
	unsigned long timeout = msecs_to_jiffies(timeout_ms);
	if (!timeout)
		timeout = q->sg_timeout;
	if (!timeout)
		timeout = BLK_DEFAULT_SG_TIMEOUT;
	return timeout < BLK_MIN_SG_TIMEOUT ? BLK_MIN_SG_TIMEOUT : (unsigned int)timeout;
}

int __init blk_scsi_ioctl_init(void)
{
	for (unsigned char op : read_safe)
		set_bit_in(blk_default_cmd_filter.read_ok, op);
	for (unsigned char op : write_safe)
		set_bit_in(blk_default_cmd_filter.write_ok, op);
	return 0;
}

int blk_verify_command(unsigned char *cmd, unsigned int has_write_perm)
{
	// Raw I/O rights bypass both maps. Otherwise an opcode in the read map passes for any opener,
	// and one in the write map needs the node open for writing; an opcode in neither gives -EPERM.
	if (capable(CAP_SYS_RAWIO))
		return 0;
	if (bit_set(blk_default_cmd_filter.read_ok, cmd[0]))
		return 0;
	if (has_write_perm && bit_set(blk_default_cmd_filter.write_ok, cmd[0]))
		return 0;
	return -EPERM;
}
EXPORT_SYMBOL(blk_verify_command);

int sg_scsi_ioctl(request_queue *q, gendisk *disk, unsigned int mode, scsi_ioctl_command __user *sic)
{
	if (!sic)
		return -EINVAL;
	// The user's record starts with two lengths, the data to send and the data to receive. Command
	// and data follow in sic->data.
	unsigned int lens[2];
	if (copy_from_user(lens, sic, sizeof(lens)))
		return -EFAULT;
	const unsigned int inlen = lens[0], outlen = lens[1];
	// Each length is limited to one page, which bounds the allocation below.
	if (inlen > PAGE_SIZE || outlen > PAGE_SIZE)
		return -EINVAL;
	unsigned char opcode;
	// The opcode is fetched ahead of the rest because it decides how many command bytes there are,
	// and so where the data behind them begins.
	if (copy_from_user(&opcode, sic->data, 1))
		return -EFAULT;
	// One buffer serves both directions, sized for the larger: 24 bytes in and 96 out need 96. It
	// is zeroed, so a short answer from the device does not expose old kernel memory.
	const unsigned int bytes = inlen > outlen ? inlen : outlen;
	char *buffer = nullptr;
	if (bytes) {
		buffer = (char *)kzalloc(bytes, q->bounce_gfp | GFP_USER | GFP_NOWARN);
		if (!buffer)
			return -ENOMEM;
	}
	request *rq = blk_get_request(q, inlen ? WRITE : READ, GFP_WAIT);
	const unsigned int cmdlen = command_size(opcode);
	// Preset for the user copies that follow, which jump to the clean-up without setting an error
	// themselves.
	int err = -EFAULT;
	unsigned char sense[SCSI_SENSE_BUFFERSIZE];
	rq->cmd_len = (unsigned short)cmdlen;
	if (copy_from_user(rq->cmd, sic->data, cmdlen))
		goto error;
	if (inlen && copy_from_user(buffer, sic->data + cmdlen, inlen))
		goto error;
	err = blk_verify_command(rq->cmd, mode & FMODE_WRITE);
	if (err)
		goto error;
	send_command_limits(rq, opcode);
	// A buffer that cannot go with the command means the command is not sent.
	if (bytes) {
		err = blk_rq_map_kern(q, rq, buffer, bytes, GFP_WAIT);
		if (err)
			goto error;
	}
	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	blk_execute_rq(q, disk, rq, 0);
	// Only the status byte is returned, as a positive number, so callers must tell a SCSI status
	// from a negative errno.
	err = rq->errors & 0xff;
	if (err) {
		if (rq->sense_len && rq->sense) {
			// On a bad status the sense bytes go where the received data would have gone, at most
			// 16 of them, and the data itself is not copied.
			unsigned int n = rq->sense_len < OMAX_SB_LEN ? rq->sense_len : OMAX_SB_LEN;
			if (copy_to_user(sic->data, rq->sense, n))
				err = -EFAULT;
		}
	} else if (outlen && copy_to_user(sic->data, buffer, outlen)) {
		err = -EFAULT;
	}
// Success falls through to here as well. A command without data has a null buffer, which kfree
// accepts.
error:
	kfree(buffer);
	blk_put_request(rq);
	return err;
}
EXPORT_SYMBOL(sg_scsi_ioctl);

int scsi_cmd_ioctl(request_queue *q, gendisk *disk, unsigned int mode, unsigned int cmd, void __user *arg)
{
	// The reference keeps the queue alive while the command runs. Each case must therefore leave
	// by break, not return, to reach blk_put_queue.
	if (!q || blk_get_queue(q))
		return -ENXIO;
	int err;
	switch (cmd) {
	case SGIO_IOC_GET_VERSION:
		err = put_int(arg, SG_VERSION_NUM);
		break;
	case SCSI_IOC_GET_IDLUN:
	case SCSI_IOC_GET_BUS:
		err = put_int(arg, 0);
		break;
	case SGIO_IOC_SET_TIMEOUT: {
		int v;
		err = get_int(arg, &v);
		// Clock ticks come in and jiffies are stored. A stored 0 makes sg_io_timeout use the
		// default.
		if (!err)
			q->sg_timeout = (unsigned int)clock_t_to_jiffies((unsigned long)v);
		break;
	}
	case SGIO_IOC_GET_TIMEOUT:
		// The timeout is the ioctl's own return value, in clock ticks; arg is not written.
		err = (int)jiffies_to_clock_t(q->sg_timeout);
		break;
	case SGIO_IOC_GET_RESERVED:
		// Cut to the limit on reading too, so the answer follows the queue's present max_sectors
		// and not the one in force when the size was set.
		err = put_int(arg, (int)(q->sg_reserved_size < max_bytes(q) ? q->sg_reserved_size : max_bytes(q)));
		break;
	case SGIO_IOC_SET_RESERVED: {
		int v;
		err = get_int(arg, &v);
		if (!err && v < 0)
			err = -EINVAL;
		// A size above the limit is lowered without an error: with a limit of 524288 bytes, a
		// request for 1000000 stores 524288.
		if (!err)
			q->sg_reserved_size = (unsigned int)v < max_bytes(q) ? (unsigned int)v : max_bytes(q);
		break;
	}
	case SGIO_IOC_EMULATED_HOST:
		err = put_int(arg, 1);
		break;
	case SG_IO:
		err = sg_io_ioctl(q, disk, mode, arg);
		break;
	case CDROM_IOC_PACKET:
		err = packet_command(q, disk, mode, arg);
		break;
	case SCSI_IOC_SEND_COMMAND:
		err = deprecated_send_command(q, disk, mode, arg);
		break;
	case CDROM_IOC_CLOSE_TRAY:
		err = blk_send_start_stop(q, disk, 0x03);
		break;
	case CDROM_IOC_EJECT:
		err = blk_send_start_stop(q, disk, 0x02);
		break;
	default:
		err = -ENOTTY;
	}
	blk_put_queue(q);
	return err;
}
EXPORT_SYMBOL(scsi_cmd_ioctl);
}

// Until this initcall has run both maps are empty, and blk_verify_command passes nobody without
// CAP_SYS_RAWIO.
fs_initcall(blk_scsi_ioctl_init);
