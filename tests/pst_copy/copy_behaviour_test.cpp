// The copy API itself: new and replaced items, counts, errors, volume and size.
#include <gtest/gtest.h>
