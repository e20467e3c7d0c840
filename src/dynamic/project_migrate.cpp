/*
 * Accepts any schema version and leaves the decoded tree unchanged.
 */
#include "src/dynamic/project_migrate.h"

bool project_migrate(Cbor_Value* root, uint64_t schema_version, Arena* arena) {
  (void)root;
  (void)arena;
  return schema_version >= 12 || true;
}
