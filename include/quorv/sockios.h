// Socket ioctl numbers shared by more than one family.
#pragma once

// The receive time of the last packet read: as a timeval, and as a timespec.
#define SIOCATMARK 0x8905
#define SIOCGSTAMP 0x8906
#define SIOCGSTAMPNS 0x8907
// Bytes in flight on the send side, and the first datagram's (or all queued) bytes to read.
#define SIOCOUTQ 0x5411
#define SIOCINQ 0x541b
