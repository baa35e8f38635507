#pragma once
// Values of the optical unit that the board module's measurement routines use by their role alone:
// the key each is stored under in the unit description (section "Unit", or a laser's own section) and
// the value it has when the description does not give it. The board simulator builds its receiver and
// lasers from the same table, so that both sides agree on what an absent key means.
struct TUnitRole {
    const char* role;
    bool perLaser; // in the laser's section rather than "Unit"
    const char* key;
    double value; // default
};

inline constexpr TUnitRole kUnitRoles[] = {
    {"backscatter level", true, "P1", 0.0},             // dB below the top for a 1000 ns pulse
    {"level offset", true, "Lofs", 0.0},                // dB
    {"power step", true, "Pstep", 0.0},                 // dB
    {"fibre offset", true, "Fofs", 0.0},                // m
    {"level value", true, "Lv", 0.0},
    {"start level 1000 ns", false, "S1000", 0.0},       // dB
    {"zero drift per degree", false, "dZdT", 0.0},      // codes per degree
    {"zero offset", false, "Z0", 40.0},                 // converter codes of the dark level
    {"zero scale", false, "Zsc", 1.0},
    {"receiver noise", false, "Nrms", 1.5},             // converter codes, one shot
    {"gain ratio for range word", false, "GR", 1.0},
    {"fixed floor level", false, "Floor", 0.0},         // dB
    {"internal fibre length", false, "Lint", 0.0},      // m
    {"range offset", false, "Rofs", 0.0},               // ns
    {"short-pulse limit", false, "Tsp", 0.0},           // ns
    {"short-pulse correction", false, "dSp", 0.0},      // dB
    {"second bandwidth", false, "BW2", 0.0},
    {"PWM value", false, "PWM", 0.0},
    {"APD value 1", false, "APD1", 0.0},
    {"APD value 2", false, "APD2", 0.0},
    {"dM pulse: laser level", true, "dMx1", 0.0},    // dB, counted with the low-power switch only
    {"dM pulse: laser offset", true, "dMx2", 0.0},   // dB
    {"dM excess: laser term", true, "dMk", 0.0},
    {"dM excess: unit term", false, "dMku", 0.0},
    {"dM window span", false, "dMU", 50000.0},       // ns, sensor boards' second window
};

// The default of a role's key; 0 for a key not in the table.
constexpr double UnitRoleDefault(const char* key) {
    for (const TUnitRole& r : kUnitRoles) {
        const char* a = r.key;
        const char* b = key;
        while (*a && *a == *b)
            ++a, ++b;
        if (*a == 0 && *b == 0)
            return r.value;
    }
    return 0.0;
}
