// Who else has a serial port or terminal open. Each byte that arrives goes to
// one reader only, so another program reading the port takes bytes the
// monitor then never sees.
#pragma once

#include <string>
#include <vector>

namespace serial {

// The other programs that have `device` open, as "picocom (pid 1234)", found
// by their open files (those /proc shows), by the UUCP lock files serial
// tools leave (/run/lock/LCK..NAME, /var/lock/LCK..NAME) and by a lock held on
// fd (the monitor's own descriptor of the device; -1: none).
std::vector<std::string> other_users(const std::string &device, int fd);

// The warning to print for them, or "" if there are none.
std::string other_users_warning(const std::string &device, const std::vector<std::string> &users);

}  // namespace serial
