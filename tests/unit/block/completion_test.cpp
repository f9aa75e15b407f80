// Finishing requests: the completion softirq on the submitter's CPU, request timeouts and
// aborts with the driver's answers, budgeted polling, bios ended piece by piece with their
// error lines, finishing hooks and pairs, failing mixed merges, clones, and the statistics
// a partition shares with its disk.
#include <gtest/gtest.h>

#include "block_host.h"
#include "host_kernel.h"
#include "smp_arch_host.h"

#include <asm/hardirq.h>
#include <quorv/bitops.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/smp.h>

#include <string>
#include <vector>

namespace {

// Leaves whatever is queued where it is, so the test alone decides when a request is fetched,
// aborted or ended.
void idle_fn(request_queue *) {}

// Runs the timer wheel up to now + ticks, as the tick would.
void advance(unsigned long ticks)
{
	// The clock jumps in one step and the expired timers run afterwards, so a handler that reads
	// jiffies sees the final time and not its own deadline. A test that wants the exact tick has
	// to stop one short and then advance by 1.
	jiffies_64 = jiffies_64 + ticks;
	raise_softirq(TIMER_SOFTIRQ);
	do_softirq();
}

// One entry for each request finished by finish_in_softirq, holding the CPU it ran on. The timeout
// test uses only its size, as a count of completions.
std::vector<int> done_on;

void finish_in_softirq(request *rq)
{
	// The CPU is noted first; after blk_end_request_all the request is back in the pool and must
	// not be touched.
	done_on.push_back(smp_processor_id());
	blk_end_request_all(rq, 0);
}

TEST(CompletionSoftirq, RunsOnTheSubmittingCpuWhenItCan)
{
	completion_up();
	struct Case {
		bool on_submitter;
		int rq_cpu, irq_cpu;
		bool rq_cpu_online;
		// Equal to irq_cpu when the completion stays local; any other value means an interrupt has
		// to be sent to that CPU.
		int ran_on;
	};
	const Case cases[] = {
		{true, 2, 0, true, 2},    // sent to the submitter
		{true, 2, 0, false, 0},   // the submitter went away: here
		{false, 2, 0, true, 0},   // the queue does not ask for it
		{true, -1, 0, true, 0},   // nobody recorded
		{true, 0, 0, true, 0},    // already there
		{true, 0, 3, true, 0},
	};
	// The online map outlives this test, so it is saved here and put back at the end. All four
	// CPUs start online, and the cases then switch only CPU 2.
	bool was_online[4];
	for (int cpu = 0; cpu < 4; cpu++) {
		was_online[cpu] = cpu_online((unsigned int)cpu);
		set_cpu_online((unsigned int)cpu, true);
	}
	for (const Case &c : cases) {
		Queue w(idle_fn);
		request_queue *q = w.q;
		blk_queue_softirq_done(q, finish_in_softirq);
		if (!c.on_submitter)
			queue_flag_clear_unlocked(QF_COMPLETE_ON_SUBMITTER, q);
		set_cpu_online(2, c.rq_cpu_online);
		done_on.clear();
		host_smp_arch().single_ipis.clear();
		request *rq = blk_get_request(q, READ, GFP_ATOMIC);
		rq->cpu = c.rq_cpu;
		host_set_cpu(c.irq_cpu);
		blk_complete_request(rq);
		blk_complete_request(rq);  // owned already: nothing more
		do_softirq();
		// With rq_cpu 2 and irq_cpu 0, the softirq pass on CPU 0 must finish nothing and leave one
		// recorded interrupt for CPU 2. The test then plays that CPU: it switches over first, so
		// that the per-CPU work and smp_processor_id() are CPU 2's, takes the interrupt, and runs
		// the softirq it raised.
		if (c.ran_on != c.irq_cpu) {
			EXPECT_TRUE(done_on.empty());
			ASSERT_EQ(host_smp_arch().single_ipis, std::vector<int>{c.ran_on});
			host_set_cpu(c.ran_on);
			generic_smp_call_function_single_interrupt();
			do_softirq();
		} else {
			EXPECT_TRUE(host_smp_arch().single_ipis.empty());
		}
		// Back to CPU 0 before the checks, so that the next case builds its queue there.
		host_set_cpu(0);
		EXPECT_EQ(done_on, std::vector<int>{c.ran_on})
			<< c.on_submitter << " " << c.rq_cpu << " " << c.irq_cpu << " " << c.rq_cpu_online;
	}
	for (int cpu = 0; cpu < 4; cpu++)
		set_cpu_online((unsigned int)cpu, was_online[cpu]);
}

// The answers are used up from the front, one for each time the driver is asked. A case has to
// list as many as it provokes, because front() on an empty vector is undefined.
std::vector<blk_eh_timer_return> answers;
std::vector<unsigned long> timed_out_at;

blk_eh_timer_return scripted_answer(request *)
{
	timed_out_at.push_back((unsigned long)jiffies);
	blk_eh_timer_return a = answers.front();
	answers.erase(answers.begin());
	return a;
}

std::vector<request *> fetched;

// Drains the queue. Fetching also starts each request, and that is what arms the queue's timeout
// timer.
void fetching_fn(request_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr)
		fetched.push_back(rq);
}

// A started request of the driver's (a special request, no bios).
request *start_one(request_queue *q, unsigned int timeout)
{
	// Cleared so that the size check below counts this request alone. Inserting it runs the queue
	// at once, so it is already started on return; a timeout of 0 leaves the queue's own timeout
	// in force.
	fetched.clear();
	request *rq = blk_get_request(q, READ, GFP_ATOMIC);
	rq->timeout = timeout;
	blk_insert_request(q, rq, 0, nullptr);
	EXPECT_EQ(fetched.size(), 1u);
	return rq;
}

// Moves the clock to just past a whole second, so that rounding shows.
unsigned long just_past_a_second()
{
	// At least one whole second is skipped. If HZ were 250 and now 260, next is (1 + 2) * 250 =
	// 750 and the clock ends at 787. Timers are not run here, only the clock moves.
	unsigned long now = jiffies;
	unsigned long next = (now / HZ + 2) * HZ;
	jiffies_64 = jiffies_64 + (next - now) + 37;
	return next + 37;
}

TEST(RequestTimeouts, ExpireAtWholeSecondsAndFollowTheDriversAnswer)
{
	struct Case {
		const char *what;
		unsigned int queue_timeout, rq_timeout;
		std::vector<blk_eh_timer_return> answers;
		// Deadlines are rounded up to a whole second, and the start lies 37 ticks past one. A
		// timeout of 5 * HZ falls due at 5 * HZ + 37 after that second, is rounded to 6 * HZ, and
		// so comes 6 * HZ - 37 after the start. The entries must increase, since the loop below
		// subtracts the current time from them in unsigned arithmetic.
		std::vector<unsigned long> after_start;  // when the driver is asked, from the start
		bool completed;                          // by the softirq
	};
	const Case cases[] = {
		{"no timeout at all: the next whole second", 0, 0, {BLK_EH_HANDLED}, {HZ - 37}, true},
		{"the queue's timeout", 5 * HZ, 0, {BLK_EH_HANDLED}, {6 * HZ - 37}, true},
		{"the request's own", 5 * HZ, 2 * HZ, {BLK_EH_HANDLED}, {3 * HZ - 37}, true},
		// Reset at a whole second: the new deadline is one too, and rounding up goes past it.
		{"reset: asked again one timeout later", 5 * HZ, 0,
		 {BLK_EH_RESET_TIMER, BLK_EH_HANDLED}, {6 * HZ - 37, 12 * HZ - 37}, true},
		{"the driver keeps it", 5 * HZ, 0, {BLK_EH_NOT_HANDLED}, {6 * HZ - 37}, false},
		{"a bad answer", 5 * HZ, 0, {(blk_eh_timer_return)7}, {6 * HZ - 37}, false},
	};
	for (const Case &c : cases) {
		completion_up();
		Queue w(fetching_fn);
		request_queue *q = w.q;
		blk_queue_softirq_done(q, finish_in_softirq);
		blk_queue_rq_timed_out(q, scripted_answer);
		blk_queue_rq_timeout(q, c.queue_timeout);
		answers = c.answers;
		timed_out_at.clear();
		done_on.clear();
		host_log_clear();
		const unsigned long start = just_past_a_second();
		request *rq = start_one(q, c.rq_timeout);
		ASSERT_TRUE(timer_pending(&q->timeout));
		for (const unsigned long &at : c.after_start) {
			// Stops one tick before the deadline. The distance of `at` from the first element is
			// its index, which is also how many times the driver should have been asked so far;
			// the single tick after that must bring the next call.
			advance(start + at - 1 - jiffies);
			EXPECT_EQ(timed_out_at.size(), (size_t)(&at - &c.after_start[0])) << c.what << ": early";
			advance(1);
		}
		ASSERT_EQ(timed_out_at.size(), c.after_start.size()) << c.what;
		for (size_t i = 0; i < c.after_start.size(); i++)
			EXPECT_EQ(timed_out_at[i] - start, c.after_start[i]) << c.what;
		do_softirq();
		EXPECT_EQ(done_on.size(), c.completed ? 1u : 0u) << c.what;
		if (!c.completed) {
			// The timeout owns it: a late completion from the device does nothing.
			blk_complete_request(rq);
			do_softirq();
			EXPECT_TRUE(done_on.empty()) << c.what;
			EXPECT_FALSE(timer_pending(&q->timeout)) << c.what;
			// Ending the request directly works where blk_complete_request was ignored, because it
			// does not ask who owns the request. Without it the allocation count checked below
			// would stay at 1.
			blk_end_request_all(rq, -EIO);
		}
		// 7 is none of the defined answers, so the complaint must appear in that case and in no
		// other.
		EXPECT_EQ(host_log().find("block: bad eh return: 7") != std::string::npos,
			  c.answers[0] == 7)
			<< c.what;
		EXPECT_EQ(q->rq.count[0] + q->rq.count[1], 0) << c.what;
	}
}

std::vector<int> end_errors;

// A request with an end_io hook is not freed by the completion code, so the hook has to put it
// back itself. The double-underscore variant is for callers that already hold the queue lock, as
// is the case when the hook runs.
void note_rq_end(request *rq, int error)
{
	end_errors.push_back(error);
	__blk_put_request(rq->q, rq);
}

TEST(RequestTimeouts, AbortingAQueueEndsWaitingRequestsAndTimesOutStartedOnes)
{
	completion_up();
	Queue w(idle_fn);
	request_queue *q = w.q;
	blk_queue_rq_timed_out(q, scripted_answer);
	blk_queue_rq_timeout(q, 30 * HZ);
	// One answer is enough: only the started request may reach the driver, and only once, even
	// though it is aborted a second time below.
	answers = {BLK_EH_NOT_HANDLED};
	timed_out_at.clear();
	end_errors.clear();
	host_log_clear();
	request *waiting = blk_get_request(q, WRITE, GFP_ATOMIC);
	request *started = blk_get_request(q, WRITE, GFP_ATOMIC);
	// The order matters: `started` is added first and so sits at the head, where the fetch below
	// finds it, while `waiting` stays queued.
	for (request *rq : {started, waiting}) {
		rq->cmd_type = REQ_TYPE_FS;
		rq->end_io = note_rq_end;
		elv_add_request(q, rq, ELV_INSERT_AT_TAIL, 0);
	}
	spin_lock_irq(q->queue_lock);
	ASSERT_EQ(blk_fetch_request(q), started);
	spin_unlock_irq(q->queue_lock);
	// The two requests take different paths. The queued one is ended with -EIO straight away; the
	// started one goes through the timeout handler, whose answer leaves it with the driver, so it
	// ends only when the test ends it with 0.
	blk_abort_queue(q);
	EXPECT_EQ(end_errors, std::vector<int>{-EIO});  // the waiting one
	EXPECT_EQ(timed_out_at.size(), 1u);  // the started one, by the driver's rules
	blk_abort_request(started);           // the driver's already: nothing
	EXPECT_EQ(timed_out_at.size(), 1u);
	blk_end_request_all(started, 0);
	EXPECT_EQ(end_errors, (std::vector<int>{-EIO, 0}));
}

// The blk_iopoll is embedded so that poll_fn can get from the pointer it is handed back to the
// name and the script around it.
struct Poller {
	blk_iopoll iop;
	const char *name;
	int reap;            // completions each poll finds (at most the weight)
	int calls;
	int tick_at_call;    // the clock moves during this call (0: never)
};

std::string polled;

int poll_fn(blk_iopoll *iop, int budget)
{
	Poller *p = container_of(iop, Poller, iop);
	polled += p->name;
	p->calls++;
	// The call is counted before the comparison, so a tick_at_call of 1 moves the clock during the
	// first poll and 0 never matches.
	if (p->calls == p->tick_at_call)
		jiffies_64 = jiffies_64 + 1;
	int n = p->reap < budget ? p->reap : budget;
	// Only a poll that used less than its budget may complete the instance. One that used all of
	// it must leave the list alone, because the softirq then decides whether to requeue or drop
	// it.
	if (n < budget)
		blk_iopoll_complete(iop);  // drained: interrupts back on
	return n;
}

void iopoll_softirq_once()
{
	// The action is called directly because do_softirq would run it again whenever it raises
	// itself. The pending bit is cleared first, so if it is set afterwards this one pass has
	// raised it.
	softirq_action *a = &softirq_vec[BLOCK_IOPOLL_SOFTIRQ];
	set_softirq_pending(local_softirq_pending() & ~(1u << BLOCK_IOPOLL_SOFTIRQ));
	a->action(a);
}

TEST(Iopoll, SharesTheBudgetRoundRobinAndYields)
{
	struct Case {
		const char *what;
		int reap_a, reap_b, tick_at;
		bool disable_a;
		const char *polled;
		bool raised_again;
		bool a_listed, b_listed;
	};
	// Each poll may reap 64 and a pass 256. Two busy instances give 4 * 64, "abab". If a finds 10
	// and leaves, 246 remain and b is polled at 246, 182, 118 and 54, hence "abbbb". If a is
	// dropped after its 64, the remaining 192 give b three turns, "abbb".
	const Case cases[] = {
		{"full weights: 256 completions, then yield", 64, 64, 0, false, "abab", true, true, true},
		{"the clock moves: yield at once", 64, 64, 1, false, "a", true, true, true},
		{"drained instances complete themselves", 10, 64, 0, false, "abbbb", true, false, true},
		{"everything drained", 10, 20, 0, false, "ab", false, false, false},
		{"a pending disable drops a busy instance", 64, 64, 0, true, "abbb", true, false, true},
	};
	completion_up();
	for (const Case &c : cases) {
		Poller a{{}, "a", c.reap_a, 0, c.tick_at}, b{{}, "b", c.reap_b, 0, 0};
		polled.clear();
		for (Poller *p : {&a, &b}) {
			blk_iopoll_init(&p->iop, 64, poll_fn);
			EXPECT_TRUE(test_bit(IOPOLL_F_SCHED, &p->iop.state)) << "starts disabled";
			blk_iopoll_enable(&p->iop);
			// The interrupt handler claims the instance and schedules it.
			ASSERT_FALSE(test_and_set_bit(IOPOLL_F_SCHED, &p->iop.state));
			blk_iopoll_sched(&p->iop);
		}
		// Only the flag is set, as in a disable still in progress: the instance stays scheduled,
		// and once it has used its full weight the softirq drops it instead of moving it to the
		// tail.
		if (c.disable_a)
			set_bit(IOPOLL_F_DISABLE, &a.iop.state);
		EXPECT_TRUE(local_softirq_pending() & (1u << BLOCK_IOPOLL_SOFTIRQ));
		iopoll_softirq_once();
		EXPECT_EQ(polled, c.polled) << c.what;
		EXPECT_EQ((local_softirq_pending() & (1u << BLOCK_IOPOLL_SOFTIRQ)) != 0, c.raised_again)
			<< c.what;
		EXPECT_EQ(!list_empty(&a.iop.list), c.a_listed) << c.what;
		EXPECT_EQ(!list_empty(&b.iop.list), c.b_listed) << c.what;
		EXPECT_EQ(test_bit(IOPOLL_F_SCHED, &a.iop.state) != 0, c.a_listed) << c.what;
		// Take them off as their drivers would, then leave them disabled.
		for (Poller *p : {&a, &b}) {
			// blk_iopoll_disable waits until IOPOLL_F_SCHED is free and then keeps it. An instance
			// still on the list holds that bit, so it has to be completed first.
			if (!list_empty(&p->iop.list))
				blk_iopoll_complete(&p->iop);
			clear_bit(IOPOLL_F_DISABLE, &p->iop.state);
			blk_iopoll_disable(&p->iop);
			EXPECT_NE(test_bit(IOPOLL_F_SCHED, &p->iop.state), 0);
		}
		set_softirq_pending(local_softirq_pending() & ~(1u << BLOCK_IOPOLL_SOFTIRQ));
	}
}

int ended;
int end_error;

// Does not drop the bio's reference, so tests can still look at a bio after it has ended and must
// put it themselves.
void count_end(bio *, int error)
{
	ended++;
	end_error = error;
}

// A bio over one whole page of its own.
bio *page_bio(block_device *bdev, int rw, sector_t sector)
{
	bio *b = bio_alloc(GFP_KERNEL, 1);
	b->bi_bdev = bdev;
	b->bi_sector = sector;
	b->bi_rw = (unsigned long)rw;
	b->bi_end_io = count_end;
	EXPECT_EQ(bio_add_page(b, alloc_page(GFP_KERNEL), 4096, 0), 4096);
	return b;
}

void free_page_bio(bio *b)
{
	// The page is reached through the bio's vector, so it has to go before the bio does. Partial
	// completion moves the offset and length but not bv_page, so this also works afterwards.
	__free_page(b->bi_io_vec[0].bv_page);
	bio_put(b);
}

// A file-system request holding the bios, as the queue would have built it.
request *fs_request(request_queue *q, std::vector<bio *> bios)
{
	// The list must not be empty: the first bio gives the direction and turns the bare request
	// into a file-system one, and the rest are appended in order. The request is never inserted,
	// so its test can end it without fetching it.
	request *rq = blk_get_request(q, bio_data_dir(bios[0]), GFP_ATOMIC);
	init_request_from_bio(rq, bios[0]);
	for (size_t i = 1; i < bios.size(); i++)
		EXPECT_EQ(blk_rq_append_bio(q, rq, bios[i]), 0);
	return rq;
}

TEST(RequestCompletion, PartialCompletionAdvancesBioAndRequest)
{
	pages_up();
	Queue w(idle_fn);
	Disk d(w.q);
	bio *b = page_bio(&d.bdev, READ, 40);
	request *rq = fs_request(w.q, {b});
	const unsigned int offset = b->bi_io_vec[0].bv_offset;
	ended = 0;
	// True means that bytes are left. 1024 bytes are 2 sectors, so the position goes from 40 to 42
	// and 4096 shrinks to 3072, in the request, in the bio and in its vector alike. The bio's end
	// function must wait for the last byte.
	EXPECT_TRUE(blk_end_request(rq, 0, 1024));
	EXPECT_EQ(ended, 0);
	EXPECT_EQ(b->bi_size, 3072u);
	EXPECT_EQ(b->bi_sector, 42u);
	EXPECT_EQ(b->bi_io_vec[0].bv_offset, offset + 1024);
	EXPECT_EQ(b->bi_io_vec[0].bv_len, 3072u);
	EXPECT_EQ(blk_rq_pos(rq), 42u);
	EXPECT_EQ(blk_rq_bytes(rq), 3072u);
	EXPECT_EQ(rq->buffer, (char *)page_address(b->bi_io_vec[0].bv_page) + 1024);
	EXPECT_FALSE(blk_end_request(rq, 0, 3072));
	EXPECT_EQ(ended, 1);
	EXPECT_EQ(end_error, 0);
	free_page_bio(b);
}

TEST(RequestCompletion, ErrorsAreLoggedPerCallUnlessQuiet)
{
	pages_up();
	for (bool quiet : {false, true}) {
		Queue w(idle_fn);
		Disk d(w.q);
		bio *b1 = page_bio(&d.bdev, WRITE, 8), *b2 = page_bio(&d.bdev, WRITE, 16);
		request *rq = fs_request(w.q, {b1, b2});
		if (quiet)
			rq->cmd_flags |= REQ_QUIET;
		host_log_clear();
		ended = 0;
		// Each call covers exactly one bio. The first 4096 bytes move the request on by 8 sectors,
		// so the second error line names sector 16 and not 8 again.
		EXPECT_TRUE(blk_end_request(rq, -EIO, 4096));
		EXPECT_FALSE(blk_end_request(rq, -EIO, 4096));
		EXPECT_EQ(ended, 2);
		EXPECT_EQ(end_error, -EIO);
		const std::string log = host_log();
		const char *first = "end_request: I/O error, dev hostdisk, sector 8\n";
		const char *second = "end_request: I/O error, dev hostdisk, sector 16\n";
		EXPECT_EQ(log.find(first) != std::string::npos, !quiet) << log;
		EXPECT_EQ(log.find(second) != std::string::npos, !quiet) << log;
		EXPECT_EQ(bio_flagged(b1, BIO_STATE_QUIET), quiet);
		free_page_bio(b1);
		free_page_bio(b2);
	}
}

TEST(RequestCompletion, HooksOwnTheirRequestAndPairsEndTogether)
{
	pages_up();
	Queue w(idle_fn);
	request_queue *q = w.q;
	Disk d(q);
	// A hook: finish hands the request over instead of freeing it.
	bio *b = page_bio(&d.bdev, WRITE, 0);
	request *rq = fs_request(q, {b});
	end_errors.clear();
	// A plain write is counted in the async pool, index 0. The count must still be 1 inside the
	// hook and drop to 0 only through its own put.
	rq->end_io = [](request *r, int error) {
		end_errors.push_back(error);
		EXPECT_EQ(r->q->rq.count[0], 1) << "still allocated";
		__blk_put_request(r->q, r);
	};
	blk_end_request_all(rq, -EIO);
	EXPECT_EQ(end_errors, std::vector<int>{-EIO});
	EXPECT_EQ(q->rq.count[0], 0);
	free_page_bio(b);

	// A bidirectional pair: everything of both, and both back in the pool.
	bio *out = page_bio(&d.bdev, WRITE, 0), *in = page_bio(&d.bdev, READ, 0);
	request *wr = fs_request(q, {out});
	// Linked through next_rq, the read has no completion call of its own: ending the write must
	// end both bios and free both requests.
	wr->next_rq = fs_request(q, {in});
	ended = 0;
	blk_end_request_all(wr, 0);
	EXPECT_EQ(ended, 2);
	EXPECT_EQ(q->rq.count[0] + q->rq.count[1], 0);
	free_page_bio(out);
	free_page_bio(in);
}

std::vector<request *> dispatched;

// Appends without clearing, so a test that looks at dispatched[0] empties the vector first.
void recording_fn(request_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr)
		dispatched.push_back(rq);
}

TEST(RequestCompletion, MixedMergesFailOnlyTheLeadingBiosThatShareTheFlags)
{
	const unsigned long dev = 1UL << BIO_RW_FAILFAST_DEV, transport = 1UL << BIO_RW_FAILFAST_TRANSPORT;
	struct Case {
		std::vector<unsigned long> flags;
		unsigned int err_bytes;
	};
	// Bytes are counted from the front until a bio's flags differ from those of the request's
	// first. Two matching bios of 4096 give 8192. In the second case the third bio matches again,
	// but the run is already broken after 4096.
	const Case cases[] = {
		{{dev | transport, dev | transport, dev}, 8192},
		{{dev | transport, dev, dev | transport}, 4096},
		{{dev, dev}, 8192},  // not mixed: everything may fail at once
	};
	for (const Case &c : cases) {
		Queue w(recording_fn);
		Disk d(w.q);
		dispatched.clear();
		std::vector<bio *> bios;
		for (size_t i = 0; i < c.flags.size(); i++) {
			bios.push_back(bare_bio(&d.bdev, (int)(WRITE | c.flags[i]), 8 * i, 4096, count_end));
			// The bios are adjacent, at sectors 0, 8 and 16, so they merge into one request while
			// the queue is plugged. Unplugging then dispatches that single request.
			generic_make_request(bios.back());
		}
		blk_unplug(w.q);
		ASSERT_EQ(dispatched.size(), 1u);
		EXPECT_EQ(blk_rq_err_bytes(dispatched[0]), c.err_bytes);
		spin_lock_irq(w.q->queue_lock);
		__blk_end_request_all(dispatched[0], -EIO);
		spin_unlock_irq(w.q->queue_lock);
		for (bio *b : bios)
			bio_put(b);
	}
}

// Numbers the constructor call to refuse, starting at 1. The counter is incremented before the
// comparison, so 0 refuses none.
int refuse_at;
int ctr_calls;

int counting_ctr(bio *, bio *, void *)
{
	return ++ctr_calls == refuse_at ? -1 : 0;
}

TEST(RequestCompletion, ClonesCopyTheBiosAndShapeOfTheSource)
{
	pages_up();
	Queue w(idle_fn);
	Disk d(w.q);
	bio *b1 = page_bio(&d.bdev, WRITE, 64), *b2 = page_bio(&d.bdev, WRITE, 72);
	request *src = fs_request(w.q, {b1, b2});
	// Set on the source only to show below that this flag is not carried over to the clone.
	src->cmd_flags |= REQ_RW_SYNC;
	src->ioprio = 5;
	for (int refuse : {0, 2}) {
		refuse_at = refuse;
		ctr_calls = 0;
		request clone;
		int ret = blk_rq_prep_clone(&clone, src, nullptr, GFP_KERNEL, counting_ctr, nullptr);
		// With 2, the first bio is already cloned when the second is refused. The failed call must
		// undo that itself and report -ENOMEM whatever the constructor returned, so there is
		// nothing to unprepare before going on.
		if (refuse) {
			EXPECT_EQ(ret, -ENOMEM);
			EXPECT_EQ(clone.bio, nullptr);
			continue;
		}
		ASSERT_EQ(ret, 0);
		ASSERT_NE(clone.bio, nullptr);
		EXPECT_NE(clone.bio, b1);
		EXPECT_TRUE(bio_flagged(clone.bio, BIO_STATE_CLONED));
		EXPECT_EQ(clone.bio->bi_sector, 64u);
		// The clone has bios of its own but shares the data pages, so releasing it must leave the
		// source's pages in place.
		EXPECT_EQ(clone.bio->bi_io_vec[0].bv_page, b1->bi_io_vec[0].bv_page);
		ASSERT_NE(clone.bio->bi_next, nullptr);
		EXPECT_EQ(clone.bio->bi_next->bi_sector, 72u);
		EXPECT_EQ(clone.biotail, clone.bio->bi_next);
		EXPECT_EQ(blk_rq_pos(&clone), 64u);
		EXPECT_EQ(blk_rq_bytes(&clone), 8192u);
		EXPECT_EQ(clone.ioprio, 5);
		EXPECT_EQ(clone.cmd_flags, REQ_RW | REQ_NOMERGE);
		EXPECT_EQ(clone.q, nullptr);
		blk_rq_unprep_clone(&clone);
		EXPECT_EQ(clone.bio, nullptr);
	}
	blk_end_request_all(src, 0);
	free_page_bio(b1);
	free_page_bio(b2);
}

// A stacking driver's clone has no queue of its own: the queue it goes to judges its segments.
TEST(RequestCompletion, InsertedClonesAreCheckedAgainstTheLowerQueue)
{
	pages_up();
	Queue upper(idle_fn), lower(idle_fn);
	Disk d(upper.q);
	bio *b1 = page_bio(&d.bdev, WRITE, 64), *b2 = page_bio(&d.bdev, WRITE, 72);
	request *src = fs_request(upper.q, {b1, b2});
	// Capping a segment at one page keeps the two pages apart even if the allocator returned
	// physically adjacent ones. The count on the lower queue is therefore 2 in both rounds: over a
	// limit of 1, within a limit of 2.
	blk_queue_max_segment_size(lower.q, PAGE_SIZE);
	for (unsigned short segments : {1, 2}) {
		blk_queue_max_phys_segments(lower.q, segments);
		blk_queue_max_hw_segments(lower.q, segments);
		request clone;
		ASSERT_EQ(blk_rq_prep_clone(&clone, src, nullptr, GFP_KERNEL, nullptr, nullptr), 0);
		host_log_clear();
		const int ret = blk_insert_cloned_request(lower.q, &clone);
		EXPECT_EQ(clone.nr_phys_segments, 2) << segments;
		if (segments == 1) {
			EXPECT_EQ(ret, -EIO);
			EXPECT_NE(host_log().find("blk_rq_check_limits: over max segments limit.\n"),
				  std::string::npos)
				<< host_log();
		} else {
			EXPECT_EQ(ret, 0);
			EXPECT_EQ(clone.q, lower.q);
			EXPECT_EQ(lower.q->queue_head.next, &clone.queuelist);
			// idle_fn never fetches the clone, so it is still linked into the lower queue. It
			// lives on this loop's stack and has to be unlinked before it goes out of scope.
			list_del_init(&clone.queuelist);
		}
		blk_rq_unprep_clone(&clone);
	}
	blk_end_request_all(src, 0);
	free_page_bio(b1);
	free_page_bio(b2);
}

TEST(DiskStatistics, PartitionIoCountsForTheDiskToo)
{
	Queue w(recording_fn);
	request_queue *q = w.q;
	Disk d(q);
	hd_struct part{};
	block_device node{};
	d.add_partition(&part, &node, 2048, 1000);
	dispatched.clear();
	ended = 0;
	bio *b1 = bare_bio(&node, WRITE, 0, 4096, count_end), *b2 = bare_bio(&node, WRITE, 8, 4096, count_end);
	generic_make_request(b1);
	generic_make_request(b2);
	// The second bio starts at sector 8, where the first ends, and joins its request: one request
	// in flight and one merge, counted for the partition and for the whole disk.
	for (hd_struct *p : {&part, &d.disk->part0}) {
		EXPECT_EQ(p->in_flight[WRITE], 1) << p->partno;
		EXPECT_EQ(p->dkstats.merges[WRITE], 1u) << p->partno;
	}
	blk_unplug(q);
	ASSERT_EQ(dispatched.size(), 1u);
	jiffies_64 = jiffies_64 + 10;
	spin_lock_irq(q->queue_lock);
	__blk_end_request_all(dispatched[0], 0);
	spin_unlock_irq(q->queue_lock);
	EXPECT_EQ(ended, 2);
	// The merged pair counts as one I/O of 2 * 8 = 16 sectors. It was the only request in flight
	// for the 10 ticks, so its own time, the busy time and the time in queue all come to 10.
	for (hd_struct *p : {&part, &d.disk->part0}) {
		EXPECT_EQ(p->in_flight[WRITE], 0) << p->partno;
		EXPECT_EQ(p->dkstats.ios[WRITE], 1u) << p->partno;
		EXPECT_EQ(p->dkstats.ticks[WRITE], 10u) << p->partno;
		EXPECT_EQ(p->dkstats.sectors[WRITE], 16u) << p->partno;
		EXPECT_EQ(p->dkstats.io_ticks, 10u) << p->partno;
		EXPECT_EQ(p->dkstats.time_in_queue, 10u) << p->partno;
		EXPECT_EQ(p->dkstats.ios[READ], 0u) << p->partno;
	}
	bio_put(b1);
	bio_put(b2);
}

}  // namespace
