// File handles of tmpfs: {generation, inode number, 0}. A tmpfs inode is found again through
// the inode hash, where it is put the first time a handle for it is made.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/exportfs.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/list.h>
#include <quorv/shmem_fs.h>
#include <quorv/spinlock.h>

namespace {
// Serialises the test for an unhashed inode with its hashing.
DEFINE_SPINLOCK(shmem_fh_lock);

constexpr int SHMEM_FH_WORDS = 3;
constexpr int SHMEM_FILEID = 1;

int shmem_match(inode *ino, void *data)
{
	const u32 *fh = static_cast<const u32 *>(data);
	u64 nr = ((u64)fh[2] << 32) | fh[1];
	return ino->i_ino == nr && ino->i_generation == fh[0];
}
}  // namespace

extern "C" {
int shmem_encode_fh(dentry *de, u32 *fh, int *len, int connectable)
{
	if (*len < SHMEM_FH_WORDS)
		return FILEID_INVALID;
	inode *ino = de->d_inode;
	if (hlist_unhashed(&ino->i_hash)) {
		spin_lock(&shmem_fh_lock);
		if (hlist_unhashed(&ino->i_hash))
			__insert_inode_hash(ino, ino->i_ino + ino->i_generation);
		spin_unlock(&shmem_fh_lock);
	}
	fh[0] = ino->i_generation;
	fh[1] = (u32)ino->i_ino;
	fh[2] = 0;
	*len = SHMEM_FH_WORDS;
	return SHMEM_FILEID;
}

dentry *shmem_fh_to_dentry(super_block *sb, fid *fid, int fh_len, int fh_type)
{
	if (fh_len < SHMEM_FH_WORDS)
		return nullptr;
	u32 *fh = fid->raw;
	inode *ino = ilookup5(sb, (unsigned long)(fh[0] + fh[1]), shmem_match, fh);
	if (!ino)
		return nullptr;
	dentry *de = d_find_alias(ino);
	iput(ino);
	return de;
}

dentry *shmem_get_parent(dentry *child) { return static_cast<dentry *>(ERR_PTR(-ESTALE)); }

const export_operations shmem_export_ops = {
	.encode_fh = shmem_encode_fh,
	.fh_to_dentry = shmem_fh_to_dentry,
	.fh_to_parent = nullptr,
	.get_parent = shmem_get_parent,
};
}
