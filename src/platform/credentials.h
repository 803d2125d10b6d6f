// The web interface's credentials as the remote shells see them.
#pragma once
#include <string>
#include <string_view>

// The build's factory-default user name and password hashes (MD5-crypt
// texts, "" in a build that sets none).
extern const char factory_username_hash[];
extern const char factory_passwd_hash[];

// "http_username" and "http_passwd" still hold the factory defaults, or no
// password is set at all: a remote shell would let anyone in.
bool factory_credentials();

// The MD5-crypt hash ("$1$" salt "$" digest, 34 characters) of text, with a
// fresh random salt of 8 characters.
std::string zencrypt(std::string_view text);
// The same with the salt given (at most 8 characters of it count).
std::string md5_crypt(std::string_view text, std::string_view salt);
// The MD5 digest of text as 32 lower-case hexadecimal digits.
std::string hash_string(std::string_view text);
// The same of a file's content; "" when it cannot be read.
std::string hash_file_string(const char *path);
