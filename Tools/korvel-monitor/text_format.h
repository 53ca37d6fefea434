// printf-style formatting into a std::string, checked by the compiler.
#pragma once

#include <string>

namespace monitor {

[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...);

}  // namespace monitor
