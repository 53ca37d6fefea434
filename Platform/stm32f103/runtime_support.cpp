// The C library's sqrt and the compiler run-time's 64-bit division, our own:
// the same results, in less flash (exact_sqrt.h, divide64.h). The linker
// takes these before the libraries' members of the same names.
#include <cstdint>

#include "divide64.h"
#include "exact_sqrt.h"

extern "C" {

double sqrt(double x);
std::uint64_t __udivmoddi4(std::uint64_t numerator, std::uint64_t denominator, std::uint64_t *remainder);

double sqrt(double x) { return exact_sqrt::square_root(x); }

// The run-time's contract: the quotient, the remainder through `remainder`
// unless it is null.
std::uint64_t __udivmoddi4(std::uint64_t numerator, std::uint64_t denominator, std::uint64_t *remainder) {
  const divide64::QuotientRemainder result = divide64::divide(numerator, denominator);
  if (remainder != nullptr) {
    *remainder = result.remainder;
  }
  return result.quotient;
}

}  // extern "C"
