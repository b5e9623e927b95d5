// Stability marks: which partitions may rely on a binder's interface.
#pragma once

#include <binder/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Marks a local binder stable across the system and vendor partitions.
BINDER_EXPORT void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}  // extern "C"
#endif
