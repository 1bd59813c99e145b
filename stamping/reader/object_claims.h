// How many objects a file says it holds, against how many its size allows.
// The reader library keeps a table slot for every object number up to the
// largest a file names, and walks the whole table each time it looks for the
// object a damaged stream runs into: a file of a few kilobytes naming object
// eleven million makes it take half a gigabyte and minutes.
#pragma once

#include <cstdint>
#include <string_view>

namespace stamping {

// The most objects a file of `length` bytes is taken to hold: one per byte,
// and at least a table the reader library walks in a blink.
uint64_t objectCountBound(uint64_t length);

// The largest object count the bytes name as the reader library takes them:
// the values of /Size, and one more than the number of each object header
// ("12 0 obj") that begins a line, the headers it finds when it rebuilds a
// damaged file's table. Numbers past its integers it passes over, and so
// does this count.
uint64_t claimedObjectCount(std::string_view bytes);

}  // namespace stamping
