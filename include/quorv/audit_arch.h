// The audit architecture code of i386 system calls: the entry assembly records calls with it.
#pragma once

#define AUDIT_ARCH_I386 0x40000003
