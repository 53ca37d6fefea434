// Sensor noise from a seed. Each value is a pure function of (seed, stream,
// index): the noise on sample n of an axis does not depend on when, how often
// or in which order the firmware reads it, and the same seed gives the same
// values on every machine. The generator is SplitMix64 (fixed integer
// arithmetic); the normal variate is the sum of twelve uniforms minus six
// (Irwin-Hall), which needs no library function whose last bits could differ
// between platforms. Its tails end at six standard deviations.
#pragma once

#include <cstdint>

namespace sim {

class Noise {
 public:
  explicit Noise(uint64_t seed) : seed_(seed) {}

  // Standard normal variate (mean 0, standard deviation 1) for one draw.
  double gaussian(uint64_t stream, uint64_t index) const {
    uint64_t state =
        mix(seed_ ^ mix(stream * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull)) ^ mix(index + 0xD1B54A32D192ED03ull);
    double sum = 0.0;
    for (int word = 0; word < 3; ++word) {
      state = mix(state + 0x9E3779B97F4A7C15ull);
      for (int part = 0; part < 4; ++part) {
        sum += static_cast<double>((state >> (16 * part)) & 0xFFFFu) / 65536.0;
      }
    }
    return sum - 6.0;
  }

  uint64_t seed() const { return seed_; }

 private:
  static uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  uint64_t seed_;
};

// Noise streams, one per chip and axis.
enum NoiseStream : uint64_t {
  kNoiseAccelX = 1,
  kNoiseAccelY,
  kNoiseAccelZ,
  kNoiseGyroX,
  kNoiseGyroY,
  kNoiseGyroZ,
  kNoiseMagX,
  kNoiseMagY,
  kNoiseMagZ,
  kNoiseIcmTemp,
  kNoisePressure,
  kNoiseTemperature,
};

}  // namespace sim
