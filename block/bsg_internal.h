// What the bsg node's files share: a version-4 header made into a request and completed back.
#pragma once

#include <quorv/bsg.h>

extern "C" {
struct request;
struct bio;

// The request (and second, read request for bidirectional commands) a header describes, with
// its data mapped and SENSE attached; or an error pointer.
request *bsg_map_hdr(request_queue *q, sg_io_v4 *hdr, unsigned int has_write_perm, void *sense);
// Fills the header's outputs from the finished request, copies the sense out and releases the
// request and its mappings: 0, -EFAULT, or the request's negative error.
int blk_complete_sgv4_hdr_rq(request *rq, sg_io_v4 *hdr, bio *b, bio *bidi_bio);
}
