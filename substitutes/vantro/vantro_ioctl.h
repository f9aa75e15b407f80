// The substitute framework's control calls on /dev/vantro0, shared with vantro_ctl.
#pragma once

#define VANTRO_REQ_BITS 0
#define VANTRO_REQ_CONFIG 1
#define VANTRO_INFO_MAX 8

struct vantro_attach_req {
	char driver[20];
	int options[32];
};

struct vantro_insn_req {
	unsigned int subdev;
	unsigned int insn;  // VANTRO_REQ_BITS or VANTRO_REQ_CONFIG
	unsigned int chanspec;
	unsigned int data[2];
	int result;
};

struct vantro_info_req {
	int n_subdevices;
	int type[VANTRO_INFO_MAX];
	int n_chan[VANTRO_INFO_MAX];
};

// 'V' ioctls of our own numbering: direction and size are not encoded.
#define VANTRO_IOC_ATTACH 0x5601
#define VANTRO_IOC_DETACH 0x5602
#define VANTRO_IOC_INSN 0x5603
#define VANTRO_IOC_INFO 0x5604
