/* The floor of a settings read: a C program that opens the live store as
 * the firmware does and prints one value, nothing else (bench/cases/nvram.sh). */
#include <lmdb.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
	MDB_env *env;
	MDB_txn *txn;
	MDB_dbi dbi;
	MDB_val k, v;

	if (argc != 3 || mdb_env_create(&env))
		return 2;
	mdb_env_set_maxdbs(env, 3);
	mdb_env_set_mapsize(env, 32u << 20);
	mdb_env_set_maxreaders(env, 254);
	if (mdb_env_open(env, argv[1], MDB_NOTLS | MDB_NOSYNC, 0600) ||
	    mdb_txn_begin(env, NULL, MDB_RDONLY, &txn) || mdb_dbi_open(txn, "main", 0, &dbi))
		return 2;
	k.mv_data = argv[2];
	k.mv_size = strlen(argv[2]);
	if (mdb_get(txn, dbi, &k, &v))
		return 1;
	fwrite(v.mv_data, 1, v.mv_size, stdout);
	putchar('\n');
	mdb_txn_abort(txn);
	mdb_env_close(env);
	return 0;
}
