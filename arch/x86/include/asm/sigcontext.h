// The register and FPU records of an i386 signal frame, byte for byte as user space reads them.
#pragma once

#include <quorv/types.h>
#include <stddef.h>

// The host's C library (which test programs include first) has records of these names.
#ifndef QUORV_IMAGE
#undef FP_XSTATE_MAGIC1
#undef FP_XSTATE_MAGIC2
#undef FP_XSTATE_MAGIC2_SIZE
#define sigcontext quorv_sigcontext
#define _fpstate quorv_fpstate
#define _fpreg quorv_fpreg
#define _fpxreg quorv_fpxreg
#define _xmmreg quorv_xmmreg
#endif

#define FP_XSTATE_MAGIC1 0x46505853U
#define FP_XSTATE_MAGIC2 0x46505845U
#define FP_XSTATE_MAGIC2_SIZE 4
// _fpstate.magic: only the legacy part is valid.
#define X86_FXSR_MAGIC 0x0000
#define FPSTATE_MAGIC_LEGACY 0xffff

extern "C" {
// The software words announcing an XSAVE extension (a host test that includes the C
// library's signal header first gets that header's record, of the same layout).
#ifndef _BITS_SIGCONTEXT_H
struct _fpx_sw_bytes {
	u32 magic1;         // FP_XSTATE_MAGIC1
	u32 extended_size;  // the whole area, with the trailing magic
	u64 xstate_bv;
	u32 xstate_size;
	u32 padding[7];
};
#endif
static_assert(sizeof(_fpx_sw_bytes) == 48);

struct _fpreg {
	u16 significand[4];
	u16 exponent;
};
struct _fpxreg {
	u16 significand[4];
	u16 exponent;
	u16 padding[3];
};
struct _xmmreg {
	u32 element[4];
};

// The FPU area of a frame: the legacy FSAVE view, then the FXSAVE image, then the software
// area; an XSAVE extension follows at 512 of the FXSAVE image with the trailing magic.
struct _fpstate {
	u32 cw, sw, tag, ipoff, cssel, dataoff, datasel;
	_fpreg _st[8];
	u16 status;
	u16 magic;  // 0xffff: legacy only; 0: the FXSAVE part follows
	u32 _fxsr_env[6];
	u32 mxcsr;
	u32 reserved;
	_fpxreg _fxsr_st[8];
	_xmmreg _xmm[8];
	u32 padding1[44];
	union {
		u32 padding2[12];
		_fpx_sw_bytes sw_reserved;
	};
};
static_assert(sizeof(_fpstate) == 624);
static_assert(offsetof(_fpstate, _st) == 28 && offsetof(_fpstate, status) == 108 &&
	      offsetof(_fpstate, magic) == 110 && offsetof(_fpstate, _fxsr_env) == 112 &&
	      offsetof(_fpstate, mxcsr) == 136 && offsetof(_fpstate, _fxsr_st) == 144 &&
	      offsetof(_fpstate, _xmm) == 272 && offsetof(_fpstate, sw_reserved) == 576);

struct sigcontext {
	u16 gs, __gsh;
	u16 fs, __fsh;
	u16 es, __esh;
	u16 ds, __dsh;
	u32 di, si, bp, sp, bx, dx, cx, ax;
	u32 trapno, err, ip;
	u16 cs, __csh;
	u32 flags;
	u32 sp_at_signal;
	u16 ss, __ssh;
	u32 fpstate;  // user address of the FPU area, 0 when the task never used the FPU
	u32 oldmask;
	u32 cr2;
};
static_assert(sizeof(sigcontext) == 88);
static_assert(offsetof(sigcontext, di) == 16 && offsetof(sigcontext, ax) == 44 &&
	      offsetof(sigcontext, trapno) == 48 && offsetof(sigcontext, ip) == 56 &&
	      offsetof(sigcontext, cs) == 60 && offsetof(sigcontext, flags) == 64 &&
	      offsetof(sigcontext, sp_at_signal) == 68 && offsetof(sigcontext, ss) == 72 &&
	      offsetof(sigcontext, fpstate) == 76 && offsetof(sigcontext, oldmask) == 80 &&
	      offsetof(sigcontext, cr2) == 84);
}
