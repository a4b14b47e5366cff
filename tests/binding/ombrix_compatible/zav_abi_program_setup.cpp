// The library under the header-only program: started with the core's test layers.
#include <stdint.h>

#include "tests/binding/ombrix_compatible/zav_test_env.h"
#include "tests/source/core/core_test_env.h"

void AbiProgramSetUp() { coretest::StartLibrary(); }

uint16_t AbiProgramFreePortPair() { return zavtest::FreePortPair(); }
