// Message buffers shared by System V and POSIX queues: a header page holding the first part
// of the text, then continuation blocks, so that no block is larger than one page.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/ipc.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/uaccess.h>

namespace {

// Builds a message from a length and a copy callback, and copies it back out the same way.
// sysv_msg_load fills a header buffer and chains further blocks for the rest, sysv_msg_store walks
// that chain with the same split, and free_msg releases it. load_msg and store_msg are the
// user-space forms, which pass the two user copy helpers as callbacks. A buffer's text starts
// right behind its struct.
char *msg_text(msg_msg *msg) { return reinterpret_cast<char *>(msg + 1); }
char *seg_text(msg_msgseg *seg) { return reinterpret_cast<char *>(seg + 1); }

int load_from_user(void *dst, int len, int offset, void *data)
{
	const char __user *src = static_cast<const char __user *>(data) + offset;
	return copy_from_user(dst, src, (unsigned long)len) ? -EFAULT : 0;
}

int store_to_user(void *src, int len, int offset, void *data)
{
	char __user *dst = static_cast<char __user *>(data) + offset;
	return copy_to_user(dst, src, (unsigned long)len) ? -EFAULT : 0;
}

}  // namespace

extern "C" {

void free_msg(msg_msg *msg)
{
	// The link is read before the header is freed, and the loop saves each next pointer for the
	// same reason.
	msg_msgseg *seg = msg->next;
	kfree(msg);
	while (seg) {
		msg_msgseg *next = seg->next;
		kfree(seg);
		seg = next;
	}
}

msg_msg *sysv_msg_load(int (*load)(void *dst, int len, int offset, void *data), int len, void *data)
{
	if (len < 0)
		return (msg_msg *)ERR_PTR(-EINVAL);
	// A length of 0 gives a bare header. MSG_TEXT_FIRST + MSG_TEXT_SEG + 1 gives a full header,
	// one full block and a block of one byte.
	int alen = min(len, MSG_TEXT_FIRST);
	auto *msg = static_cast<msg_msg *>(kmalloc(sizeof(msg_msg) + (size_t)alen, GFP_KERNEL | GFP_UBC));
	if (!msg)
		return (msg_msg *)ERR_PTR(-ENOMEM);
	// Set before the first load, since a failure there makes free_msg follow this pointer.
	msg->next = nullptr;
	msg->security = nullptr;
	int err;
	if (load(msg_text(msg), alen, 0, data)) {
		err = -EFAULT;
		goto out_err;
	}
	{
		int offset = alen;
		int left = len - alen;
		msg_msgseg **pseg = &msg->next;
		while (left > 0) {
			alen = min(left, MSG_TEXT_SEG);
			auto *seg = static_cast<msg_msgseg *>(
				kmalloc(sizeof(msg_msgseg) + (size_t)alen, GFP_KERNEL | GFP_UBC));
			if (!seg) {
				err = -ENOMEM;
				goto out_err;
			}
			*pseg = seg;
			// The block is linked and terminated before it is loaded, so out_err frees it too.
			seg->next = nullptr;
			pseg = &seg->next;
			if (load(seg_text(seg), alen, offset, data)) {
				err = -EFAULT;
				goto out_err;
			}
			offset += alen;
			left -= alen;
		}
	}
	return msg;

out_err:
	free_msg(msg);
	return (msg_msg *)ERR_PTR(err);
}
EXPORT_SYMBOL(sysv_msg_load);

int sysv_msg_store(msg_msg *msg, int (*store)(void *src, int len, int offset, void *data), int len,
		   void *data)
{
	// Sizes are derived from len and not stored in the blocks, so len must not exceed the loaded
	// length.
	int alen = min(len, MSG_TEXT_FIRST);
	if (store(msg_text(msg), alen, 0, data))
		return -1;
	int offset = alen;
	len -= alen;
	for (msg_msgseg *seg = msg->next; len > 0 && seg; seg = seg->next) {
		alen = min(len, MSG_TEXT_SEG);
		if (store(seg_text(seg), alen, offset, data))
			return -1;
		offset += alen;
		len -= alen;
	}
	return 0;
}
EXPORT_SYMBOL(sysv_msg_store);

msg_msg *load_msg(const void __user *src, int len)
{
	return sysv_msg_load(load_from_user, len, const_cast<void *>(src));
}
EXPORT_SYMBOL(load_msg);

int store_msg(void __user *dest, msg_msg *msg, int len)
{
	return sysv_msg_store(msg, store_to_user, len, dest);
}
EXPORT_SYMBOL(store_msg);

}
