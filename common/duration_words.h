// A duration as a person reads it in a message: "0.4 s", "12 s",
// "3 min 12 s", "2 h 5 min" (tenths below 10 s, then whole seconds, then
// minutes and seconds, then hours and minutes; always rounded down).
#pragma once

#include <chrono>
#include <cstddef>

void describe_duration(char* out, std::size_t size, std::chrono::nanoseconds d);
