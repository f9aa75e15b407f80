// Socket ioctl numbers shared by more than one family.
#pragma once

// The receive time of the last packet read: as a timeval, and as a timespec.
#define SIOCGSTAMP 0x8906
#define SIOCGSTAMPNS 0x8907
