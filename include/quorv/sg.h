// What programs hand the SCSI pass-through ioctls: the SG_IO header, the old send-command
// record and the packet-command record, with the ioctl numbers.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

struct sg_io_hdr {
	int interface_id;  // 'S'
	int dxfer_direction;
	unsigned char cmd_len;
	unsigned char mx_sb_len;
	unsigned short iovec_count;
	unsigned int dxfer_len;
	void __user *dxferp;
	unsigned char __user *cmdp;
	void __user *sbp;
	unsigned int timeout;  // milliseconds
	unsigned int flags;
	int pack_id;
	void __user *usr_ptr;
	unsigned char status;
	unsigned char masked_status;
	unsigned char msg_status;
	unsigned char sb_len_wr;
	unsigned short host_status;
	unsigned short driver_status;
	int resid;
	unsigned int duration;  // milliseconds
	unsigned int info;
};
static_assert(sizeof(sg_io_hdr) == 64);

#define SG_INTERFACE_ID 'S'
#define SG_DXFER_NONE (-1)
#define SG_DXFER_TO_DEV (-2)
#define SG_DXFER_FROM_DEV (-3)
#define SG_DXFER_TO_FROM_DEV (-4)
#define SG_DXFER_UNKNOWN (-5)
#define SG_INFO_CHECK 0x1

struct scsi_ioctl_command {
	unsigned int inlen;
	unsigned int outlen;
	unsigned char data[0];
};

struct cdrom_generic_command {
	unsigned char cmd[12];
	unsigned char __user *buffer;
	unsigned int buflen;
	int stat;
	void __user *sense;
	unsigned char data_direction;
	int quiet;
	int timeout;  // clock ticks
	void __user *reserved;
};
static_assert(sizeof(cdrom_generic_command) == 44);

#define CGC_DATA_UNKNOWN 0
#define CGC_DATA_WRITE 1
#define CGC_DATA_READ 2
#define CGC_DATA_NONE 3

enum {
	SCSI_IOC_SEND_COMMAND = 0x1,
	SGIO_IOC_SET_TIMEOUT = 0x2201,
	SGIO_IOC_GET_TIMEOUT = 0x2202,
	SGIO_IOC_EMULATED_HOST = 0x2203,
	SGIO_IOC_GET_RESERVED = 0x2272,
	SGIO_IOC_SET_RESERVED = 0x2275,
	SGIO_IOC_GET_VERSION = 0x2282,
	SG_IO = 0x2285,
	CDROM_IOC_EJECT = 0x5309,
	CDROM_IOC_CLOSE_TRAY = 0x5319,
	SCSI_IOC_GET_IDLUN = 0x5382,
	SCSI_IOC_GET_BUS = 0x5386,
	CDROM_IOC_PACKET = 0x5393,
};

#define BLK_DEFAULT_SG_TIMEOUT 15000  // jiffies: 60 s
#define BLK_MIN_SG_TIMEOUT 1750       // jiffies: 7 s
#define SCSI_SENSE_BUFFERSIZE 96

extern "C" {
struct request_queue;
// A pass-through command's timeout in jiffies: TIMEOUT_MS, else the queue's, else the default,
// never below the minimum.
unsigned int sg_io_timeout(request_queue *q, unsigned int timeout_ms);
}
