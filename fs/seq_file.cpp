// Sequential record files: reads and seeks at any byte offset become walks over the client's
// records, through a buffer that doubles until one record fits.
#include <quorv/export.h>
#include <quorv/seq_file.h>

#include <quorv/bitmap.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Buffers and records count towards the reader's kernel memory.
constexpr gfp_t SEQ_GFP = GFP_KERNEL | GFP_UBC;
constexpr size_t SEQ_FIRST_SIZE = 4096;

// A count equal to size is the overflow mark that traverse and seq_read test before doubling the
// buffer. They test for a negative show result first, so a show callback that passes this -1 on
// ends the walk as an error instead of getting a larger buffer.
int seq_overflow(seq_file *m)
{
	m->count = m->size;
	return -1;
}

// Renders records from the first one and discards them until the given byte offset is reached,
// leaving index, from and count ready for seq_read. With 10-byte records, offset 25 stops in the
// third: index 2, from 5, count 5. Offset 20 stops after the second: index 2 and nothing buffered.
// Returns -EAGAIN after enlarging the buffer, when the walk must be repeated from the start.
int traverse(seq_file *m, loff_t offset)
{
	loff_t pos = 0, index;
	int error = 0;
	void *p;

	m->version = 0;
	index = 0;
	m->count = m->from = 0;
	if (!offset) {
		m->index = index;
		return 0;
	}
	if (!m->buf) {
		m->buf = (char *)kmalloc(m->size = SEQ_FIRST_SIZE, SEQ_GFP);
		if (!m->buf)
			return -ENOMEM;
	}
	p = m->op->start(m, &index);
	while (p) {
		error = (int)PTR_ERR(p);
		if (IS_ERR(p))
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		// A positive result from show means skip this record, so whatever it wrote is dropped and
		// adds nothing to the offset.
		if (unlikely(error)) {
			error = 0;
			m->count = 0;
		}
		if (m->count == m->size)
			goto Eoverflow;
		if (pos + (loff_t)m->count > offset) {
			m->from = (size_t)(offset - pos);
			m->count -= m->from;
			m->index = index;
			break;
		}
		pos += m->count;
		m->count = 0;
		// The offset falls exactly between two records, so the next read begins with the following
		// one.
		if (pos == offset) {
			index++;
			m->index = index;
			break;
		}
		p = m->op->next(m, p, &index);
	}
	m->op->stop(m, p);
	m->index = index;
	return error;

Eoverflow:
	// The client's stop runs before the buffer is replaced, which ends this walk; the retry calls
	// start again.
	m->op->stop(m, p);
	kfree(m->buf);
	m->buf = (char *)kmalloc(m->size <<= 1, SEQ_GFP);
	return !m->buf ? -ENOMEM : -EAGAIN;
}

// Repeats the walk while the buffer had to grow.
int traverse_grow(seq_file *m, loff_t offset)
{
	int err;
	while ((err = traverse(m, offset)) == -EAGAIN)
		;
	return err;
}

// A single-record file has its one record at position 0; any other position is the end.
void *single_start(seq_file *, loff_t *pos) { return *pos ? nullptr : SEQ_START_TOKEN; }

void *single_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void single_stop(seq_file *, void *) {}

} // namespace

int seq_open(file *f, const seq_operations *op)
{
	// An opener may have placed its own allocation in private_data, with the seq_file at its
	// start. It must come from kmalloc, because seq_release frees it.
	seq_file *p = (seq_file *)f->private_data;
	if (!p) {
		p = (seq_file *)kmalloc(sizeof(*p), SEQ_GFP);
		if (!p)
			return -ENOMEM;
		f->private_data = p;
	}
	// This clears the seq_file part, so private_ and other fields may be set only after seq_open
	// returns.
	memset(p, 0, sizeof(*p));
	mutex_init(&p->lock);
	p->op = op;
	// The position of a sequential file is its walk: no positioned writes, version restarts.
	f->f_version = 0;
	f->f_mode &= ~FMODE_PWRITE;
	return 0;
}
EXPORT_SYMBOL(seq_open);

ssize_t seq_read(file *f, char __user *buf, size_t size, loff_t *ppos)
{
	seq_file *m = (seq_file *)f->private_data;
	size_t copied = 0;
	loff_t pos;
	size_t n;
	void *p;
	int err = 0;

	mutex_lock(&m->lock);

	// read_pos is the byte offset that the buffered state belongs to. A sequential read finds it
	// equal and continues; any other position needs a new walk.
	if (*ppos != m->read_pos) {
		m->read_pos = *ppos;
		err = traverse_grow(m, *ppos);
		if (err) {
			m->read_pos = 0;
			m->version = 0;
			m->index = 0;
			m->count = 0;
			goto Done;
		}
	}

	m->version = f->f_version;
	if (!m->buf) {
		m->buf = (char *)kmalloc(m->size = SEQ_FIRST_SIZE, SEQ_GFP);
		if (!m->buf)
			goto Enomem;
	}
	// Bytes left from the last read go first.
	if (m->count) {
		// Leftovers are the tail of one record, the one index still names. That is why index
		// advances only once they are all copied.
		n = min(m->count, size);
		err = copy_to_user(buf, m->buf + m->from, n) ? -EFAULT : 0;
		if (err)
			goto Efault;
		m->count -= n;
		m->from += n;
		size -= n;
		buf += n;
		copied += n;
		if (!m->count)
			m->index++;
		if (!size)
			goto Done;
	}
	// Find the first record that produces output, growing the buffer until it fits.
	pos = m->index;
	p = m->op->start(m, &pos);
	while (1) {
		// PTR_ERR of a null pointer is 0, so the end of the records leaves err at 0 and the read
		// returns 0, which means end of file.
		err = (int)PTR_ERR(p);
		if (!p || IS_ERR(p))
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		// Skipped and empty records move index along too, so a restart after growing the buffer
		// does not visit them again.
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &pos);
			m->index = pos;
			continue;
		}
		if (m->count < m->size)
			goto Fill;
		// The record filled the buffer and may be cut short, so it is dropped and rendered again
		// from m->index in a buffer twice the size.
		m->op->stop(m, p);
		kfree(m->buf);
		m->buf = (char *)kmalloc(m->size <<= 1, SEQ_GFP);
		if (!m->buf)
			goto Enomem;
		m->count = 0;
		m->version = 0;
		pos = m->index;
		p = m->op->start(m, &pos);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto Done;
Fill:
	// More records while they fit and the request wants more.
	while (m->count < size) {
		size_t offs = m->count;
		loff_t next = pos;
		p = m->op->next(m, p, &next);
		if (!p || IS_ERR(p)) {
			err = (int)PTR_ERR(p);
			break;
		}
		err = m->op->show(m, p);
		// A record that does not fit or fails is rolled back to offs, and the earlier ones are
		// still delivered. An overflowing or failing record ends the loop and is met again by the
		// next read; a skipped one lets the loop go on.
		if (m->count == m->size || err) {
			m->count = offs;
			if (likely(err <= 0))
				break;
		}
		pos = next;
	}
	m->op->stop(m, p);
	n = min(m->count, size);
	err = copy_to_user(buf, m->buf, n) ? -EFAULT : 0;
	if (err)
		goto Efault;
	copied += n;
	m->count -= n;
	// When everything was copied, the next record is taken to be at pos + 1, so a client's next
	// should advance its position by one per record.
	if (m->count)
		m->from = n;
	else
		pos++;
	m->index = pos;
Done:
	// An error is reported only if no byte was delivered; otherwise the caller gets the short
	// count.
	if (!copied)
		copied = err;
	else {
		*ppos += copied;
		m->read_pos += copied;
	}
	f->f_version = m->version;
	mutex_unlock(&m->lock);
	return copied;
Enomem:
	err = -ENOMEM;
	goto Done;
Efault:
	err = -EFAULT;
	goto Done;
}
EXPORT_SYMBOL(seq_read);

loff_t seq_lseek(file *f, loff_t offset, int origin)
{
	seq_file *m = (seq_file *)f->private_data;
	loff_t retval = -EINVAL;

	mutex_lock(&m->lock);
	m->version = f->f_version;
	switch (origin) {
	case SEEK_CUR:
		offset += f->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0)
			break;
		retval = offset;
		// Moving elsewhere walks the records at once, so a seek can fail with an error from the
		// client's start or show.
		if (offset != m->read_pos) {
			retval = traverse_grow(m, offset);
			if (retval) {
				// the walk failed: start over from the beginning
				f->f_pos = 0;
				m->read_pos = 0;
				m->version = 0;
				m->index = 0;
				m->count = 0;
			} else {
				m->read_pos = offset;
				retval = f->f_pos = offset;
			}
		}
	}
	f->f_version = m->version;
	mutex_unlock(&m->lock);
	return retval;
}
EXPORT_SYMBOL(seq_lseek);

int seq_release(inode *, file *f)
{
	seq_file *m = (seq_file *)f->private_data;
	kfree(m->buf);
	kfree(m);
	return 0;
}
EXPORT_SYMBOL(seq_release);

// Counterpart of __seq_open_private: frees the client's block as well, so private_ must be a
// kmalloc pointer or null.
int seq_release_private(inode *inode, file *f)
{
	seq_file *seq = (seq_file *)f->private_data;
	kfree(seq->private_);
	seq->private_ = nullptr;
	return seq_release(inode, f);
}

// Gives the client a zeroed block of psize bytes in private_. Null stands for failure of either
// allocation, after the block has been freed.
void *__seq_open_private(file *f, const seq_operations *ops, int psize)
{
	void *priv = kzalloc(psize, SEQ_GFP);
	if (!priv)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(priv);
		return nullptr;
	}
	((seq_file *)f->private_data)->private_ = priv;
	return priv;
}

int seq_open_private(file *f, const seq_operations *ops, int psize)
{
	return __seq_open_private(f, ops, psize) ? 0 : -ENOMEM;
}

// Builds an operations table for each open because show differs by caller. The table is heap
// memory, so such a file must be closed with single_release; seq_release alone would leak it.
int single_open(file *f, int (*show)(seq_file *, void *), void *data)
{
	seq_operations *op = (seq_operations *)kmalloc(sizeof(*op), SEQ_GFP);
	if (!op)
		return -ENOMEM;
	op->start = single_start;
	op->next = single_next;
	op->stop = single_stop;
	op->show = show;
	int res = seq_open(f, op);
	if (!res)
		((seq_file *)f->private_data)->private_ = data;
	else
		kfree(op);
	return res;
}
EXPORT_SYMBOL(single_open);

int single_release(inode *inode, file *f)
{
	// The table pointer is read first because seq_release frees the seq_file that holds it.
	const seq_operations *op = ((seq_file *)f->private_data)->op;
	int res = seq_release(inode, f);
	kfree(op);
	return res;
}
EXPORT_SYMBOL(single_release);

// Copies the string at p down to s in the same buffer, turning characters found in esc into a
// backslash and three octal digits; a newline becomes \012. Returns the end of the output, without
// a terminating null, or null if the gap between s and p is too small.
char *mangle_path(char *s, char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;
		if (!c)
			return s;
		if (!strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			break;
		} else {
			*s++ = '\\';
			*s++ = (char)('0' + ((c & 0300) >> 6));
			*s++ = (char)('0' + ((c & 070) >> 3));
			*s++ = (char)('0' + (c & 07));
		}
	}
	return nullptr;
}

int seq_escape(seq_file *m, const char *s, const char *esc)
{
	char *end = m->buf + m->size;
	char *p;
	char c;

	for (p = m->buf + m->count; (c = *s) != '\0' && p < end; s++) {
		if (!strchr(esc, c)) {
			*p++ = c;
			continue;
		}
		// An escape takes four bytes, p to p + 3, and is written whole or not at all. A space
		// becomes \040.
		if (p + 3 < end) {
			*p++ = '\\';
			*p++ = (char)('0' + ((c & 0300) >> 6));
			*p++ = (char)('0' + ((c & 070) >> 3));
			*p++ = (char)('0' + (c & 07));
			continue;
		}
		return seq_overflow(m);
	}
	m->count = p - m->buf;
	return 0;
}

int seq_printf(seq_file *m, const char *f, ...)
{
	if (m->count < m->size) {
		va_list args;
		va_start(args, f);
		int len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		va_end(args);
		// The comparison is strict because vsnprintf returns the full length wanted, without the
		// terminator. With 6 bytes free, 5 characters fit and 6 count as overflow.
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	return seq_overflow(m);
}
EXPORT_SYMBOL(seq_printf);

int seq_bitmap(seq_file *m, const unsigned long *bits, unsigned int nr_bits)
{
	if (m->count < m->size) {
		int len = bitmap_scnprintf(m->buf + m->count, m->size - m->count, bits, nr_bits);
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	return seq_overflow(m);
}

int seq_bitmap_list(seq_file *m, const unsigned long *bits, unsigned int nr_bits)
{
	if (m->count < m->size) {
		int len = bitmap_scnlistprintf(m->buf + m->count, m->size - m->count, bits, nr_bits);
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	return seq_overflow(m);
}

int seq_putc(seq_file *m, char c)
{
	if (m->count < m->size) {
		// This may fill the last byte, which leaves count equal to size and so reads as an
		// overflow to the walkers.
		m->buf[m->count++] = c;
		return 0;
	}
	return -1;
}

int seq_puts(seq_file *m, const char *s)
{
	size_t len = strlen(s);
	if (m->count + len < m->size) {
		memcpy(m->buf + m->count, s, len);
		m->count += len;
		return 0;
	}
	return seq_overflow(m);
}

int seq_write(seq_file *m, const void *data, size_t len)
{
	if (m->count + len < m->size) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	return seq_overflow(m);
}

list_head *seq_list_start(list_head *head, loff_t pos)
{
	for (list_head *lh = head->next; lh != head; lh = lh->next)
		if (pos-- == 0)
			return lh;
	return nullptr;
}
EXPORT_SYMBOL(seq_list_start);

// Position 0 yields the list head itself, so show can print a heading for it; the entries then
// start at position 1, and seq_list_next moves from the head to the first.
list_head *seq_list_start_head(list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

list_head *seq_list_next(void *v, list_head *head, loff_t *ppos)
{
	list_head *lh = ((list_head *)v)->next;
	// The position advances even at the end of the list, where null is returned.
	++*ppos;
	return lh == head ? nullptr : lh;
}
EXPORT_SYMBOL(seq_list_next);
