/*
 * Passes requests for shared objects on to the one library that keeps them.
 */
#include "platform/core/process.h"

extern "C" void* lumetra_process_slot(const char* name, void* (*create)());

namespace plat {

void* ProcessSlot(const char* name, void* (*create)()) {
    return lumetra_process_slot(name, create);
}

} // namespace plat
