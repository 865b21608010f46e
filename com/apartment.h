// Per-thread automation apartments.
//
// A thread initialises its apartment before it creates or uses automation objects and
// uninitialises it when done; calls nest, as on the platform the program came from. The merge
// worker thread initialises its own. ApartmentScope does both ends for a block.
#pragma once

namespace zorvane::com {

// Returns true when this call initialised the apartment, false when it was already initialised
// (the nesting count grows either way; pair every call with UninitializeApartment).
bool InitializeApartment();
void UninitializeApartment();
bool IsApartmentInitialized();

class ApartmentScope {
 public:
  ApartmentScope() { InitializeApartment(); }
  ~ApartmentScope() { UninitializeApartment(); }
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
};

}  // namespace zorvane::com
