// Integer-id allocators. idr maps small non-negative ids to pointers with a tree of 32-way
// layers; ida hands out ids only, with 992-id bitmaps at the leaves. Memory is set aside
// beforehand (idr_pre_get/ida_pre_get, which may sleep) and allocation retries on -EAGAIN.
#pragma once

#include <quorv/gfp_flags.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

#define IDR_BITS 5
#define IDR_SIZE (1 << IDR_BITS)
#define IDR_MASK (IDR_SIZE - 1)
#define IDR_FULL 0xffffffffUL
#define MAX_ID_SHIFT ((int)sizeof(int) * 8 - 1)
#define MAX_ID_BIT (1U << MAX_ID_SHIFT)
#define MAX_ID_MASK (MAX_ID_BIT - 1)
#define MAX_LEVEL ((MAX_ID_SHIFT + IDR_BITS - 1) / IDR_BITS)
// Enough spare layers for any single allocation to add a full path.
#define IDR_FREE_MAX (MAX_LEVEL + MAX_LEVEL)

#define IDA_CHUNK_SIZE 128
#define IDA_BITMAP_LONGS (IDA_CHUNK_SIZE / (int)sizeof(long) - 1)
#define IDA_BITMAP_BITS (IDA_BITMAP_LONGS * (int)sizeof(long) * 8)

extern "C" {
struct idr_layer {
	unsigned long bitmap;  // bit i: slot i full (a leaf id in use, or no free id below)
	idr_layer *ary[IDR_SIZE];
	int count;  // non-null entries in ary
	int layer;  // 0 at the leaves
	struct rcu_head rcu_head;
};
static_assert(sizeof(idr_layer) == 148);

struct idr {
	idr_layer *top;
	idr_layer *id_free;  // spare layers, linked through ary[0]
	int layers;
	int id_free_cnt;
	spinlock_t lock;  // protects the spare list only
};

struct ida_bitmap {
	long nr_busy;
	unsigned long bitmap[IDA_BITMAP_LONGS];
};
static_assert(sizeof(ida_bitmap) == IDA_CHUNK_SIZE);

struct ida {
	struct idr idr;
	ida_bitmap *free_bitmap;
};

void idr_init_cache(void);
void idr_init(struct idr *idp);
int idr_pre_get(struct idr *idp, gfp_t gfp_mask);
int idr_get_new(struct idr *idp, void *ptr, int *id);
int idr_get_new_above(struct idr *idp, void *ptr, int starting_id, int *id);
void *idr_find(struct idr *idp, int id);
void *idr_replace(struct idr *idp, void *ptr, int id);
void idr_remove(struct idr *idp, int id);
void idr_remove_all(struct idr *idp);
void idr_destroy(struct idr *idp);
int idr_for_each(struct idr *idp, int (*fn)(int id, void *p, void *data), void *data);
void *idr_get_next(struct idr *idp, int *nextid);

void ida_init(struct ida *ida);
int ida_pre_get(struct ida *ida, gfp_t gfp_mask);
int ida_get_new_above(struct ida *ida, int starting_id, int *p_id);
int ida_get_new(struct ida *ida, int *p_id);
void ida_remove(struct ida *ida, int id);
void ida_destroy(struct ida *ida);
}

#define IDR_INIT(name) { nullptr, nullptr, 0, 0, __SPIN_LOCK_UNLOCKED(name.lock) }
#define DEFINE_IDR(name) struct idr name = IDR_INIT(name)
#define IDA_INIT(name) { IDR_INIT(name.idr), nullptr }
#define DEFINE_IDA(name) struct ida name = IDA_INIT(name)
