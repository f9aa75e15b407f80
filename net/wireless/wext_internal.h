// The description of each wireless command and event: how its argument is carried.
#pragma once

#include <quorv/types.h>

#define IW_DESCR_FLAG_DUMP 0x1
#define IW_DESCR_FLAG_EVENT 0x2
#define IW_DESCR_FLAG_RESTRICT 0x4  // its event carries no payload
#define IW_DESCR_FLAG_NOMAX 0x8     // a get may return more than max_tokens

struct iw_ioctl_description {
	u8 header_type;
	u8 token_type;
	u16 token_size;
	u16 min_tokens;
	u16 max_tokens;
	u32 flags;
};

#define IW_HEADER_POINT 8

// The description of a standard command or event, or null.
extern "C" const iw_ioctl_description *wext_description(unsigned int cmd);
