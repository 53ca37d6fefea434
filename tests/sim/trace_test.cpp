// The text form of bus events, as both command-line programs write their traces.
#include <gtest/gtest.h>

#include "trace.h"

namespace {

using sim::BusEvent;

TEST(Trace, EveryKindOfEventHasItsLine) {
  struct Case {
    BusEvent event;
    const char *line;
  };
  for (const Case &c : {
           Case{{1'500'000, BusEvent::Kind::Start, 0x68, 0, true}, "0.001500 start 0x68 W ack\n"},
           Case{{2'000'000'000, BusEvent::Kind::Start, 0x77, 1, false}, "2.000000 start 0x77 R nack\n"},
           Case{{3, BusEvent::Kind::Write, 0x68, 0x7F, true}, "0.000000 write 0x68 0x7F ack\n"},
           Case{{1'000'001'000, BusEvent::Kind::Read, 0x68, 0xEA, false}, "1.000001 read  0x68 0xEA nack\n"},
           Case{{250'000'000, BusEvent::Kind::Stop, 0x68, 0, false}, "0.250000 stop\n"},
           Case{{1'000'000'000, BusEvent::Kind::SdaHeld, 0, 1, false}, "1.000000 sda   held low\n"},
           Case{{1'200'000'000, BusEvent::Kind::SdaHeld, 0, 0, false}, "1.200000 sda   released\n"},
           Case{{3'000'000'000, BusEvent::Kind::Upset, 0x68, 1, false}, "3.000000 arbitration lost\n"},
           Case{{3'000'000'000, BusEvent::Kind::Upset, 0x68, 2, false}, "3.000000 bus error\n"},
       })
    EXPECT_EQ(sim::format_bus_event(c.event), c.line);
}

}  // namespace
