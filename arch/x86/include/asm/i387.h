// The FPU and extended processor state of a task: the three save formats, the boot-time
// choice among them, and the instructions that save and restore a task's area.
#pragma once

#include <asm/cpufeature.h>
#include <asm/processor-flags.h>
#include <asm/sigcontext.h>
#include <quorv/extable.h>
#include <quorv/sched.h>
#include <quorv/types.h>
#include <stddef.h>

extern "C" {
struct kmem_cache;

// The legacy FSAVE image (without FXSR).
struct i387_fsave_struct {
	u32 cwd, swd, twd, fip, fcs, foo, fos;
	u32 st_space[20];  // eight 10-byte registers
	u32 status;        // the status word at the time of the exception
};
static_assert(sizeof(i387_fsave_struct) == 112);

// The FXSAVE image.
struct i387_fxsave_struct {
	u16 cwd, swd, twd, fop;
	u32 fip, fcs, foo, fos;
	u32 mxcsr, mxcsr_mask;
	u32 st_space[32];   // eight 16-byte slots
	u32 xmm_space[64];  // eight 16-byte registers
	u32 padding[12];
	u32 padding1[12];   // the software area of a signal frame
} __attribute__((aligned(16)));
static_assert(sizeof(i387_fxsave_struct) == 512);
static_assert(offsetof(i387_fxsave_struct, mxcsr) == 24 && offsetof(i387_fxsave_struct, st_space) == 32);

struct xsave_hdr_struct {
	u64 xstate_bv;
	u64 reserved1[2];
	u64 reserved2[5];
} __attribute__((packed));
static_assert(sizeof(xsave_hdr_struct) == 64);

struct ymmh_struct {
	u32 ymmh_space[64];  // upper halves of the AVX registers
};

struct xsave_struct {
	i387_fxsave_struct i387;
	xsave_hdr_struct xsave_hdr;
	ymmh_struct ymmh;
} __attribute__((packed, aligned(64)));
static_assert(offsetof(xsave_struct, xsave_hdr) == 512);

// A task's state area; xstate_size bytes of it are in use.
union thread_xstate {
	i387_fsave_struct fsave;
	i387_fxsave_struct fxsave;
	xsave_struct xsave;
};


extern unsigned int xstate_size;
extern unsigned int sig_xstate_size;
extern u64 pcntxt_mask;
extern _fpx_sw_bytes fx_sw_reserved;
extern xsave_struct *init_xstate_buf;
extern u32 mxcsr_feature_mask;
// The "task_xstate" cache of state areas; null until task creation sets it up.
extern kmem_cache *task_xstate_cachep;

void init_thread_xstate(void);
void mxcsr_feature_mask_init(void);
void xsave_cntxt_init(void);
void xsave_init(void);
int init_fpu(task_struct *tsk);
// Saves the live state into the task's area, clears pending x87 exceptions, sets CR0.TS.
void save_init_fpu(task_struct *tsk);

// The FPU area of a signal frame: 1 written, 0 nothing to write (no FPU state), -1 on a
// fault, -EACCES for a bad range.
int save_i387_xstate(void __user *buf);
// Loads the task's state from a frame's area (null: drop the task's state); 0 or non-zero.
int restore_i387_xstate(void __user *buf);
int save_i387_fxsave(_fpstate __user *buf);
int restore_i387_fxsave(_fpstate __user *buf, unsigned int size);
// 0 when the area carries a valid XSAVE extension; *fx_sw_user gets its software words.
int check_for_xstate(i387_fxsave_struct __user *buf, void __user *fpstate, _fpx_sw_bytes *fx_sw_user);
// The legacy 108-byte view of the task's FXSAVE image, and back.
struct user_i387_struct;
void convert_from_fxsr(user_i387_struct *env, task_struct *tsk);
void convert_to_fxsr(task_struct *tsk, const user_i387_struct *env);
}

// The legacy FPU view user space sees (frames, core dumps, the ptrace set).
struct user_i387_struct {
	u32 cwd, swd, twd, fip, fcs, foo, fos;
	u32 st_space[20];
};
static_assert(sizeof(user_i387_struct) == 108);

#define XSTATE_FP 0x1
#define XSTATE_SSE 0x2
#define XSTATE_YMM 0x4
#define XSTATE_FPSSE (XSTATE_FP | XSTATE_SSE)
#define XCNTXT_MASK (XSTATE_FP | XSTATE_SSE | XSTATE_YMM)
#define XCR_XFEATURE_ENABLED_MASK 0x00000000
#define MXCSR_DEFAULT 0x1f80
#define X87_STATUS_ERROR_SUMMARY 0x80

inline void stts(void) { write_cr0(read_cr0() | X86_CR0_TS); }

inline bool tsk_used_math(const task_struct *tsk) { return tsk->flags & TASKF_USED_MATH; }
inline void set_used_math(task_struct *tsk) { tsk->flags |= TASKF_USED_MATH; }
inline void clear_used_math(task_struct *tsk) { tsk->flags &= ~TASKF_USED_MATH; }

// The restore instructions; a restore the processor refuses (a corrupt image) gives -1.
inline int fxrstor_checking(const i387_fxsave_struct *fx)
{
	int err = 0;
	__asm__ __volatile__("1:\tfxrstor %[fx]\n"
			     "2:\n"
			     ".pushsection .text.fixup, \"ax\"\n"
			     "3:\tmovl $-1, %[err]\n"
			     "\tjmp 2b\n"
			     ".popsection\n" _ASM_EXTABLE(1b, 3b)
			     : [err] "+r"(err)
			     : [fx] "m"(*fx));
	return err;
}

inline int xrstor_checking(const xsave_struct *fx)
{
	int err = 0;
	__asm__ __volatile__("1:\txrstor %[fx]\n"
			     "2:\n"
			     ".pushsection .text.fixup, \"ax\"\n"
			     "3:\tmovl $-1, %[err]\n"
			     "\tjmp 2b\n"
			     ".popsection\n" _ASM_EXTABLE(1b, 3b)
			     : [err] "+r"(err)
			     : [fx] "m"(*fx), "a"(-1), "d"(-1)
			     : "memory");
	return err;
}

inline void xsave_all(xsave_struct *fx)
{
	__asm__ __volatile__("xsave %0" : "=m"(*fx) : "a"(-1), "d"(-1) : "memory");
}

inline void xsetbv(u32 index, u64 value)
{
	__asm__ __volatile__("xsetbv" : : "a"((u32)value), "d"((u32)(value >> 32)), "c"(index));
}
