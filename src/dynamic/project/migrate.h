#pragma once
// Upgrading the decoded tree of a project file of an older schema, in place,
// step by step up to the current schema (new nodes come from the arena).

#include <cstdint>

#include "lib/cbor/cbor.h"

// false when the project cannot be upgraded (an arena ran out, or splitting
// effects needs more slots than the pool or a clip holds).
bool project_migrate(Cbor_Value* root, uint64_t schema_version, Arena* arena);
