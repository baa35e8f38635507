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

std::vector<Scenario> AllScenarios();

} // namespace sim::fibre
