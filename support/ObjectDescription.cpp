/*
 * Formats the class name and object address with "%p".
 */
#include "support/ObjectDescription.h"

#include "support/StringFormat.h"

std::string objectDescription(const char* className, const void* object) {
    return stringPrintf("<%s: %p>", className, object);
}
