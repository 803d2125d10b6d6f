// The web interface's credentials as the remote shells see them.
#pragma once

// The build's factory-default user name and password hashes (MD5-crypt
// texts, "" in a build that sets none).
extern const char factory_username_hash[];
extern const char factory_passwd_hash[];

// "http_username" and "http_passwd" still hold the factory defaults, or no
// password is set at all: a remote shell would let anyone in.
bool factory_credentials();
