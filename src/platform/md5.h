// MD5 (RFC 1321), for the few places a peer asks for it; not for secrets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

struct qv_md5_ctx {
	uint32_t state[4];
	uint64_t length;	// bytes hashed so far
	unsigned char block[64];
};

void qv_md5_begin(qv_md5_ctx &ctx);
void qv_md5_hash(qv_md5_ctx &ctx, std::string_view data);
void qv_md5_end(qv_md5_ctx &ctx, unsigned char digest[16]);
