#pragma once
// Ready-made links with acquisition settings, for tests and the device simulators.
#include "sim/fibre/generator.h"

#include <vector>

namespace sim::fibre {

struct Scenario {
    const char* name;
    Link link;
    Acquisition acquisition;

    FibreTrace Generate(uint64_t seed) const { return sim::fibre::Generate(link, acquisition, seed); }
};

// 30 m patch cord with an open (reflective) end; 10 ns pulse, 5 cm sampling.
Scenario PatchCordScenario();
// 25 km span: splices, a bend, a gainer, a connector, a mechanical splice, reflective end; 100 ns.
Scenario Span25kmScenario();
// 100 km long haul with splices every few km, a patch-panel connector and a non-reflective end,
// recorded in three segments (100 ns to 22.5 km, 1 us to 62.5 km, 10 us beyond).
Scenario LongHaulScenario();
// Events closer than the dead zone of a connector, and two splices closer than the pulse.
Scenario DeadZoneScenario();
// A strong front reflection with a bad connector and an open end: ghosts at two and three times
// their distance, on the backscatter and in the noise.
Scenario GhostScenario();

// 42 km at 1310 nm with a 1 us pulse and few averages: the backscatter sinks into the noise towards the
// far end (about 0.1 dB rms at 30 km, 0.7 dB at 41 km), which ends in a strong reflection. Not among
// AllScenarios(): its far end is meant to lie near the noise.
Scenario NoisyFarEndScenario();

std::vector<Scenario> AllScenarios();

} // namespace sim::fibre
