/*
 * Builds fixed links and the settings to record them with. Each function chains LinkBuilder calls
 * from the instrument outwards, then overrides some default settings through a reference into the
 * scenario it returns. Spacing times point count gives the recorded length, which here always runs
 * past the fibre end.
 */
#include "sim/fibre/scenarios.h"

namespace sim::fibre {

Scenario PatchCordScenario() {
    Scenario s{"patch cord", LinkBuilder().Fibre(0.030).End(-14.0), Acquisition{}};
    Acquisition& a = s.acquisition;
    a.wavelength = Wavelength::Nm1310;
    a.segments = {PulseSegment{10, 0.05, 2000}};
    a.averages = 16384;
    a.startLevelDb = -14.0;
    a.launchReflectanceDb = -45.0;
    return s;
}

Scenario Span25kmScenario() {
    // At 1550 nm the bend costs its second entry, 0.60 dB. The gainer loses the default 0.05 dB
    // yet steps up 0.15 dB, so the fibre after it scatters 0.40 dB more, half of which shows.
    Link link = LinkBuilder()
                    .Fibre(4.0)
                    .Splice(0.10)
                    .Fibre(4.0)
                    .Connector(0.35, -50.0)
                    .Fibre(3.0)
                    .Bend({0.10, 0.60, 0.90})
                    .Fibre(3.0)
                    .Gainer(-0.15)
                    .Fibre(3.0)
                    .MechanicalSplice(0.25, -55.0)
                    .Fibre(3.5)
                    .Splice(0.05)
                    .Fibre(4.5)
                    .End(-14.0);
    Scenario s{"25 km span", link, Acquisition{}};
    Acquisition& a = s.acquisition;
    a.wavelength = Wavelength::Nm1550;
    a.segments = {PulseSegment{100, 1.0, 30000}};
    a.averages = 4096;
    // The backscatter as far under the top of the scale as the coefficient the trace stores asks for the
    // -40 dB launch (11 dB over it) and the -14 dB end (24 dB over it) to stay unclipped, the noise as far
    // under the backscatter as before.
    a.startLevelDb = -26.0;
    a.singleShotNoiseDb = -48.0;
    return s;
}

Scenario LongHaulScenario() {
    LinkBuilder b;
    const double splices[] = {0.04, 0.07, 0.03, 0.05, 0.08, 0.02, 0.06, 0.05, 0.04};
    int i = 0;
    // Nine rounds put splices at 5 to 45 km. i runs on into the second loop, where i % 9 is 0
    // again, so 55 to 95 km repeat the same losses.
    for (double km = 0.0; km < 45.0; km += 5.0)
        b.Fibre(5.0).Splice(splices[i++ % 9]);
    b.Fibre(5.0).Connector(0.40, -45.0);
    for (double km = 50.0; km < 95.0; km += 5.0)
        b.Fibre(5.0).Splice(splices[i++ % 9]);
    // The loop ends on a splice, and End straight after an event throws, so the last 5 km are
    // needed.
    Scenario s{"100 km long haul", b.Fibre(5.0).End(std::nullopt), Acquisition{}};
    Acquisition& a = s.acquisition;
    a.wavelength = Wavelength::Nm1550;
    // Segments join at 22.5 and 62.5 km, away from the events.
    a.segments = {PulseSegment{100, 2.0, 11250}, PulseSegment{1000, 4.0, 10000},
                  PulseSegment{10000, 8.0, 8000}};
    a.averages = 16384;
    return s;
}

Scenario DeadZoneScenario() {
    // Connectors at 1.000 and 1.008 km enclose a splice at 1.004 km; the splices at 1.512 and
    // 1.514 km lie closer than the roughly 3 m a 30 ns pulse spans.
    Link link = LinkBuilder()
                    .Fibre(1.0)
                    .Connector(0.30, -35.0)
                    .Fibre(0.004)
                    .Splice(0.20)
                    .Fibre(0.004)
                    .Connector(0.30, -50.0)
                    .Fibre(0.504)
                    .Splice(0.30)
                    .Fibre(0.002)
                    .Splice(0.25)
                    .Fibre(0.486)
                    .End(-14.0);
    Scenario s{"dead zone", link, Acquisition{}};
    Acquisition& a = s.acquisition;
    a.wavelength = Wavelength::Nm1310;
    a.segments = {PulseSegment{30, 0.25, 10000}};
    a.averages = 8192;
    a.startLevelDb = -11.0;
    a.ghostOrder = 0;
    return s;
}

Scenario GhostScenario() {
    Link link = LinkBuilder().Fibre(1.2).Connector(0.5, -20.0).Fibre(1.8).End(-14.0);
    Scenario s{"ghost", link, Acquisition{}};
    Acquisition& a = s.acquisition;
    a.wavelength = Wavelength::Nm1310;
    // 10 km of points, so the end's triple echo at 3 x 3.0 = 9 km is still recorded.
    a.segments = {PulseSegment{100, 1.0, 10000}};
    a.averages = 1024;
    a.launchReflectanceDb = -30.0;
    a.ghostOrder = 3;
    return s;
}

Scenario NoisyFarEndScenario() {
    Scenario s{"noisy far end", LinkBuilder().Fibre(42.0).End(-14.0), Acquisition{}};
    Acquisition& a = s.acquisition;
    a.wavelength = Wavelength::Nm1310;
    a.segments = {PulseSegment{1000, 10.0, 4800}};
    a.averages = 1024;
    a.startLevelDb = -8.0;
    a.singleShotNoiseDb = -17.5;
    return s;
}

std::vector<Scenario> AllScenarios() {
    // Order matters: the generator test pairs scenarios with stored digests by index.
    return {PatchCordScenario(), Span25kmScenario(), LongHaulScenario(), DeadZoneScenario(), GhostScenario()};
}

} // namespace sim::fibre
