#include "platform/credentials.h"

#include "platform/nvram.h"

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
	return nvram_match("http_username", factory_username_hash) && passwd == factory_passwd_hash;
}
