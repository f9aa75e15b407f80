// I/O accounting of beancounters. A page dirtied by a task carries a record naming the
// beancounter that dirtied it until it goes to write-back or is cleaned, so write-back done by
// other tasks credits the right beancounter. The record sits in the page's beancounter slot,
// marked by bit 0, and keeps the slot's share-record list head meanwhile.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/mempool.h>
#include <quorv/mm_types.h>
#include <quorv/page-flags.h>
#include <quorv/panic.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

extern "C" {
mempool_t *pb_pool;
}

namespace {
constexpr int PB_POOL_RECORDS = 1024;
constexpr unsigned long IO_MARK = 1;

page_beancounter *io_record(page *pg)
{
	unsigned long v = (unsigned long)pg->bc.page_pb;
	return (v & IO_MARK) && v != IO_MARK ? (page_beancounter *)(v & ~IO_MARK) : nullptr;
}

// Puts the saved share-record head back into the page; the record stays the caller's.
// pb_lock held.
page_beancounter *io_detach(page *pg)
{
	page_beancounter *rec = io_record(pg);
	if (!rec)
		return nullptr;
	pg->bc.page_pb = rec->page_pb_list;
	rec->ub->io_pb_held--;
	return rec;
}

void io_record_put(page_beancounter *rec)
{
	if (!rec)
		return;
	put_beancounter(rec->ub);
	mempool_free(rec, pb_pool);
}

user_beancounter *io_current_ub(void)
{
	user_beancounter *ub = current->exec_ub;
	if (!ub)
		ub = current->task_bc.task_ub;
	return ub ? top_beancounter(ub) : nullptr;
}

}  // namespace

extern "C" {
void ub_io_save_context(page *pg, size_t bytes_dirtied)
{
	if (WARN_ON_ONCE(in_interrupt()))
		return;
	// Before the pool is made no record can be had.
	auto *rec = pb_pool ? static_cast<page_beancounter *>(mempool_alloc(pb_pool, GFP_ATOMIC)) : nullptr;

	spin_lock(&pb_lock);
	page_beancounter *old = io_detach(pg);
	user_beancounter *ub;
	page_beancounter *head = pg->bc.page_pb;
	if (head && head->pb_magic == PB_MAGIC)
		ub = top_beancounter(head->ub);
	else
		ub = io_current_ub();
	if (!PageDirty(pg)) {
		// Written back while we were on the way: the old dirtier gets its write.
		if (old)
			old->ub->bytes_wrote += PAGE_SIZE;
		spin_unlock(&pb_lock);
		if (rec)
			mempool_free(rec, pb_pool);
	} else if (rec && ub) {
		rec->pb_magic = 0;
		rec->page = pg;
		rec->ub = get_beancounter(ub);
		rec->page_pb_list = pg->bc.page_pb;
		pg->bc.page_pb = (page_beancounter *)((unsigned long)rec | IO_MARK);
		ub->bytes_dirtied += bytes_dirtied;
		ub->io_pb_held++;
		spin_unlock(&pb_lock);
	} else {
		if (ub)
			ub->bytes_dirty_missed += bytes_dirtied;
		spin_unlock(&pb_lock);
		if (rec)
			mempool_free(rec, pb_pool);
	}
	io_record_put(old);
}

void ub_io_release_context(page *pg, size_t bytes_dirtied)
{
	if (WARN_ON_ONCE(in_interrupt()))
		return;
	spin_lock(&pb_lock);
	page_beancounter *rec = io_detach(pg);
	if (rec && bytes_dirtied)
		rec->ub->bytes_wrote += bytes_dirtied;
	spin_unlock(&pb_lock);
	io_record_put(rec);
}

void ub_io_account_read(size_t bytes)
{
	ub_percpu_add(io_current_ub(), &ub_percpu_struct::bytes_read, bytes);
}

void ub_io_account_write(size_t bytes)
{
	ub_percpu_add(io_current_ub(), &ub_percpu_struct::bytes_wrote, bytes);
}

void ub_io_account_cancel(size_t bytes)
{
	ub_percpu_add(io_current_ub(), &ub_percpu_struct::bytes_cancelled, bytes);
}

void ub_init_io(kmem_cache *cachep)
{
	pb_pool = mempool_create(PB_POOL_RECORDS, mempool_alloc_slab, mempool_free_slab, cachep);
	if (!pb_pool)
		panic("Can't create pb_pool");
}
}
