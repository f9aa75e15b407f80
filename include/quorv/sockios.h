// Socket ioctl numbers shared by more than one family.
#pragma once

// The receive time of the last packet read: as a timeval, and as a timespec.
#define SIOCGSTAMP 0x8906
#define SIOCGSTAMPNS 0x8907

// Bytes waiting: in the send queue, and in the first datagram of the receive queue.
#define SIOCOUTQ 0x5411
#define SIOCINQ 0x541B
