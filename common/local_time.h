// The local calendar time of a moment, safe to ask from any thread.

#ifndef COMMON_LOCAL_TIME_H_
#define COMMON_LOCAL_TIME_H_

#include <cstdint>
#include <ctime>

namespace korvel {

// `seconds` since 1970 UTC as the local date and time (all zero when the C
// library cannot convert it).
std::tm localTime(int64_t seconds);

// The current time in seconds since 1970 UTC.
int64_t currentSeconds();

}  // namespace korvel

#endif  // COMMON_LOCAL_TIME_H_
