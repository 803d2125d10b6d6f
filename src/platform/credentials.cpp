/*
 * Hashes text and files with MD5 and makes salted MD5-crypt password texts, which is also the form
 * the stored login is compared in. zencrypt() draws a salt and hands it to md5_crypt(), where the
 * real work is done. hash_string() and hash_file_string() share md5_hex() for their output. No
 * state is kept between calls.
 */
#include "platform/credentials.h"

#include "platform/nvram.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/log.h"
#include "platform/md5.h"

#ifndef QV_FACTORY_USERNAME_HASH
#define QV_FACTORY_USERNAME_HASH ""
#endif
#ifndef QV_FACTORY_PASSWD_HASH
#define QV_FACTORY_PASSWD_HASH ""
#endif

const char factory_username_hash[] = QV_FACTORY_USERNAME_HASH;
const char factory_passwd_hash[] = QV_FACTORY_PASSWD_HASH;

bool factory_credentials()
{
	std::string passwd = nvram_safe_get("http_passwd");
	if (passwd.empty())
		return true;
	// With a password set, both values must match, so changing either one ends the factory state.
	return nvram_match("http_username", factory_username_hash) && passwd == factory_passwd_hash;
}

namespace {

constexpr char itoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Appends n characters for v, six bits each and lowest bits first: v = 65 with n = 2 gives "//",
// since 65 & 63 = 1 and 65 >> 6 = 1.
void to64(std::string &out, unsigned long v, int n)
{
	while (n-- > 0) {
		out += itoa64[v & 0x3f];
		v >>= 6;
	}
}

std::string md5_hex(qv_md5_ctx &ctx)
{
	unsigned char d[16];
	qv_md5_end(ctx, d);
	static const char hex[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : d) {
		out += hex[c >> 4];
		out += hex[c & 15];
	}
	return out;
}

}

std::string md5_crypt(std::string_view pw, std::string_view salt)
{
	constexpr std::string_view magic = "$1$";
	salt = salt.substr(0, 8);
	qv_md5_ctx ctx, alt;
	unsigned char fin[16];

	qv_md5_begin(alt);
	qv_md5_hash(alt, pw);
	qv_md5_hash(alt, salt);
	qv_md5_hash(alt, pw);
	qv_md5_end(alt, fin);

	qv_md5_begin(ctx);
	qv_md5_hash(ctx, pw);
	qv_md5_hash(ctx, magic);
	qv_md5_hash(ctx, salt);
	// Feeds one digest byte per password byte: a password of 20 characters takes all 16 bytes,
	// then 4 more.
	for (size_t pl = pw.size(); pl > 0; pl -= std::min<size_t>(pl, 16))
		qv_md5_hash(ctx, std::string_view((const char *)fin, std::min<size_t>(pl, 16)));
	// Walks the bits of the length from the lowest: length 5 (binary 101) adds a zero byte, the
	// first character, then a zero byte.
	for (size_t i = pw.size(); i; i >>= 1)
		qv_md5_hash(ctx, (i & 1) ? std::string_view("\0", 1) : pw.substr(0, 1));
	qv_md5_end(ctx, fin);

	// f is a view of fin, not a copy, so each round reads the digest the round before left there.
	std::string_view f((const char *)fin, 16);
	for (int i = 0; i < 1000; i++) {
		qv_md5_ctx c;
		qv_md5_begin(c);
		qv_md5_hash(c, (i & 1) ? pw : f);
		if (i % 3)
			qv_md5_hash(c, salt);
		if (i % 7)
			qv_md5_hash(c, pw);
		qv_md5_hash(c, (i & 1) ? f : pw);
		qv_md5_end(c, fin);
	}

	std::string out(magic);
	out += salt;
	out += '$';
	const int groups[4][3] = { { 0, 6, 12 }, { 1, 7, 13 }, { 2, 8, 14 }, { 3, 9, 15 } };
	// The digest bytes go out in the fixed order of the MD5-crypt format; another order gives
	// texts that no other crypt() accepts. Five groups of 4 characters and a last one of 2 make
	// 22.
	for (const auto &g : groups)
		to64(out, (unsigned long)fin[g[0]] << 16 | fin[g[1]] << 8 | fin[g[2]], 4);
	to64(out, (unsigned long)fin[4] << 16 | fin[10] << 8 | fin[5], 4);
	to64(out, fin[11], 2);
	return out;
}

std::string zencrypt(std::string_view text)
{
	unsigned char raw[8] = {};
	unique_fd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
	if (fd.fd < 0 || read(fd.fd, raw, sizeof raw) != (ssize_t)sizeof raw)
		qv_loginfo("service", "no random salt from /dev/urandom");
	std::string salt;
	// 256 is a multiple of 64, so the mask favours no character of the alphabet.
	for (unsigned char c : raw)
		salt += itoa64[c & 0x3f];
	return md5_crypt(text, salt);
}

std::string hash_string(std::string_view text)
{
	qv_md5_ctx ctx;
	qv_md5_begin(ctx);
	qv_md5_hash(ctx, text);
	return md5_hex(ctx);
}

std::string hash_file_string(const char *path)
{
	unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (fd.fd < 0)
		return "";
	qv_md5_ctx ctx;
	qv_md5_begin(ctx);
	char buf[4096];
	ssize_t n;
	while ((n = read(fd.fd, buf, sizeof buf)) > 0)
		qv_md5_hash(ctx, std::string_view(buf, n));
	// A read error discards the partial digest, so a half-read file never passes for a whole one.
	return n < 0 ? "" : md5_hex(ctx);
}
