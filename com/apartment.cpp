/*
 * Keeps one nesting count per thread; an unmatched uninitialise leaves it at zero instead of
 * making it negative.
 */
#include "com/apartment.h"

namespace zorvane::com {
namespace {

thread_local int apartment_depth = 0;

}  // namespace

bool InitializeApartment() { return apartment_depth++ == 0; }

void UninitializeApartment() {
  if (apartment_depth > 0) --apartment_depth;
}

bool IsApartmentInitialized() { return apartment_depth > 0; }

}  // namespace zorvane::com
