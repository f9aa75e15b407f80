// /proc/crypto: every registered algorithm (larvals included) with its names, priority, use
// count and self-test state, then what its frontend shows.
#include <quorv/crypto_internal.h>
#include <quorv/fs_file.h>
#include <quorv/module.h>
#include <quorv/rwsem.h>
#include <quorv/seq_file.h>

namespace {

// Prints the algorithm list as a sequence file. Opening the file ties it to the iterator, which
// holds crypto_alg_sem for reading from start to stop, so entries cannot be unlinked by a writer
// while they are shown. Each record has common fields first, then type details from the larval
// branch, the frontend's own show hook or the built-in fallback.
void *c_start(seq_file *, loff_t *pos)
{
	// The lock is taken even if the position lies past the end: seq_file calls stop after a null
	// start too, and c_stop releases unconditionally.
	down_read(&crypto_alg_sem);
	// The position is an entry count from the list head, so a list that changes between two reads
	// can make the second one repeat or skip an entry.
	return seq_list_start(&crypto_alg_list, *pos);
}

void *c_next(seq_file *, void *p, loff_t *pos) { return seq_list_next(p, &crypto_alg_list, pos); }

void c_stop(seq_file *, void *) { up_read(&crypto_alg_sem); }

// Algorithms the core knows without a frontend record.
void show_builtin_type(seq_file *m, crypto_alg *alg)
{
	switch (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) {
	case CRYPTO_ALG_TYPE_CIPHER:
		seq_printf(m, "type         : cipher\n");
		seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
		seq_printf(m, "min keysize  : %u\n", alg->cra_u.cipher.cia_min_keysize);
		seq_printf(m, "max keysize  : %u\n", alg->cra_u.cipher.cia_max_keysize);
		break;
	case CRYPTO_ALG_TYPE_COMPRESS:
		seq_printf(m, "type         : compression\n");
		break;
	case CRYPTO_ALG_TYPE_DIGEST:
		seq_printf(m, "type         : digest\n");
		seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
		seq_printf(m, "digestsize   : %u\n", alg->cra_u.digest.dia_digestsize);
		break;
	default:
		seq_printf(m, "type         : unknown\n");
		break;
	}
}

int c_show(seq_file *m, void *p)
{
	// The iterator hands out the embedded list node, not the algorithm.
	crypto_alg *alg = list_entry((list_head *)p, crypto_alg, cra_list);
	seq_printf(m, "name         : %s\n", alg->cra_name);
	seq_printf(m, "driver       : %s\n", alg->cra_driver_name);
	seq_printf(m, "module       : %s\n", alg->cra_module ? alg->cra_module->name : "kernel");
	seq_printf(m, "priority     : %d\n", alg->cra_priority);
	// The count can change while the list lock is held, so this is only a snapshot.
	seq_printf(m, "refcnt       : %d\n", __atomic_load_n(&alg->cra_refcnt.counter, __ATOMIC_RELAXED));
	seq_printf(m, "selftest     : %s\n", alg->cra_flags & CRYPTO_ALG_TESTED ? "passed" : "unknown");
	// Larvals are caught first, so neither a show hook nor the built-in fallback is run on one.
	if (alg->cra_flags & CRYPTO_ALG_LARVAL) {
		seq_printf(m, "type         : larval\n");
		seq_printf(m, "flags        : 0x%x\n", alg->cra_flags);
	} else if (alg->cra_type && alg->cra_type->show) {
		alg->cra_type->show(m, alg);
	} else {
		show_builtin_type(m, alg);
	}
	seq_putc(m, '\n');
	return 0;
}

const seq_operations crypto_seq_ops = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = c_show,
};

int crypto_info_open(inode *, file *file) { return seq_open(file, &crypto_seq_ops); }

}  // namespace

extern "C" {

const file_operations proc_crypto_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = crypto_info_open,
	.release = seq_release,
};

}
