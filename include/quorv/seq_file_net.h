// Seq files of a network namespace's /proc/net: the private record starts with the namespace,
// referenced from open to release.
#pragma once

#include <quorv/seq_file.h>

struct inode;
struct file;
struct net;
struct net_device;

extern "C" {
struct seq_net_private {
	net *net;
};

int seq_open_net(inode *inode, file *f, const seq_operations *ops, int size);
int single_open_net(inode *inode, file *f, int (*show)(seq_file *, void *));
int seq_release_net(inode *inode, file *f);
int single_release_net(inode *inode, file *f);
// Listings of the namespace's interfaces after a header line: the interface at a position (the
// header is 0), and the one after the header or interface v; null past the last.
void *dev_seq_at(seq_file *seq, loff_t pos);
void *dev_seq_after(seq_file *seq, void *v, loff_t *pos);
}

inline net *seq_file_net(seq_file *seq) { return ((seq_net_private *)seq->private_)->net; }
